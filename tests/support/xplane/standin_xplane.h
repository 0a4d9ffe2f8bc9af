// A stand-in for X-Plane 12's local web API on 127.0.0.1, built on the
// stand-in kit. It speaks what X-Plane 12.1.1 and later speak, as strictly as
// the public documentation allows: capabilities (v1, v2 and, as 12.4 does,
// v3), dataref count and lookup by name (every item carries "is_writable",
// whatever "fields" asks for), and the WebSocket with value subscriptions.
// Subscriptions are checked against the declared dataref types and array
// sizes; a refused one is answered with a "result" whose "success" is false
// ("invalid_dataref_id", "not_an_array", "index_out_of_range") and subscribes
// nothing. Updates go out at 10 Hz and carry only the values that changed
// since the last one: while nothing changes (paused, cold and dark) nothing
// is sent at all. Dataref ids lie above 2^32 and hold for one instance only.
//
//   tarnel::standin::StandinXplane xp;
//   xp.start();
//   start_xplane(xp.host(), ...);                   // "127.0.0.1:PORT"
//   ASSERT_TRUE(xp.wait_subscribed(std::chrono::seconds(5)));
//   xp.set_state(sample, {"B738", "D-ABCD", "Boeing 737-800"});
//
// Failure modes: set_blocked (403 everywhere), set_too_old (no capabilities
// and no v1 API), the routes' own queues for one-off answers (malformed
// bodies, 500...), forget() for datarefs the loaded aircraft lacks, quiet
// values (push nothing), close_sessions, hang_sessions (a frozen simulator
// that answers no ping), ping-only traffic, a stalled WebSocket handshake and
// a half-open server that accepts TCP and never answers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "kit/server.h"
#include "xplane/xplane_values.h"

namespace tarnel::standin {

struct StandinXplaneOptions {
  std::uint16_t port = 0;
  // What /api/capabilities lists (X-Plane 12.4 lists v3 too); the WebSocket
  // and lookups answer under each version listed, and under /api/v1 always.
  std::vector<std::string> versions{"v1", "v2", "v3"};
  std::optional<std::string> xplane_version = "12.4.0";
  // X-Plane 12.1.1 to 12.1.3 have no capabilities endpoint (HTML 404).
  bool capabilities_endpoint = true;
  // The first update after a subscription carries every current value
  // (X-Plane does not promise this; switch off to test a link that must wait
  // for changes).
  bool push_on_subscribe = true;
  // Spacing of the updates: X-Plane sends at 10 Hz. A flight played X times faster against
  // a program whose clock runs X times faster pushes X times as often, so that the program
  // still sees ten updates a second of its own time.
  std::chrono::microseconds push_interval{100000};
};

class StandinXplane {
 public:
  explicit StandinXplane(StandinXplaneOptions options = {});
  ~StandinXplane();
  StandinXplane(const StandinXplane&) = delete;
  StandinXplane& operator=(const StandinXplane&) = delete;

  std::uint16_t start();
  void stop();
  std::uint16_t port() const;
  std::string host() const;  // "127.0.0.1:PORT", the link's host text
  Server& server() { return server_; }

  // Routes, for one-off scripted answers (enqueue/fail_once) and counters.
  Route capabilities_route() const { return capabilities_; }
  Route count_route() const { return count_; }
  Route lookup_route(const std::string& version) const;
  Route websocket_route(const std::string& version) const;

  // --- Failure modes ---
  // Every HTTP request and WebSocket upgrade answers 403, as X-Plane does
  // with "Disable Incoming Traffic".
  void set_blocked(bool on);
  // No capabilities endpoint and no dataref API: 404 everywhere.
  void set_too_old(bool on);
  // The loaded aircraft lacks this dataref: lookups answer 404 for it.
  void forget(const std::string& name);
  // Accept TCP connections and never read them.
  void set_half_open(bool on) { server_.set_half_open(on); }
  // Read WebSocket upgrade requests and never answer them.
  void set_stall_handshake(bool on);

  // --- Dataref ids ---
  std::optional<std::uint64_t> id_of(const std::string& name) const;

  // --- WebSocket ---
  bool wait_subscribed(std::chrono::milliseconds timeout, std::size_t sessions = 1) const;
  // Subscription request texts, in arrival order.
  std::vector<std::string> subscriptions() const;
  // Sessions that are open now.
  std::size_t open_sessions() const;

  // Replaces the held values (by name; names missing from `values` keep
  // their value; arrays are cut or padded with zeros to their declared
  // size). What changed goes to every subscribed session with the next
  // 10-Hz update. Returns the number of sessions that update will reach.
  std::size_t set_values(const XplaneValues& values);
  // set_values of the sample's dataref values.
  std::size_t set_state(const SimState& state, const SimAircraft& aircraft);
  // Sends a text message as it is to every open session.
  void send_raw(const std::string& text);
  void send_ping();
  // Close frame to every session / drop their TCP connections.
  void close_sessions();
  void abort_sessions();
  // Every open session freezes: nothing more is sent, read or answered (no
  // pong either) while the TCP connection stays open.
  void hang_sessions();
  // While held, no update leaves and changes gather, as when the simulator hitches for a
  // moment; released, they leave together with the next update.
  void hold_updates(bool on);
  // Ping frames the sessions received from the client.
  std::size_t pings_received() const;
  // The "result" messages sent, in order, for every session.
  std::vector<nlohmann::json> results() const;
  // "dataref_update_values" messages sent, for every session.
  std::size_t updates_sent() const;
  // Passes of the 10-Hz update loop so far, held ones included. A pass counted after a change
  // (or after a release) has sent it, so tests count passes instead of timing them.
  std::size_t update_passes() const;
  // Waits until `count` passes have been made; false after `timeout`.
  bool wait_update_passes(std::size_t count, std::chrono::milliseconds timeout) const;

