#pragma once
// Driving a WebKit view from a test on the main thread: run the GLib main loop
// until a condition holds, and run script in the page.
#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace tarnel::test {

// Runs the main loop until the condition holds; false after the limit (a
// failure bound, not a timing assumption).
inline bool spin_until(const std::function<bool()>& done, int limit_ms = 30000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// Runs an async function body in the page; answers its JSON result, or
// "error:" and the message.
inline std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          r->text = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        } else {
          r->text = std::string("error:") + (error ? error->message : "?");
          if (error) g_error_free(error);
        }
        r->done = true;
      },
      &result);
  EXPECT_TRUE(spin_until([&] { return result.done; })) << body;
  return result.text;
}

}  // namespace tarnel::test
