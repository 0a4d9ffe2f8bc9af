#pragma once
// One lobby operation (create, join, leave) at a time, in the order they asked.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <mutex>

#include "base/notify.h"

namespace tarnel {

class LobbyLock {
 public:
  // Waits for the turn; call unlock() afterwards, whatever happened.
  boost::asio::awaitable<void> lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::map<std::uint64_t, Notify> waiting_;
};

}  // namespace tarnel
