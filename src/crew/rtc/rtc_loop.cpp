#include "crew/rtc/rtc_loop.h"

#include <glib.h>
#include <gst/gst.h>
#include <nice/nice.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/c_callback.h"
#include "base/glib_handle.h"
#include "crew/rtc/glib_handover.h"

namespace tarnel::rtc::detail {
namespace {

struct Loop {
  GMainContext* context = nullptr;
  GMainLoop* main_loop = nullptr;
  std::thread::id thread_id;
};

// The GStreamer categories that print ICE servers (TURN credentials travel in their
// URLs), ICE passwords, SDP text or key material at some debug level. They stay silent
// whatever GST_DEBUG asks for.
constexpr const char* kSecretBearingCategories[] = {
    "webrtcbin*", "webrtc*", "nice*", "libnice*", "dtls*", "sctp*", "webrtcdatachannel*",
};

// Other categories print SDP attributes and caps made from them (GStreamer's SDP helpers
// log under "default"): any message that names an ICE password or a TURN URI is dropped
// before it is printed.
void filtered_log(GstDebugCategory* category, GstDebugLevel level, const gchar* file,
                  const gchar* function, gint line, GObject* object, GstDebugMessage* message,
                  gpointer user_data) {
  const gchar* text = gst_debug_message_get(message);
  if (text) {
    std::string_view t(text);
    for (std::string_view marker : {"ice-pwd", "turn://", "turns://", "turn-server"}) {
      if (t.find(marker) != std::string_view::npos) return;
    }
  }
  gst_debug_log_default(category, level, file, function, line, object, message, user_data);
}

void quiet_secret_bearing_logs() {
  for (const char* name : kSecretBearingCategories) {
    gst_debug_set_threshold_for_name(name, GST_LEVEL_NONE);
  }
  if (gst_debug_remove_log_function(gst_debug_log_default) > 0) {
    gst_debug_add_log_function(filtered_log, nullptr, nullptr);
  }
  nice_debug_disable(TRUE);
}

Loop& loop() {
  static Loop* instance = [] {
    gst_init(nullptr, nullptr);
    quiet_secret_bearing_logs();
    auto* l = new Loop;  // lives as long as the process, like its thread
    l->context = g_main_context_new();
    l->main_loop = g_main_loop_new(l->context, FALSE);
    std::mutex m;
    std::condition_variable started;
    bool running = false;
    std::thread([l, &m, &started, &running] {
      g_main_context_push_thread_default(l->context);
      {
        // Notified under the lock: once the waiter sees `running` it returns and
        // destroys `started`, which must not be touched after that.
        std::lock_guard lock(m);
        l->thread_id = std::this_thread::get_id();
        running = true;
        started.notify_one();
      }
      g_main_loop_run(l->main_loop);
    }).detach();
    std::unique_lock lock(m);
    started.wait(lock, [&] { return running; });
    return l;
  }();
  return *instance;
}

// A job that throws ends there: a job that owed a reply drops it, and its asker hears that
// the stack stopped.
gboolean run_once(gpointer data) {
  TakenOver taken(data);
  guard_callback("a job of the WebRTC loop",
                 [data] { (*static_cast<std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;
}

void destroy_function(gpointer data) {
  taken_back(data);
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void run_on_loop(std::function<void()> fn) {
  Loop& l = loop();
  auto* job = new std::function<void()>(std::move(fn));
  handed_over(job);
  g_main_context_invoke_full(l.context, G_PRIORITY_DEFAULT, run_once, job, destroy_function);
}

void run_on_loop_after(unsigned delay_ms, std::function<void()> fn) {
  Loop& l = loop();
  GSourceHandle source(g_timeout_source_new(delay_ms));
  auto* job = new std::function<void()>(std::move(fn));
  handed_over(job);
  g_source_set_callback(source.get(), run_once, job, destroy_function);
  g_source_attach(source.get(), l.context);
}

bool on_loop_thread() {
  return std::this_thread::get_id() == loop().thread_id;
}

}  // namespace tarnel::rtc::detail
