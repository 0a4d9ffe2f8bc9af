#pragma once
// A StatusNotifier watcher as a desktop's tray runs it
// (org.kde.StatusNotifierWatcher on the session bus): items register with it
// and it says whether a host shows them. Like the watchers desktops ship, it
// announces hosts only by its StatusNotifierHostRegistered and
// StatusNotifierHostUnregistered signals, never by PropertiesChanged.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnel::standin {

class BusPeer;

class SniWatcher {
 public:
  // Owns the watcher's name before it returns; `with_host` registers a host
  // at once.
  explicit SniWatcher(bool with_host = true);
  ~SniWatcher();  // the watcher leaves the bus

  // A host comes or goes, with the watcher's signal.
  void set_host(bool registered);

  // The services that registered an item, in order.
  std::vector<std::string> items();

 private:
  struct State {
    std::mutex mutex;
    bool host = false;
    std::vector<std::string> items;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::unique_ptr<BusPeer> peer_;
};

}  // namespace tarnel::standin
