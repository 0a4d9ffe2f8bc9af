#pragma once
// Internal to the shell's session-bus watches: the owner of a well-known name on the session
// bus, followed as it comes and goes. While it is there, a subscription to its signals and at
// most one call to it in flight. Include from .cpp files only.
#include <gio/gio.h>

#include <functional>
#include <memory>

#include "base/glib_handle.h"

namespace tarnel {

// Which of the owner's signals reach the handler; nullptr matches any.
struct BusPeerSignals {
  const char* interface = nullptr;
  const char* member = nullptr;
  const char* path = nullptr;
  const char* arg0 = nullptr;
};

struct BusPeerHandlers {
  std::function<void()> appeared;  // a new owner, its signals subscribed
  std::function<void()> vanished;  // no owner any more
  std::function<void(const gchar* signal, GVariant* params)> signal;
};

class BusPeer {
 public:
  // `what` names the peer in reports of exceptions stopped in its callbacks. The handlers run
  // on the thread-default main context of the caller of start(); none runs after stop().
  BusPeer(const char* what, const char* name, GBusNameWatcherFlags flags, BusPeerSignals signals,
          BusPeerHandlers handlers);
  ~BusPeer();
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  void start();
  void stop();

  // Calls `method` of the owner with two strings, for a reply of one variant; replaces the call
  // in flight, which then answers nothing. Nothing without an owner. `done` gets the reply or
  // the error.
  using CallDone = std::function<void(GVariantHandle reply, const GErrorHandle& error)>;
  void call(const char* path, const char* interface, const char* method, const char* first,
            const char* second, int timeout_ms, CallDone done);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnel
