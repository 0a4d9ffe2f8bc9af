#include "shell/color_scheme_watch.h"

#include <gio/gio.h>

#include "base/glib_handle.h"
#include "shell/bus_peer.h"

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

struct ColorSchemeWatch::Impl {
  std::function<void(std::optional<bool>)> on_change;
  bool known = false;
  std::optional<bool> prefer_dark;
  // Changes seen since start: a read answered after a change says less than the change.
  unsigned changes = 0;
  // The portal is started on demand by the bus where it is installed.
  BusPeer portal{
      "the desktop's colour scheme", kPortalName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
      BusPeerSignals{kSettingsInterface, "SettingChanged", kPortalPath, kAppearance},
      BusPeerHandlers{[this] { read("ReadOne"); }, [this] { report(std::nullopt); },
                      [this](const gchar*, GVariant* params) { setting_changed(params); }}};

  void report(std::optional<bool> now) {
    if (known && prefer_dark == now) return;
    known = true;
    prefer_dark = now;
    if (on_change) on_change(now);
  }

  void setting_changed(GVariant* params) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(params, "(&s&s@v)", &ns, &key, &value);
    GVariantHandle held(value);
    if (g_strcmp0(ns, kAppearance) != 0 || g_strcmp0(key, kColorScheme) != 0) return;
    ++changes;
    report(preference_of(held.get()));
  }

  // ReadOne came with version 2 of the interface; a portal without it is
  // asked with Read. The peer answers only while this lives.
  void read(const char* method) {
    const bool read_one = g_strcmp0(method, "ReadOne") == 0;
    portal.call(
        kPortalPath, kSettingsInterface, method, kAppearance, kColorScheme, kReadTimeoutMs,
        [this, read_one, asked_at = changes](GVariantHandle reply, const GErrorHandle& error) {
          if (!reply && read_one &&
              g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
            read("Read");
            return;
          }
          if (changes != asked_at) return;
          if (!reply) {
            report(std::nullopt);
            return;
          }
          GVariantHandle value(g_variant_get_child_value(reply.get(), 0));
          report(preference_of(value.get()));
        });
  }
};

ColorSchemeWatch::ColorSchemeWatch(std::function<void(std::optional<bool> prefer_dark)> on_change)
    : impl_(std::make_shared<Impl>()) {
  impl_->on_change = std::move(on_change);
  impl_->portal.start();
}

ColorSchemeWatch::~ColorSchemeWatch() {
  impl_->portal.stop();
}

}  // namespace tarnel
