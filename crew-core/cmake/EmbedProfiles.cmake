# Writes a C++ source holding each profile's TOML text as a raw string
# literal. Run as a script: -DOUT=file -DDIR=profiles -DNAMES=a;b;c
set(body "")
foreach(name ${NAMES})
  file(READ ${DIR}/${name}.toml text)
  string(FIND "${text}" ")crewprofile\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name}.toml contains the raw-string delimiter")
  endif()
  string(APPEND body "    {\"${name}\", R\"crewprofile(${text})crewprofile\"},\n")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from crew-core/profiles/*.toml; do not edit.
#include \"crew_core/profile/embedded_table.h\"

namespace tarnel::crew::detail {

const std::array<EmbeddedProfileText, kEmbeddedProfileCount> kEmbeddedProfileTexts = {{
${body}}};

}  // namespace tarnel::crew::detail
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
