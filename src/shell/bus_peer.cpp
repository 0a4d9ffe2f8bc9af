/*
 * Follows one name on the session bus and ties a signal subscription and a single outstanding call
 * to its current owner. The name watch drives it: an appearing owner is recorded and subscribed to
 * before the handler hears of it, and a vanishing one is dropped first. Calls go out only between
 * those two events. The state is shared so that a late answer can tell whether the peer still
 * exists.
 */
#include "shell/bus_peer.h"

#include <string>
#include <utility>

#include "base/c_callback.h"

namespace tarnel {

// The strings here and in the signals are kept as bare pointers, so callers must pass text that
// outlives the peer, such as literals.
struct BusPeer::State {
  const char* what;
  const char* name;
  GBusNameWatcherFlags flags;
  BusPeerSignals signals;
  BusPeerHandlers handlers;
  guint watch = 0;
  GObjectHandle<GDBusConnection> bus;
  std::string owner;
  guint subscription = 0;
  GObjectHandle<GCancellable> calling;

  // The name watch and the signal subscription call back with the bare
  // pointer: neither calls after it is stopped, which happens before the
  // state goes. A call in flight may answer later, so it holds a weak one.

  void appeared(GDBusConnection* connection, const char* name_owner) {
    // Clears any former owner first, so its subscription and call do not linger once the fields
    // are overwritten.
    drop_owner();
    bus = ref_object(connection);
    owner = name_owner;
    subscription = g_dbus_connection_signal_subscribe(
        connection, owner.c_str(), signals.interface, signals.member, signals.path, signals.arg0,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
           GVariant* params, gpointer data) {
          auto* self = static_cast<State*>(data);
          guard_callback(self->what, [&] {
            if (self->handlers.signal) self->handlers.signal(signal, params);
          });
        },
        this, nullptr);
    // Comes last so the handler can use call() at once: bus and owner are already set.
    if (handlers.appeared) handlers.appeared();
  }

  void vanished() {
    drop_owner();
    if (handlers.vanished) handlers.vanished();
  }

  void drop_owner() {
    if (calling) g_cancellable_cancel(calling.get());
    calling.reset();
    // Unsubscribing needs the connection, so it comes before the bus handle is released.
    if (subscription && bus) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    subscription = 0;
    bus.reset();
    owner.clear();
  }
};

BusPeer::BusPeer(const char* what, const char* name, GBusNameWatcherFlags flags,
                 BusPeerSignals signals, BusPeerHandlers handlers)
    : state_(std::make_shared<State>(
          State{what, name, flags, signals, std::move(handlers), 0, {}, {}, 0, {}})) {}

BusPeer::~BusPeer() {
  stop();
}

void BusPeer::start() {
  // Only one watch id is kept, so a running watch must be stopped before another start.
  state_->watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, state_->name, state_->flags,
      [](GDBusConnection* connection, const gchar*, const gchar* name_owner, gpointer data) {
        auto* self = static_cast<State*>(data);
        guard_callback(self->what, [&] { self->appeared(connection, name_owner); });
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<State*>(data);
        guard_callback(self->what, [&] { self->vanished(); });
      },
      state_.get(), nullptr);
}

void BusPeer::stop() {
  // The vanished handler is not run here. Ids are zeroed, so the destructor may stop a peer that
  // is already stopped.
  state_->drop_owner();
  if (state_->watch) g_bus_unwatch_name(state_->watch);
  state_->watch = 0;
}

void BusPeer::call(const char* path, const char* interface, const char* method, const char* first,
                   const char* second, int timeout_ms, CallDone done) {
  State& s = *state_;
  // Without an owner, done is dropped and never runs; callers must not wait for it.
  if (!s.bus) return;
  if (s.calling) g_cancellable_cancel(s.calling.get());
  // A cancelled GCancellable stays cancelled, so each call needs its own.
  s.calling.reset(g_cancellable_new());
  struct Pending {
    std::weak_ptr<State> weak;
    const char* what;
    CallDone done;
  };
  // Addressed to the recorded owner rather than the watched name, so the call cannot reach a
  // successor. A reply of another type than "(v)" arrives as an error.
  g_dbus_connection_call(
      s.bus.get(), s.owner.c_str(), path, interface, method, g_variant_new("(ss)", first, second),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, s.calling.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership before anything can return, so a cancelled call frees its data too.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GErrorHandle error;
        GVariantHandle reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
        // A call that was replaced or stopped says nothing.
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        guard_callback(pending->what, [&] {
          auto self = pending->weak.lock();
          if (!self) return;
          // Cleared before done runs, because done may start the next call, whose cancellable must
          // not be wiped afterwards.
          self->calling.reset();
          pending->done(std::move(reply), error);
        });
      },
      new Pending{state_, s.what, std::move(done)});
}

}  // namespace tarnel
