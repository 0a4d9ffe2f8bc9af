#pragma once
// The update service: the update-required notice of the client status check, the update
// status, and the update cycle with its single permit and its downloaded package.
//
//   auto updates = Updates::create(options, ports, http, clock, runtime);
//   updates->start_updates();                     // status loop, then update loop
//   UpdateStatus s = co_await updates->check_and_download();   // body of check_updates
//   std::optional<std::string> why = updates->install_update(); // body of apply_update
//
// Events go out through `ports.emit`: "update-required" when the notice changes (emitted in
// the same lock hold that swaps the notice, so overlapping checks emit in the order their
// notices were stored) and "update-status" on every status change.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/http_client.h"
#include "base/bytes.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/program_version.h"
#include "base/startup_gate.h"
#include "updates/required_update.h"
#include "updates/update_status.h"
#include "updates/updater.h"

namespace tarnel {

class Runtime;

// What the service needs of the app: events, the main window, restart, the flight.
struct UpdatesPorts {
  // Sends a front-end event; must not block (it may be called under the service's locks).
  std::function<void(const std::string& name, const json::Value& payload)> emit;
  std::function<bool()> main_window_exists;
  // Ends the program and starts it again; in the program it does not return.
  std::function<void()> restart_app;
  std::function<bool()> flight_active;
  // The loops' first checks wait for it to open (at most UpdatesOptions::startup_wait); none:
  // they check at once.
  std::shared_ptr<const StartupGate> startup_gate;
};

struct UpdatesOptions {
  std::string base_url;
  std::string version = kProgramVersion;
  // The key, install path, caps and time limit of the updater; its endpoint is the base URL's.
  UpdaterSettings updater;
  std::size_t max_status_bytes = 64 * 1024;
  std::chrono::seconds status_interval{900};
  std::chrono::seconds update_interval{21600};
  std::chrono::seconds startup_wait{2};
};

class Updates : public std::enable_shared_from_this<Updates> {
 public:
  // `runtime` serves the blocking calls and runs the loops; it must outlive the service's
  // tasks (as a runtime outlives every task it runs).
  static std::shared_ptr<Updates> create(UpdatesOptions options, UpdatesPorts ports,
                                         HttpClient http, std::shared_ptr<Clock> clock,
                                         Runtime& runtime);

  std::optional<RequiredUpdate> required_update() const;
  UpdateStatus update_status() const;
  bool update_ready() const;

  // Asks the server whether this version must be updated; never fails (a failed check
  // leaves the notice as it was). Runs an update cycle while a notice stands and nothing
  // is downloaded.
  boost::asio::awaitable<std::optional<RequiredUpdate>> check_client_status();

  // One update cycle; returns the status it ends with. Never fails.
  boost::asio::awaitable<UpdateStatus> check_and_download();

  // Installs the downloaded package and restarts. Returns the failure sentence when it
  // could not; blocks on file I/O (run it as a task or on the blocking pool).
  std::optional<std::string> install_update();

  void set_update_status(UpdateStatus status);
  UpdateStatus fail_update_check();

  boost::asio::awaitable<void> status_loop();
  boost::asio::awaitable<void> update_loop();

  // Spawns the status loop, then the update loop; both wait for the start-up gate first.
  void start_updates();
  // The one-shot check after an HTTP 426.
  void spawn_status_check();
  // Runs one cycle as a task and hands its status to `done` (the body of check_updates).
  void spawn_cycle(std::function<void(UpdateStatus)> done);

  // Waits for the start-up gate (UpdatesPorts::startup_gate), if any.
  boost::asio::awaitable<void> after_startup();

  // The endpoint template built on the base URL.
  std::string update_endpoint() const;

 private:
  Updates(UpdatesOptions options, UpdatesPorts ports, HttpClient http, std::shared_ptr<Clock> clock,
          Runtime& runtime);

  struct Downloaded {
    Release release;
    Bytes package;
  };

  std::optional<Updater> make_updater() const;
  void emit(const std::string& name, const json::Value& payload) const;

  UpdatesOptions options_;
  UpdatesPorts ports_;
  HttpClient http_;
  std::shared_ptr<Clock> clock_;
  Runtime& runtime_;

  mutable std::mutex notice_mutex_;
  std::optional<RequiredUpdate> notice_;
  mutable std::mutex status_mutex_;
  UpdateStatus status_;
  std::atomic<bool> cycle_running_{false};
  mutable std::mutex downloaded_mutex_;
  std::optional<Downloaded> downloaded_;
};

}  // namespace tarnel
