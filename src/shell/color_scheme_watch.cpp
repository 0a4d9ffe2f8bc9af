#include "shell/color_scheme_watch.h"

#include <gio/gio.h>

#include <string>

#include "base/c_callback.h"
#include "base/glib_handle.h"

namespace tarnel {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
// A portal that does not answer within this time leaves the preference unknown.
constexpr int kReadTimeoutMs = 5000;

// The scheme's number, through however many variants wrap it (the older
// Read wraps the value in one more than its signature says).
std::optional<bool> preference_of(GVariant* value) {
  GVariantHandle held(g_variant_ref(value));
  while (held && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT))
    held.reset(g_variant_get_variant(held.get()));
  if (!held || !g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  switch (g_variant_get_uint32(held.get())) {
    case 1:
      return true;
    case 2:
      return false;
    default:
      return std::nullopt;
  }
}

}  // namespace

struct ColorSchemeWatch::Impl : std::enable_shared_from_this<ColorSchemeWatch::Impl> {
  using Weak = std::weak_ptr<Impl>;

  std::function<void(std::optional<bool>)> on_change;
  bool known = false;
  std::optional<bool> prefer_dark;
  guint watch = 0;
  GObjectHandle<GDBusConnection> bus;
  std::string owner;
  guint subscription = 0;
  GObjectHandle<GCancellable> reading;
  // Changes seen since start: a read answered after a change says less than the change.
  unsigned changes = 0;

  // The name watch and the signal subscription call back with the bare
  // pointer: neither calls after it is stopped, which happens before the
  // state goes. A call in flight may answer later, so it holds a weak one.

  void start() {
    // The portal is started on demand by the bus where it is installed.
    watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kPortalName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
        [](GDBusConnection* connection, const gchar*, const gchar* name_owner, gpointer data) {
          guard_callback("the desktop's colour scheme", [&] {
            static_cast<Impl*>(data)->appeared(connection, name_owner);
          });
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          guard_callback("the desktop's colour scheme", [&] {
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

  void report(std::optional<bool> now) {
    if (known && prefer_dark == now) return;
    known = true;
    prefer_dark = now;
    if (on_change) on_change(now);
  }

  void appeared(GDBusConnection* connection, const char* name_owner) {
    drop_owner();
    bus = ref_object(connection);
    owner = name_owner;
    subscription = g_dbus_connection_signal_subscribe(
        connection, owner.c_str(), kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, gpointer data) {
          guard_callback("the desktop's colour scheme", [&] {
            auto* self = static_cast<Impl*>(data);
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
            const gchar* ns = nullptr;
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            g_variant_get(params, "(&s&s@v)", &ns, &key, &value);
            GVariantHandle held(value);
            if (g_strcmp0(ns, kAppearance) != 0 || g_strcmp0(key, kColorScheme) != 0) return;
            ++self->changes;
            self->report(preference_of(held.get()));
          });
        },
        this, nullptr);
    read("ReadOne");
  }

  void vanished() {
    drop_owner();
    report(std::nullopt);
  }

  void drop_owner() {
    if (reading) g_cancellable_cancel(reading.get());
    reading.reset();
    if (subscription && bus) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    subscription = 0;
    bus.reset();
    owner.clear();
  }

  // ReadOne came with version 2 of the interface; a portal without it is
  // asked with Read.
  void read(const char* method) {
    if (!bus) return;
    if (reading) g_cancellable_cancel(reading.get());
    reading.reset(g_cancellable_new());
    struct Pending {
      Weak weak;
      bool read_one;
      unsigned changes;
    };
    g_dbus_connection_call(
        bus.get(), owner.c_str(), kPortalPath, kSettingsInterface, method,
        g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadTimeoutMs, reading.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GErrorHandle error;
          GVariantHandle reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
          if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          guard_callback("the desktop's colour scheme", [&] {
            auto self = pending->weak.lock();
            if (!self) return;
            self->reading.reset();
            if (!reply && pending->read_one &&
                g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
              self->read("Read");
              return;
            }
            if (self->changes != pending->changes) return;
            if (!reply) {
              self->report(std::nullopt);
              return;
            }
            GVariantHandle value(g_variant_get_child_value(reply.get(), 0));
            self->report(preference_of(value.get()));
          });
        },
        new Pending{weak_from_this(), g_strcmp0(method, "ReadOne") == 0, changes});
  }
};

ColorSchemeWatch::ColorSchemeWatch(std::function<void(std::optional<bool> prefer_dark)> on_change)
    : impl_(std::make_shared<Impl>()) {
  impl_->on_change = std::move(on_change);
  impl_->start();
}

ColorSchemeWatch::~ColorSchemeWatch() {
  impl_->stop();
}

}  // namespace tarnel
