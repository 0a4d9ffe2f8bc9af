/*
 * Keeps a list of registered tray items and a flag for the presence of a host, and serves both
 * over D-Bus through a BusPeer. Registrations arrive on the peer's thread, join the list and are
 * announced by a signal. The test reads the list from its own thread, so a mutex guards the state.
 */
#include "desktop/sni_watcher.h"

#include "desktop/bus_peer.h"

namespace tarnel::standin {
namespace {

constexpr const char* kXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";


}  // namespace

SniWatcher::SniWatcher(bool with_host) {
  state_->host = with_host;
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
         const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer data) {
        auto* state = static_cast<State*>(data);
        const gchar* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        // A path "/Item" from sender ":1.7" is stored as ":1.7/Item", a bus name as it was given,
        // and a repeated registration is listed again. RegisterStatusNotifierHost skips this
        // branch and leaves the flag alone: that changes only through set_host.
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
          // An item gives its object path or its bus name; the watcher keeps
          // the sender with it, as desktops' watchers do.
          std::string item = service[0] == '/' ? std::string(sender) + service : service;
          {
            std::lock_guard lock(state->mutex);
            state->items.push_back(item);
          }
          g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher",
                                        "org.kde.StatusNotifierWatcher",
                                        "StatusNotifierItemRegistered",
                                        g_variant_new("(s)", item.c_str()), nullptr);
        }
        // A null value is the empty reply. It follows the signal on the same connection, so a
        // subscribed caller receives the signal first.
        g_dbus_method_invocation_return_value(call, nullptr);
      },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
         GError**, gpointer data) -> GVariant* {
        auto* state = static_cast<State*>(data);
        std::lock_guard lock(state->mutex);
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
          return g_variant_new_boolean(state->host);
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        // The two other properties have returned above, so what is left is the item list; with no
        // items it is an empty array.
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& item : state->items) g_variant_builder_add(&list, "s", item.c_str());
        return g_variant_builder_end(&list);
      },
      nullptr,
      {}};
  peer_ = std::make_unique<BusPeer>("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                    kXml, &vtable, state_.get());
}

// peer_ is destroyed before state_, being declared after it, so no callback can still be using the
// State when it is freed.
SniWatcher::~SniWatcher() = default;

void SniWatcher::set_host(bool registered) {
  // The flag is set before the signal leaves, so a client that reads the property on hearing the
  // signal gets the new value. The lock is released in between.
  peer_->run([&] {
    {
      std::lock_guard lock(state_->mutex);
      state_->host = registered;
    }
    peer_->emit(registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                nullptr);
  });
}

std::vector<std::string> SniWatcher::items() {
  // The copy is made under the lock, since the peer's thread may be appending at that moment.
  std::lock_guard lock(state_->mutex);
  return state_->items;
}

}  // namespace tarnel::standin
