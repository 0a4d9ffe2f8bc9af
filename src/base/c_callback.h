#pragma once
// C libraries (GLib, GStreamer, WebKit) call back into the program through plain function
// pointers. An exception must not unwind through their frames: it would skip their own
// clean-up, or end the process. The body of every such callback runs inside
// guard_callback, which stops any exception there, reports it on stderr and answers
// `fallback` to the library:
//
//   gboolean on_event(GObject*, gpointer data) {
//     return guard_callback("the tray menu", [&] { ...; return TRUE; }, FALSE);
//   }
#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace tarnel {

// What the exception in flight says; call inside a catch block.
inline std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an error that is not a standard exception";
  }
}

// Reports an exception stopped at a callback boundary.
inline void report_stopped_exception(const char* where, const std::string& what) noexcept {
  std::fprintf(stderr, "tarnel: error in %s: %s\n", where, what.c_str());
}

template <class F>
void guard_callback(const char* where, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    report_stopped_exception(where, current_exception_text());
  }
}

template <class F, class R>
R guard_callback(const char* where, F&& body, R fallback) noexcept {
  static_assert(std::is_nothrow_move_constructible_v<R>);
  try {
    return std::forward<F>(body)();
  } catch (...) {
    report_stopped_exception(where, current_exception_text());
    return fallback;
  }
}

}  // namespace tarnel
