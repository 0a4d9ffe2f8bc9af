#pragma once
// libcurl, loaded at the first request instead of with the program. Debian's libcurl brings
// some thirty libraries (TLS, HTTP/2, compression, directory and Kerberos clients); loading
// them with the program cost every start several milliseconds, also the starts that never
// reach the network. Only the HTTP client includes this.
#include <curl/curl.h>

namespace tarnel::curl {

// The few entry points the HTTP client calls, taken from the loaded library.
struct Library {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
};

// The system's libcurl, by the name of its stable interface.
inline constexpr const char* kLibraryName = "libcurl.so.4";

// Loads the system's libcurl and runs its global set-up, once per process; later calls answer
// the same. Thread-safe; blocks while loading (call it where blocking is allowed). Null when
// the library cannot be loaded, lacks an entry point, or its set-up fails.
const Library* library();

// The loading itself, for a library of any name (tests); never unloaded. Does not run the
// global set-up.
const Library* load(const char* name);

}  // namespace tarnel::curl
