#pragma once
// One peer on the session bus: its own connection, its own thread and main
// context, so it answers while the test's main loop is busy or blocked, and
// its well-known name goes when it is destroyed, as a peer's does when it
// exits.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <thread>

namespace tarnel::standin {

class BusPeer {
 public:
  // Registers the object and owns `name` before it returns.
  BusPeer(std::string name, std::string path, const char* introspection_xml,
          const GDBusInterfaceVTable* vtable, void* user_data);
  ~BusPeer();
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  // Runs `job` on the peer's thread and waits for it.
  void run(const std::function<void()>& job);

  // Emits a signal of the object's interface (on the peer's thread).
  void emit(const char* signal, GVariant* args);

  GDBusConnection* connection() const { return connection_; }

 private:
  void loop();

  std::string name_, path_, interface_;
  const char* xml_;
  const GDBusInterfaceVTable* vtable_;
  void* user_data_;
  GMainContext* context_ = nullptr;
  GMainLoop* main_loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace tarnel::standin
