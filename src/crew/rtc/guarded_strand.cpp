#include "crew/rtc/guarded_strand.h"

#include <algorithm>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <vector>

namespace tarnel::rtc::detail {
namespace {

// Registered after the context's strand service, so the context destroys it first: the
// strands it lets go of can still unlink themselves from that service.
class StrandRegistry : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit StrandRegistry(boost::asio::execution_context& context) : service(context) {}

  ~StrandRegistry() override {
    std::vector<std::weak_ptr<GuardedStrand::State>> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(states_);
    }
    for (auto& weak : all) {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        state->strand.reset();
      }
    }
  }

  void add(const std::shared_ptr<GuardedStrand::State>& state) {
    std::lock_guard lock(mutex_);
    std::erase_if(states_, [](const auto& weak) { return weak.expired(); });
    states_.push_back(state);
  }

 private:
  void shutdown() override {}

  std::mutex mutex_;
  std::vector<std::weak_ptr<GuardedStrand::State>> states_;
};

}  // namespace

GuardedStrand::GuardedStrand(const boost::asio::any_io_executor& executor)
    : state_(std::make_shared<State>()) {
  // The strand first: making it registers the strand service before the registry.
  state_->strand.emplace(boost::asio::make_strand(executor));
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  boost::asio::use_service<StrandRegistry>(context).add(state_);
}

GuardedStrand::~GuardedStrand() {
  std::lock_guard lock(state_->mutex);
  state_->strand.reset();
}

}  // namespace tarnel::rtc::detail