  // X-Plane's pause: "sim/time/paused" reads 1 and the flight stands still. The
  // held values keep the aircraft where it was, so the flag is the only update
  // a pause sends and the client goes on reading the same paused values. A
  // flight being played waits where it is and goes on from there once the pause
  // ends; values set while paused (the aircraft moved on the map) still go out,
  // with the flag held at 1.
  void set_paused(bool on);

  // Plays samples in a background thread at `speed` times their own pace
  // (spacing from each sample's `t`); speed <= 0 plays as fast as possible.
  // A pause holds the rest back by as long as it lasts.
  // A new play or stop() ends the previous one. The pace is kept by the passes
  // of the update loop (start() first), as X-Plane's own time runs with its
  // frames: a starved stand-in falls behind as a stalling simulator does, and
  // no two updates it sends lie more than a pass of flight time apart.
  void play(std::vector<SimState> states, SimAircraft aircraft, double speed, bool loop = false);
  void stop_playing();
  bool wait_played(std::chrono::milliseconds timeout) const;
  std::size_t played() const { return played_.load(); }

  // Playing in step with a program whose clock the test moves: the test moves the clock to a
  // sample's time and sends the sample with send_in_step(), which sets its values and sends
  // the update at once to every subscribed session, a ping behind it; false, sending nothing,
  // while paused. wait_taken() tells once every session it went to has taken it: the first
  // pong shows that the program has read the update, and a second ping, sent only then, is
  // answered after the program's loop has gone round since, stamping the update with its
  // clock. A program held back by a busy machine then holds the flight back with it, instead
  // of finding samples bunched on a clock that ran on. A session that closes (its program
  // killed) has nothing more to take.
  bool send_in_step(const SimState& state, const SimAircraft& aircraft);
  bool wait_taken(std::chrono::milliseconds timeout);

 private:
  struct Subscribed {
    std::uint64_t id;
    std::string name;
    std::optional<std::vector<std::uint64_t>> index;
  };
  struct SessionState {
    SessionPtr session;
    std::vector<Subscribed> items;
    std::map<std::uint64_t, nlohmann::json> last_sent;
    // Pings sent in step, and the pongs that answered them.
    std::size_t pings = 0;
    std::size_t pongs = 0;
  };

  Reply answer_capabilities(const Request& request);
  // The subscription items of a request, or the error that refuses them.
  // Caller holds mu_.
  std::variant<std::vector<Subscribed>, nlohmann::json> check_items(const nlohmann::json& request);
  void send_result(const SessionPtr& session, nlohmann::json result);
  // Sends each subscribed session what changed since its last update.
  void push_updates();
  // Caller holds mu_.
  const XplaneDatarefInfo* info_of(std::string_view name) const;
  // set_values with mu_ held.
  std::size_t set_values_locked(const XplaneValues& values);
  // The player's set_state: false, setting nothing, while paused.
  bool play_state(const SimState& state, const SimAircraft& aircraft);
  void count_pong(const SessionPtr& session);
  // Pings each session of in_step_ that is still open. Caller holds mu_.
  void ping_in_step();
  Reply answer_count(const Request& request);
  Reply answer_lookup(const Request& request);
  void on_ws_message(const SessionPtr& session, const WsMessage& message);
  std::optional<Reply> check_upgrade(const Request& request);
  // Builds the update for one session from the held values; empty when
  // nothing changed. Caller holds mu_.
  std::string update_for(SessionState& state);
  nlohmann::json view_of(const Subscribed& item) const;

  StandinXplaneOptions options_;
  Server server_;
  Route capabilities_, count_;
  std::map<std::string, Route> lookup_, websocket_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool blocked_ = false;
  bool too_old_ = false;
  std::set<std::string> forgotten_;
  std::map<std::string, std::uint64_t, std::less<>> ids_;
  std::map<std::uint64_t, std::string> names_;
  XplaneValues values_;
  std::map<std::uint64_t, SessionState> sessions_;  // by kit session id
  std::vector<std::string> subscription_texts_;

  std::vector<nlohmann::json> results_;
  std::size_t updates_sent_ = 0;
  std::size_t update_passes_ = 0;

  std::thread pusher_;
  bool stop_pusher_ = false;   // guarded by mu_
  bool updates_held_ = false;  // guarded by mu_
  bool paused_ = false;        // guarded by mu_
  std::condition_variable pusher_wake_;

  // The sessions sent the last sample in step, and the round of pings they are in (1 or 2;
  // 0 once both are answered). Guarded by mu_.
  std::vector<std::uint64_t> in_step_;
  int step_round_ = 0;

  std::thread player_;
  std::atomic<bool> stop_player_{false};
  std::atomic<std::size_t> played_{0};
  std::atomic<bool> playing_{false};
};

}  // namespace tarnel::standin
