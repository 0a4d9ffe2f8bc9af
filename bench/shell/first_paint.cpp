/*
 * Measures the time from process start to the window frame that shows the loaded page. The load
 * signal starts a script that waits for two animation frames, its completion arms a handler on the
 * window's frame clock, and the next painted frame reports the time. One heap-allocated watch
 * travels through these callbacks as their user data, and the last of them frees it.
 */
#include "first_paint.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace tarnel::bench {

namespace {

// One watch per window, freed once it has reported.
struct Watch {
  GtkWidget* window = nullptr;
  std::function<void(double)> painted;
  GdkFrameClock* clock = nullptr;
  gulong load_handler = 0;
  gulong paint_handler = 0;
};

void on_window_painted(GdkFrameClock* clock, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  // The signal fires on every frame, so the handler must go before the watch it points to is
  // deleted.
  g_signal_handler_disconnect(clock, w->paint_handler);
  w->painted(ms_since_process_start());
  delete w;
}

// The page has drawn two animation frames: the window's next frame shows them.
void on_page_frames(GObject* view, GAsyncResult* result, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);  // the window's frame is still the measure
  w->clock = gtk_widget_get_frame_clock(w->window);
  // A widget that is not realized has no frame clock, so the time is reported now rather than
  // never.
  if (w->clock == nullptr) {
    w->painted(ms_since_process_start());
    delete w;
    return;
  }
  w->paint_handler = g_signal_connect(w->clock, "after-paint", G_CALLBACK(on_window_painted), w);
  // Without a requested redraw an idle window might produce no further frame, and the handler
  // would not run.
  gtk_widget_queue_draw(w->window);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* w = static_cast<Watch*>(data);
  // A later load in the same view must not start a second round with a watch that may already be
  // freed.
  g_signal_handler_disconnect(view, w->load_handler);
  webkit_web_view_call_async_javascript_function(
      view,
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "return 1;",
      -1, nullptr, nullptr, nullptr, nullptr, on_page_frames, w);
}

}  // namespace

double ms_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // The process name in parentheses may itself hold spaces or brackets, so parsing starts after
  // the last one, at field 3.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) rest >> field;  // field 22: start time in clock ticks
  // At 100 ticks a second, 5000 ticks means 50 s after boot; with the clock at 50.4 s the result
  // is 400 ms.
  const double start = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - start) *
         1000.0;
}

// Call it before the page finishes loading, since only that signal sets the measurement going.
void on_first_paint(GtkWidget* window, WebKitWebView* view,
                    std::function<void(double ms)> painted) {
  auto* w = new Watch{window, std::move(painted)};
  w->load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w);
}

}  // namespace tarnel::bench
