#include "shell/tray_host_watch.h"

#include <gio/gio.h>

#include <string>

#include "base/c_callback.h"
#include "base/glib_handle.h"

namespace tarnel {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// A watcher that does not answer within this time counts as no host.
constexpr int kReadTimeoutMs = 5000;

}  // namespace

struct TrayHostWatch::Impl : std::enable_shared_from_this<TrayHostWatch::Impl> {
  using Weak = std::weak_ptr<Impl>;

  std::function<void(bool)> on_change;
  std::optional<bool> present;
  guint watch = 0;
  GObjectHandle<GDBusConnection> bus;
  std::string owner;
  guint subscription = 0;
  GObjectHandle<GCancellable> reading;

  // The name watch and the signal subscription call back with the bare
  // pointer: neither calls after it is stopped, which happens before the
  // state goes. A call in flight may answer later, so it holds a weak one.

  void start() {
    watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection* connection, const gchar*, const gchar* name_owner, gpointer data) {
          guard_callback("the tray host's watcher", [&] {
            static_cast<Impl*>(data)->appeared(connection, name_owner);
          });
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          guard_callback("the tray host's watcher", [&] {
            static_cast<Impl*>(data)->vanished();
          });
        },
        this, nullptr);
  }

  void stop() {
    drop_owner();
    if (watch) g_bus_unwatch_name(watch);
    watch = 0;
  }

  void report(bool now) {
    if (present == now) return;
    present = now;
    if (on_change) on_change(now);
  }

  void appeared(GDBusConnection* connection, const char* name_owner) {
    drop_owner();
    bus = ref_object(connection);
    owner = name_owner;
    // Every signal of the watcher leads to a fresh read: with several hosts,
    // one going does not mean none is left.
    subscription = g_dbus_connection_signal_subscribe(
        connection, owner.c_str(), kWatcherInterface, nullptr, kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
           GVariant*, gpointer data) {
          guard_callback("the tray host's watcher", [&] {
            const std::string name = signal ? signal : "";
            if (name != "StatusNotifierHostRegistered" && name != "StatusNotifierHostUnregistered")
              return;
            static_cast<Impl*>(data)->read();
          });
        },
        this, nullptr);
    read();
  }

  void vanished() {
    drop_owner();
    report(false);
  }

  void drop_owner() {
    if (reading) g_cancellable_cancel(reading.get());
    reading.reset();
    if (subscription && bus) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    subscription = 0;
    bus.reset();
    owner.clear();
  }

  void read() {
    if (!bus) return;
    if (reading) g_cancellable_cancel(reading.get());
    reading.reset(g_cancellable_new());
    g_dbus_connection_call(
        bus.get(), owner.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadTimeoutMs, reading.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
          GErrorHandle error;
          GVariantHandle reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
          // A read that was replaced or stopped says nothing.
          if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          guard_callback("the tray host's watcher", [&] {
            auto self = weak->lock();
            if (!self) return;
            self->reading.reset();
            bool registered = false;
            if (reply) {
              GVariantHandle value(g_variant_get_child_value(reply.get(), 0));
              GVariantHandle inner(g_variant_get_variant(value.get()));
              registered = g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
                           g_variant_get_boolean(inner.get());
            }
            self->report(registered);
          });
        },
        new Weak(weak_from_this()));
  }
};

TrayHostWatch::TrayHostWatch(std::function<void(bool present)> on_change)
    : impl_(std::make_shared<Impl>()) {
  impl_->on_change = std::move(on_change);
  impl_->start();
}

TrayHostWatch::~TrayHostWatch() {
  impl_->stop();
}

std::optional<bool> TrayHostWatch::present() const {
  return impl_->present;
}

}  // namespace tarnel
