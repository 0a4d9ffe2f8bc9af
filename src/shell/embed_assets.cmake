# Writes a C++ source holding every file under the given folders as a byte
# array, keyed by its path relative to its folder with a leading "/".
#   cmake -DOUTPUT=x.cpp -DFUNCTION=name -DDIRS="a;b" -P embed_assets.cmake
string(REPLACE "|" ";" DIRS "${DIRS}")
set(entries "")
set(arrays "")
set(index 0)
foreach(dir ${DIRS})
  file(GLOB_RECURSE files RELATIVE ${dir} ${dir}/*)
  list(SORT files)
  foreach(rel ${files})
    file(READ ${dir}/${rel} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    if(size EQUAL 0)
      set(bytes "0")
    else()
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    endif()
    string(APPEND arrays "const unsigned char asset_${index}[] = {${bytes}};\n")
    string(APPEND entries "    {\"/${rel}\", asset_${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
endforeach()
if(index EQUAL 0)
  message(FATAL_ERROR "no files to embed in ${DIRS}")
endif()
file(WRITE ${OUTPUT}.tmp "// Generated from ${DIRS}; do not edit.
#include <span>

#include \"shell/assets.h\"

namespace tarnel {
namespace {
${arrays}
const EmbeddedAsset table[] = {
${entries}};
}  // namespace

std::span<const EmbeddedAsset> ${FUNCTION}() {
  return table;
}

}  // namespace tarnel
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
