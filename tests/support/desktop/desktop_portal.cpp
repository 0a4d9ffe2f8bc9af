/*
 * Answers reads of one desktop setting over D-Bus and announces its changes. The constructor fills
 * the state and hands it, with a table of callbacks, to a BusPeer, whose thread serves the calls.
 * Changes run as jobs on that same thread, so a read is handled either before a change and its
 * signal or after both.
 */
#include "desktop/desktop_portal.h"

#include "desktop/bus_peer.h"

namespace tarnel::standin {
namespace {

constexpr const char* kXml = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

constexpr const char* kAppearance = "org.freedesktop.appearance";

}  // namespace

DesktopPortal::DesktopPortal(uint32_t color_scheme, uint32_t version) {
  state_->color_scheme = color_scheme;
  state_->version = version;
  // GDBus takes plain function pointers, so the callbacks capture nothing and get the State as
  // user data.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
         GVariant* params, GDBusMethodInvocation* call, gpointer data) {
        auto* state = static_cast<State*>(data);
        std::lock_guard lock(state->mutex);
        const bool read_one = g_strcmp0(method, "ReadOne") == 0;
        // ReadAll is declared in the XML yet refused. With version 1 ReadOne is refused as well,
        // so a client has to fall back to Read.
        if (g_strcmp0(method, "ReadAll") == 0 || (read_one && state->version < 2)) {
          g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                                     "No such method");
          return;
        }
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        // &s borrows the strings from params, so there is nothing to free.
        g_variant_get(params, "(&s&s)", &ns, &key);
        if (g_strcmp0(ns, kAppearance) != 0 || g_strcmp0(key, "color-scheme") != 0) {
          g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.portal.Error.NotFound",
                                                     "Requested setting not found");
          return;
        }
        // For scheme 1, ReadOne answers a variant holding uint32 1, while Read answers a variant
        // holding a variant holding it. The "(v)" below adds the outer layer in both cases.
        GVariant* value = g_variant_new_uint32(state->color_scheme);
        // Read wraps the value in one more variant than its signature says.
        if (!read_one) value = g_variant_new_variant(value);
        g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
      },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
         gpointer data) -> GVariant* {
        // The interface has a single property, so its name is not checked.
        auto* state = static_cast<State*>(data);
        std::lock_guard lock(state->mutex);
        return g_variant_new_uint32(state->version);
      },
      nullptr,
      {}};
  // The peer's thread may serve a call before this constructor returns, so the state has to be
  // filled by now.
  peer_ = std::make_unique<BusPeer>("org.freedesktop.portal.Desktop",
                                    "/org/freedesktop/portal/desktop", kXml, &vtable,
                                    state_.get());
}

// Defined here because BusPeer is incomplete in the header. peer_ is declared after state_ and so
// is destroyed first, which ends the thread before the State goes.
DesktopPortal::~DesktopPortal() = default;

void DesktopPortal::set_color_scheme(uint32_t scheme) {
  peer_->run([&] {
    {
      std::lock_guard lock(state_->mutex);
      state_->color_scheme = scheme;
    }
    peer_->emit("SettingChanged", g_variant_new("(ssv)", kAppearance, "color-scheme",
                                                g_variant_new_uint32(scheme)));
  });
}

void DesktopPortal::change_other_setting() {
  // The key has the same name but a different namespace and a string value, so a client that
  // matches on the key alone would take it for the scheme. The stored scheme stays as it is.
  peer_->run([&] {
    peer_->emit("SettingChanged", g_variant_new("(ssv)", "org.gnome.desktop.interface",
                                                "color-scheme", g_variant_new_string("default")));
  });
}

}  // namespace tarnel::standin
