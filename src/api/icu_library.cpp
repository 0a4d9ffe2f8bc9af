#include "api/icu_library.h"

#include <dlfcn.h>
#include <unicode/uvernum.h>

#include <memory>

namespace tarnel::icu {
namespace {

// ICU's headers rename every entry point after its major version (u_strToUpper is
// u_strToUpper_72); the library exports those names.
#define TARNEL_ICU_TEXT(x) #x
#define TARNEL_ICU_NAME(x) TARNEL_ICU_TEXT(x)

template <class F>
bool bind(void* handle, const char* name, F& out) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) return false;
  out = reinterpret_cast<F>(symbol);
  return true;
}

const Library* load() {
  void* handle =
      ::dlopen("libicuuc.so." TARNEL_ICU_NAME(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  auto lib = std::make_unique<Library>();
  const bool bound = bind(handle, TARNEL_ICU_NAME(u_strFromUTF8WithSub), lib->from_utf8) &&
                     bind(handle, TARNEL_ICU_NAME(u_strToUTF8), lib->to_utf8) &&
                     bind(handle, TARNEL_ICU_NAME(u_isUWhiteSpace), lib->is_white_space) &&
                     bind(handle, TARNEL_ICU_NAME(u_strToUpper), lib->to_upper);
  if (!bound) {
    ::dlclose(handle);
    return nullptr;
  }
  return lib.release();  // lives as long as the loaded library
}

}  // namespace

const Library* library() {
  static const Library* const loaded = load();
  return loaded;
}

}  // namespace tarnel::icu
