#pragma once
// One station of a crew session in a test: a crew manager signed in to the stand-in airline
// as its own pilot, with links on 127.0.0.1, and every status it hands on recorded.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "airline/airline.h"
#include "crew/manager/crew_session_manager.h"

namespace tarnel::test {

struct StationOptions {
  LinkTransportOptions link_options;  // default: 127.0.0.1 only
  std::chrono::milliseconds bye_deadline{3000};
  RuntimeLauncher launch_runtime;
  std::shared_ptr<Clock> clock;  // default: the system clock
  std::string aircraft_title = "Boeing 737-800";
};

class Station {
 public:
  Station(standin::StandinAirline& airline, const std::string& pilot, StationOptions options = {});
  ~Station();

  CrewSessionManager& manager() { return *manager_; }

  Result<CrewStatus, std::string> create(std::vector<std::int64_t> invites = {});
  Result<CrewStatus, std::string> join(const std::string& code);
  std::optional<std::string> leave();
  // Starts a create without waiting; its outcome goes to `done`.
  void create_async(CrewStatusDone done);

  // Waits until the latest status handed on satisfies `pred` (none counts as a status).
  bool await_status(const std::function<bool(const std::optional<CrewStatus>&)>& pred,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Every status handed on so far, oldest first.
  std::vector<std::optional<CrewStatus>> statuses();
  // When each of them was handed on (stamped as it was, not when a test looks).
  std::vector<std::chrono::steady_clock::time_point> status_times();

 private:
  std::shared_ptr<CrewSessionManager> manager_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<CrewStatus>> seen_;
  std::vector<std::chrono::steady_clock::time_point> seen_at_;
};

// An API client signed in to the stand-in as `pilot`.
std::shared_ptr<ApiClient> signed_in_client(standin::StandinAirline& airline,
                                            const std::string& pilot);

// Whether the status shows `count` links, all open.
bool links_open(const std::optional<CrewStatus>& status, std::size_t count);

}  // namespace tarnel::test
