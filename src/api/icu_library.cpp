#include "api/icu_library.h"

#include <unicode/uvernum.h>

#include "base/system_library.h"

namespace tarnel::icu {
namespace {

// ICU's headers rename every entry point after its major version (u_strToUpper is
// u_strToUpper_72); the library exports those names.
#define TARNEL_ICU_TEXT(x) #x
#define TARNEL_ICU_NAME(x) TARNEL_ICU_TEXT(x)

const Library* load() {
  return open_system_library<Library>(
      "libicuuc.so." TARNEL_ICU_NAME(U_ICU_VERSION_MAJOR_NUM),
      [](const SymbolBinder& bind, Library& lib) {
        return bind(TARNEL_ICU_NAME(u_strFromUTF8WithSub), lib.from_utf8) &&
               bind(TARNEL_ICU_NAME(u_strToUTF8), lib.to_utf8) &&
               bind(TARNEL_ICU_NAME(u_isUWhiteSpace), lib.is_white_space) &&
               bind(TARNEL_ICU_NAME(u_strToUpper), lib.to_upper);
      });
}

}  // namespace

const Library* library() {
  static const Library* const loaded = load();
  return loaded;
}

}  // namespace tarnel::icu
