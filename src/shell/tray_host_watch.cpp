/*
 * Tracks whether the StatusNotifier watcher has a tray host registered. The watcher's appearance
 * and its two host signals each start a property read, and its disappearance reports false
 * directly. All answers meet in report(), which stores the latest one and passes on only changes.
 */
#include "shell/tray_host_watch.h"

#include <gio/gio.h>

#include <string>

#include "base/glib_handle.h"
#include "shell/bus_peer.h"

namespace tarnel {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// A watcher that does not answer within this time counts as no host.
constexpr int kReadTimeoutMs = 5000;

}  // namespace

struct TrayHostWatch::Impl {
  std::function<void(bool)> on_change;
  std::optional<bool> present;
  // Every signal of the watcher leads to a fresh read: with several hosts,
  // one going does not mean none is left.
  BusPeer watcher{"the tray host's watcher", kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                  BusPeerSignals{kWatcherInterface, nullptr, kWatcherPath, nullptr},
                  BusPeerHandlers{[this] { read(); }, [this] { report(false); },
                                  [this](const gchar* signal, GVariant*) { signalled(signal); }}};

  // The empty optional equals neither true nor false, so the first answer is passed on even when
  // it is false; after that, repeats are dropped. The value is stored before the call, so a
  // listener that asks present() sees the new answer.
  void report(bool now) {
    if (present == now) return;
    present = now;
    if (on_change) on_change(now);
  }

  void signalled(const gchar* signal) {
    const std::string name = signal ? signal : "";
    if (name != "StatusNotifierHostRegistered" && name != "StatusNotifierHostUnregistered") return;
    read();
  }

  // The peer answers only while this lives.
  void read() {
    watcher.call(kWatcherPath, "org.freedesktop.DBus.Properties", "Get", kWatcherInterface,
                 "IsStatusNotifierHostRegistered", kReadTimeoutMs,
                 [this](GVariantHandle reply, const GErrorHandle&) {
                   // Stays false when the call fails or the property has another type.
                   bool registered = false;
                   if (reply) {
                     // Properties.Get answers with a tuple holding one variant, so the boolean has
                     // to be unwrapped twice.
                     GVariantHandle value(g_variant_get_child_value(reply.get(), 0));
                     GVariantHandle inner(g_variant_get_variant(value.get()));
                     registered = g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
                                  g_variant_get_boolean(inner.get());
                   }
                   report(registered);
                 });
  }
};

TrayHostWatch::TrayHostWatch(std::function<void(bool present)> on_change)
    : impl_(std::make_shared<Impl>()) {
  // The callback is in place before the watcher starts, so no answer can arrive without a
  // receiver.
  impl_->on_change = std::move(on_change);
  impl_->watcher.start();
}

TrayHostWatch::~TrayHostWatch() {
  impl_->watcher.stop();
}

std::optional<bool> TrayHostWatch::present() const {
  return impl_->present;
}

}  // namespace tarnel
