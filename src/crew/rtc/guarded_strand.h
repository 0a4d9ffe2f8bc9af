#pragma once
// Internal to crew/rtc: a strand that may outlive its execution context. Objects the WebRTC
// loop thread holds can be let go of there after the program's runtime is gone; a plain
// strand would then post to, or unlink itself from, freed memory. This one is dropped by
// the context itself just before the context's strands go, and posts nothing after that.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarnel::rtc::detail {

class GuardedStrand {
 public:
  struct State {
    std::recursive_mutex mutex;  // posting may destroy a handler that owns this strand
    std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand;
  };

  explicit GuardedStrand(const boost::asio::any_io_executor& executor);
  ~GuardedStrand();
  GuardedStrand(const GuardedStrand&) = delete;
  GuardedStrand& operator=(const GuardedStrand&) = delete;

  // Posts `fn` to the strand from any thread; drops it once the context is gone.
  template <class F>
  void post(F fn) {
    auto state = state_;
    std::lock_guard lock(state->mutex);
    if (!state->strand) return;
    auto strand = *state->strand;
    boost::asio::post(strand, std::move(fn));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnel::rtc::detail
