#pragma once
// The main loop port on GLib's default main context.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "ports/main_loop.h"

namespace tarnel {

class GlibMainLoop final : public MainLoop, public std::enable_shared_from_this<GlibMainLoop> {
 public:
  // Jobs run in the order posted, from one idle callback at a time.
  void post(std::function<void()> job) override;
  // Drops the jobs still queued and refuses new ones (the loop has ended).
  void close();

 private:
  static int dispatch(void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace tarnel
