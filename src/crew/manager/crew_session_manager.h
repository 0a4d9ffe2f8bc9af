#pragma once
// The crew manager: the session slot, the status notifier and the crew commands, with the
// session's signalling loop and its links (session_loop.cpp, offer_link.cpp).
//
//   auto crew = make_crew_session_manager(config);
//   crew->set_session_listener(listener);
//   crew->crew_join("AB12CD", [](Result<CrewStatus, std::string> r) { ... });
//
// Three locks (slot, last status, listener), never two held at once and none across a wait.
// Lobby operations (create, join, leave) run one at a time in call order.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "api/ice_servers.h"
#include "base/clock.h"
#include "base/runtime_blocking_pool.h"
#include "crew/manager/crew_manager.h"
#include "crew/manager/lobby_lock.h"
#include "crew/manager/runtime_start.h"
#include "crew/manager/session_state.h"
#include "crew_core/engine/sim_interface.h"

namespace tarnel {

struct CrewManagerConfig {
  std::shared_ptr<ApiClient> api;
  boost::asio::any_io_executor executor;
  BlockingPool* blocking = nullptr;  // must outlive every task of the manager
  std::shared_ptr<Clock> clock;
  crew::SimFactory sim_factory;
  // Starts a session's runtime; empty: crew_runtime_launcher.
  RuntimeLauncher launch_runtime;
  // The simulator's aircraft title, none when there is no sample.
  std::function<std::optional<std::string>()> aircraft_title;
  // The active flight's PIREP id, none without a flight.
  std::function<std::optional<std::string>()> active_pirep;
  LinkTransportOptions link_options;
  // How long leaving waits for the "bye" signals, all posted at once.
  std::chrono::milliseconds bye_deadline{3000};
};

class CrewSessionManager final : public CrewManager,
                                 public std::enable_shared_from_this<CrewSessionManager> {
 public:
  explicit CrewSessionManager(CrewManagerConfig config);

  void set_session_listener(std::shared_ptr<const SessionListener> listener) override;
  std::optional<CrewStatus> crew_status_snapshot() override;
  std::optional<std::string> sim_warning() override;
  void attach_crew_pirep(std::optional<std::string> pirep_id) override;
  std::optional<std::string> crew_action(const CrewAction& action) override;
  void crew_create(std::optional<std::string> pirep_id, std::vector<std::int64_t> invites,
                   CrewStatusDone done) override;
  void crew_join(std::string code, CrewStatusDone done) override;
  void crew_leave(CrewDone done) override;
  void crew_invites(CrewMineDone done) override;

  // --- Session life ---
  boost::asio::awaitable<Result<CrewStatus, std::string>> start_session(CrewSessionView view,
                                                                        crew::Profile profile,
                                                                        CrewSeat own_seat);
  // Leaves the session in the slot; with `only_serial`, only when it is that session.
  // None, or the leave request's failure sentence.
  boost::asio::awaitable<std::optional<std::string>> leave_session(
      std::optional<std::string> reason, bool announce,
      std::optional<std::uint64_t> only_serial = std::nullopt);

  // --- Status ---
  // Builds and hands on the open session's status; none without a session.
  std::optional<CrewStatus> publish_status();
  // The open session's status with `text` as its error; nothing without a session.
  void publish_error_status(const std::string& text);
  void notify_session_listeners(std::optional<CrewStatus> status, std::uint64_t sequence);

  // --- Links and signalling (offer_link.cpp, session_loop.cpp) ---
  boost::asio::awaitable<std::optional<std::string>> connect_to_host(std::uint64_t serial);
  // What a new link needs before it is made, on the blocking pool: the session's ICE
  // servers, and the WebRTC stack loaded (the first time in the process), so that making
  // the link does not load it on a worker.
  boost::asio::awaitable<ApiResult<CrewIceServers>> prepare_link(std::string session_id);
  boost::asio::awaitable<std::optional<std::string>> offer_link(LinkSetup setup, MemberId member,
                                                                std::uint64_t serial);
  boost::asio::awaitable<void> remove_link(MemberId member, std::uint64_t serial);
  boost::asio::awaitable<void> session_loop(std::uint64_t serial,
                                            std::shared_ptr<std::atomic<bool>> stop_flag);

  const CrewManagerConfig& config() const { return config_; }

 private:
  friend class SessionReconnect;

  struct SpawnedRuntime {
    RuntimeCommands commands;
    WatchReceiver<RuntimeStatus> status_rx;
  };
  // Starts a runtime for this station in `view` with `seat`; the launcher's failure text.
  Result<SpawnedRuntime, std::string> spawn_runtime(const CrewSessionView& view, CrewSeat seat,
                                                    crew::Profile profile);
  // The seats the server lists for the members of `view`.
  static std::vector<std::pair<MemberId, crew::Role>> listed_seats(const CrewSessionView& view);
  CrewStatus build_status_locked(SessionState& s, const RuntimeStatus& runtime);
  void update_links_status(const RuntimeStatus& status, std::uint64_t generation);
  void report_relayed(const std::vector<LinkStatus>& links);
  boost::asio::awaitable<void> watch_runtime(WatchReceiver<RuntimeStatus> rx,
                                             std::uint64_t generation);
  // A member station's reconnection to its host after its runtime lost the host link.
  boost::asio::awaitable<void> reconnect_session(std::uint64_t serial);
  boost::asio::awaitable<void> apply_signal(std::uint64_t serial, std::string session_id,
                                            bool is_host, CrewSignalIn signal);
  // On the host: closes and removes the links of members that `view` no longer lists.
  boost::asio::awaitable<void> drop_unlisted_links(std::uint64_t serial, CrewSessionView view);
  boost::asio::awaitable<void> reconcile(std::uint64_t serial, CrewSessionView view);
  boost::asio::awaitable<void> post_crew_pirep(std::string session_id, std::string pirep_id);
  // Stops a session taken out of the slot: its tasks, its links and its runtime.
  boost::asio::awaitable<void> tear_down(std::shared_ptr<SessionState> session, bool announce);
  // Starts a task that ends when the session with `abort` stops.
  void spawn_session_task(const WatchSender<bool>& abort, boost::asio::awaitable<void> task);
  std::string aircraft_title() const;
  std::optional<std::string> ask_sim_warning() const;

  CrewManagerConfig config_;
  LobbyLock lobby_;

  std::mutex slot_mutex_;
  std::shared_ptr<SessionState> slot_;
  std::uint64_t status_sequence_ = 0;  // under slot_mutex_
  std::uint64_t serials_ = 0;          // under slot_mutex_

  std::mutex last_mutex_;
  std::optional<CrewStatus> last_status_;
  std::uint64_t last_sequence_ = 0;

  std::mutex listener_mutex_;
  std::shared_ptr<const SessionListener> listener_;
  std::uint64_t delivered_sequence_ = 0;

  std::atomic<std::uint64_t> generation_counter_{0};

  // The simulator interface's warning, the same for the manager's life: asked once.
  std::once_flag sim_warning_once_;
  std::optional<std::string> sim_warning_;
};

std::shared_ptr<CrewSessionManager> make_crew_session_manager(CrewManagerConfig config);

// Whether `view` lists `member` as one of the other stations of the session.
bool is_listed_member(const CrewSessionView& view, MemberId member);

// The pilot's join code as sent: Unicode white space trimmed at both ends, letters in upper
// case (trim_and_upper_case); text that is not UTF-8 as it came. Blocking at its first call.
std::string clean_join_code(std::string_view code);

}  // namespace tarnel
