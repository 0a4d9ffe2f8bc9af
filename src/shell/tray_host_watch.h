#pragma once
// Whether a tray host is there to show status items: the StatusNotifier
// watcher (org.kde.StatusNotifierWatcher) is on the session bus and says a
// host has registered with it. Followed while the program runs: the watcher
// coming and going, and its StatusNotifierHostRegistered and
// StatusNotifierHostUnregistered signals (watchers do not send
// PropertiesChanged for it). A watcher that cannot be asked counts as no
// host, so the program never relies on an icon nobody shows. GIO stays in
// the .cpp file.
#include <functional>
#include <memory>
#include <optional>

namespace tarnel {

class TrayHostWatch {
 public:
  // `on_change` runs on the thread-default main context of the caller (the
  // GTK thread) when the answer is first known and at every change after.
  explicit TrayHostWatch(std::function<void(bool present)> on_change);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  // Nothing until the first answer.
  std::optional<bool> present() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnel
