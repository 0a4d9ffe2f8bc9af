/*
 * Runs a crew session manager for a test and turns its callback interface into calls that block.
 * Create, join and leave each wait on a promise that the manager's callback fulfils, while a
 * listener set in the constructor records each status handed on together with its time. Tests then
 * wait on the newest status or read the whole record; one mutex guards both lists.
 */
#include "crew_station.h"

#include <future>

#include "api/token_source.h"
#include "crew_core/engine/null_sim.h"
#include "link_harness.h"

namespace tarnel::test {
namespace {

// Gives out the same token for its whole life: dropping it does nothing, so a request made after a
// drop carries it again.
class FixedToken final : public AccessTokenSource {
 public:
  explicit FixedToken(std::string token) : token_(std::move(token)) {}
  AccessToken access_token() override { return token_; }
  void drop_access_token() override {}

 private:
  std::string token_;
};

}  // namespace

std::shared_ptr<ApiClient> signed_in_client(standin::StandinAirline& airline,
                                            const std::string& pilot) {
  auto tokens = std::make_shared<FixedToken>(airline.issue_access_token_for(pilot));
  return std::make_shared<ApiClient>(airline.base_url(), *HttpClient::create(), tokens);
}

Station::Station(standin::StandinAirline& airline, const std::string& pilot,
                 StationOptions options) {
  CrewManagerConfig config;
  config.api = signed_in_client(airline, pilot);
  config.executor = link_runtime().executor();
  config.blocking = &link_runtime().blocking_pool();
  config.clock = options.clock ? options.clock : std::make_shared<SystemClock>();
  config.sim_factory = crew::make_null_sim();
  config.launch_runtime = options.launch_runtime;
  config.aircraft_title = [title = options.aircraft_title] { return title; };
  config.link_options = options.link_options;
  // Only an empty list falls back to loopback; addresses the test chose stay as they are.
  if (config.link_options.local_addresses.empty()) {
    config.link_options.local_addresses = {"127.0.0.1"};
  }
  config.bye_deadline = options.bye_deadline;
  manager_ = make_crew_session_manager(std::move(config));
  manager_->set_session_listener(
      std::make_shared<const SessionListener>([this](const std::optional<CrewStatus>& status) {
        // Both lists grow under one lock, so entry i of one belongs to entry i of the other.
        std::lock_guard lock(mutex_);
        seen_.push_back(status);
        seen_at_.push_back(std::chrono::steady_clock::now());
        changed_.notify_all();
      }));
}

Station::~Station() {
  leave();
  // The listener writes to members that are destroyed before manager_, which is declared first, so
  // it is detached here, after the leave has been answered.
  manager_->set_session_listener(nullptr);
}

Result<CrewStatus, std::string> Station::create(std::vector<std::int64_t> invites) {
  std::promise<Result<CrewStatus, std::string>> done;
  auto answer = done.get_future();
  manager_->crew_create(
      std::nullopt, std::move(invites),
      [&done](Result<CrewStatus, std::string> r) { done.set_value(std::move(r)); });
  // The callback holds a reference to the local promise, so this frame has to wait for the result.
  return answer.get();
}

void Station::create_async(CrewStatusDone done) {
  manager_->crew_create(std::nullopt, {}, std::move(done));
}

Result<CrewStatus, std::string> Station::join(const std::string& code) {
  std::promise<Result<CrewStatus, std::string>> done;
  auto answer = done.get_future();
  manager_->crew_join(code,
                      [&done](Result<CrewStatus, std::string> r) { done.set_value(std::move(r)); });
  return answer.get();
}

std::optional<std::string> Station::leave() {
  std::promise<std::optional<std::string>> done;
  auto answer = done.get_future();
  manager_->crew_leave([&done](std::optional<std::string> r) { done.set_value(std::move(r)); });
  return answer.get();
}

bool Station::await_status(const std::function<bool(const std::optional<CrewStatus>&)>& pred,
                           std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Only the newest status is tested, so a match that is soon replaced can be missed. An empty
  // optional still reaches pred, which runs with mutex_ held and so must not call statuses() or
  // status_times().
  return changed_.wait_for(lock, limit, [&] { return !seen_.empty() && pred(seen_.back()); });
}

std::vector<std::optional<CrewStatus>> Station::statuses() {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<std::chrono::steady_clock::time_point> Station::status_times() {
  std::lock_guard lock(mutex_);
  return seen_at_;
}

bool links_open(const std::optional<CrewStatus>& status, std::size_t count) {
  // No session gives false even for a count of 0, while a session without links gives true for it.
  if (!status || status->runtime.links.size() != count) return false;
  for (const LinkStatus& l : status->runtime.links) {
    if (!l.open) return false;
  }
  return true;
}

}  // namespace tarnel::test
