// A stand-in for X-Plane 12's local web API on 127.0.0.1, built on the
// stand-in kit. It speaks what X-Plane 12.1.1 and later speak: capabilities,
// dataref count and lookup by name, and the WebSocket with value
// subscriptions whose updates carry only the values that changed. Dataref ids
// are large numbers that hold for one stand-in instance only.
//
//   tarnel::standin::StandinXplane xp;
//   xp.start();
//   start_xplane(xp.host(), ...);                   // "127.0.0.1:PORT"
//   ASSERT_TRUE(xp.wait_subscribed(std::chrono::seconds(5)));
//   xp.set_state(sample, {"B738", "D-ABCD", "Boeing 737-800"});
//
// Failure modes: set_blocked (403 everywhere), set_too_old (no capabilities
// and no v1 API), the routes' own queues for one-off answers (malformed
// bodies, 500...), forget() for datarefs the loaded aircraft lacks, silence
// (push nothing), close_sessions, ping-only traffic, a stalled WebSocket
// handshake and a half-open server that accepts TCP and never answers.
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
#include <thread>
#include <vector>

#include "kit/server.h"
#include "xplane/xplane_values.h"

namespace tarnel::standin {

struct StandinXplaneOptions {
  std::uint16_t port = 0;
  // What /api/capabilities lists; without "v2" the WebSocket and lookups
  // answer under /api/v1 only.
  std::vector<std::string> versions{"v1", "v2"};
  std::optional<std::string> xplane_version = "12.1.4";
  // X-Plane 12.1.1 to 12.1.3 have no capabilities endpoint (HTML 404).
  bool capabilities_endpoint = true;
  // Send every current value right after a subscription (X-Plane does not
  // promise this; switch off to test a link that must wait for changes).
  bool push_on_subscribe = true;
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
  // their value) and pushes what changed to every subscribed session as one
  // "dataref_update_values" message. Returns the number of sessions sent to.
  std::size_t set_values(const XplaneValues& values);
  // set_values of the sample's dataref values.
  std::size_t set_state(const SimState& state, const SimAircraft& aircraft);
  // Sends a text message as it is to every open session.
  void send_raw(const std::string& text);
  void send_ping();
  // Close frame to every session / drop their TCP connections.
  void close_sessions();
  void abort_sessions();

  // Plays samples in a background thread at `speed` times their own pace
  // (spacing from each sample's `t`); speed <= 0 plays as fast as possible.
  // A new play or stop() ends the previous one.
  void play(std::vector<SimState> states, SimAircraft aircraft, double speed, bool loop = false);
  void stop_playing();
  bool wait_played(std::chrono::milliseconds timeout) const;
  std::size_t played() const { return played_.load(); }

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
  };

  Reply answer_capabilities(const Request& request);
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

  std::thread player_;
  std::atomic<bool> stop_player_{false};
  std::atomic<std::size_t> played_{0};
  std::atomic<bool> playing_{false};
};

}  // namespace tarnel::standin
