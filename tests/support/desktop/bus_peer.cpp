/*
 * Puts one object on the session bus from a private thread and holds its well-known name until
 * destruction. The constructor starts the thread, which connects, registers the object and
 * requests the name, then waits on a promise for the outcome and throws if there was a failure.
 * From then on the thread sits in its main loop, where bus calls and the jobs given to run() take
 * turns. The destructor ends the loop, and the thread itself closes the connection.
 */
#include "desktop/bus_peer.h"

#include <future>
#include <stdexcept>

namespace tarnel::standin {

BusPeer::BusPeer(std::string name, std::string path, const char* introspection_xml,
                 const GDBusInterfaceVTable* vtable, void* user_data)
    : name_(std::move(name)),
      path_(std::move(path)),
      xml_(introspection_xml),
      vtable_(vtable),
      user_data_(user_data) {
  context_ = g_main_context_new();
  main_loop_ = g_main_loop_new(context_, FALSE);
  std::promise<std::string> ready;  // empty, or why the peer could not start
  std::future<std::string> started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    // Registration below ties the object's callbacks to the thread-default context, so this push
    // must come first.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    std::string failure;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      // Unlike the shared connection of g_bus_get_sync, a private one can be closed without
      // cutting off the rest of the process.
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    guint object = 0;
    if (connection_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_, &error);
      if (node) {
        interface_ = node->interfaces[0]->name;
        object = g_dbus_connection_register_object(connection_, path_.c_str(), node->interfaces[0],
                                                   vtable_, user_data_, nullptr, &error);
        g_dbus_node_info_unref(node);
      }
    }
    // Requested last, so a client that sees the name finds the object already there.
    if (object) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      guint32 result = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      }
      // 1 means primary owner. A name held elsewhere answers 3, which sets no GError.
      if (!error && result != 1) failure = name_ + " is owned by another peer";
    }
    if (error) {
      failure = error->message;
      g_error_free(error);
    }
    ready.set_value(failure);
    if (failure.empty()) g_main_loop_run(main_loop_);
    if (object) g_dbus_connection_unregister_object(connection_, object);
    if (connection_) {
      // Closing the connection is how the name goes, as when a peer exits.
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    g_main_context_pop_thread_default(context_);
  });
  const std::string failure = started.get();
  // No destructor runs when a constructor throws, so the thread, loop and context are released
  // here.
  if (!failure.empty()) {
    thread_.join();
    g_main_loop_unref(main_loop_);
    g_main_context_unref(context_);
    throw std::runtime_error("stand-in " + name_ + ": " + failure);
  }
}

BusPeer::~BusPeer() {
  // As a job, the quit runs inside the loop; called directly before g_main_loop_run had begun, it
  // would be lost.
  run([this] { g_main_loop_quit(main_loop_); });
  thread_.join();
  g_main_loop_unref(main_loop_);
  g_main_context_unref(context_);
}

void BusPeer::run(const std::function<void()>& job) {
  struct Call {
    const std::function<void()>* job;
    std::promise<void> done;
  } call{&job, {}};
  std::future<void> done = call.done.get_future();
  // On the peer's own thread the job runs at once, so a nested call does not deadlock. From
  // another thread it is queued, and the wait below keeps call and job alive until it has run.
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        (*c->job)();
        c->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  done.wait();
}

void BusPeer::emit(const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), interface_.c_str(), signal,
                                args, nullptr);
}

}  // namespace tarnel::standin
