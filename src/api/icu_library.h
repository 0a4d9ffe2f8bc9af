#pragma once
// ICU's common library, loaded when a text first needs its Unicode rules instead of with the
// program (its relocations and data cost every start a few milliseconds, and only the codes
// a pilot types use it). Only unicode_text.cpp includes this.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace tarnel::icu {

// The entry points the code cleaning calls, taken from the loaded library.
struct Library {
  decltype(&u_strFromUTF8WithSub) from_utf8;
  decltype(&u_strToUTF8) to_utf8;
  decltype(&u_isUWhiteSpace) is_white_space;
  decltype(&u_strToUpper) to_upper;
};

// Loads the ICU the program was built against, once per process; later calls answer the
// same. Thread-safe; blocks while loading. Null when the library or an entry point is missing.
const Library* library();

}  // namespace tarnel::icu
