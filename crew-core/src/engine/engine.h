#pragma once
// One station's synchronisation engine. It has no clock, thread or I/O of
// its own: the crew runtime calls it one call at a time with the time in
// milliseconds since the runtime started and the simulator object it owns,
// and sends the packets it returns.
//
// The station holding the controls samples its simulator and drives the
// others; every other station follows: it brings its cockpit to the
// holder's values, flies the holder's position and compares the weather.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crew_core/authority/authority.h"
#include "crew_core/common/result.h"
#include "crew_core/engine/crew_error.h"
#include "crew_core/engine/engine_status.h"
#include "crew_core/engine/sim_interface.h"
#include "crew_core/engine/weather.h"
#include "crew_core/interp/physics_buffer.h"
#include "crew_core/interp/physics_vars.h"
#include "crew_core/packet/packet.h"
#include "crew_core/peer/follower_var.h"
#include "crew_core/peer/step_controller.h"
#include "crew_core/profile/index_maps.h"
#include "crew_core/profile/profile.h"

namespace tarnel::crew {

// The holder's knowledge of one of its variables.
struct HolderVar {
  std::optional<double> last;  // last known value
  std::optional<std::uint64_t> last_state_send;
  std::uint32_t sequence = 0;  // StateValue packets sent for it
  bool unavailable = false;    // the simulator does not know it
  bool quiet = false;          // out of the full Controls list until it changes
};

using Packets = std::vector<Packet>;

class Engine {
 public:
  // An engine for station `me` in seat `seat`. The host is member 0 and the
  // only station with the Host seat; member ids above 65,535 are refused
  // because the epoch could no longer tell two holders apart.
  static Result<Engine, std::string> create(MemberId me, Role seat, Profile profile);

  // Notices a change of this station's holder status and performs the
  // hand-over; true when it changed in this call. Runs before every frame and
  // every received packet.
  bool authority_tick(SimInterface& sim, std::uint64_t now);
  // The frame's work once authority_tick reported no change: the holder's or
  // the follower's. Counts nothing; the caller adds what it sends.
  Packets engine_frame(SimInterface& sim, std::uint64_t now);
  // authority_tick, then engine_frame unless the tick changed the status.
  Packets run_frame(SimInterface& sim, std::uint64_t now);

  // One packet received from member `from`: the packets to send in reply, or
  // the refusal to show. On the host, an accepted control request of a
  // member is answered with its Relay copy for the other members first, then
  // the announcements.
  Result<Packets, CrewError> handle_packet(MemberId from, SimInterface& sim, std::uint64_t now,
                                           const Packet& packet);

  // The Hello this station sends when its link to the host opens.
  Packet hello_packet() const;

  // This station's own control action (offer, request, decline, take, set
  // seat); the request packet, followed on the host by its announcements.
  Result<Packets, CrewError> request_controls(const ControlRequest& request);
  // Accepting an offer: the host applies it at once; another station checks
  // it on a copy and sends it, and its own copy changes when the host's Give
  // arrives.
  Result<Packets, CrewError> accept_controls();
  // A resync request toward the holder; nothing on the holder.
  Packets request_resync() const;
  // This station's own write of a variable (local index). The holder applies
  // it at once and reports the simulator's answer; another station sends it
  // to the holder in the host's numbering.
  Result<Packets, CrewError> request_write(SimInterface& sim, std::uint64_t now,
                                           const WriteRequest& request);
  // The host's side of a member leaving: Give(holder). Nothing elsewhere.
  Packets remove_member(MemberId member);
  // The seat the session lists for a member; a member's Hello never gets a
  // higher one. Members not listed are admitted as observers.
  void set_listed_seat(MemberId member, Role seat);
  // Adds packets the caller sent for a frame or a crew action.
  void count_sent(std::size_t packets) { tx_packets_ += packets; }

  EngineStatus engine_status() const;

  const Authority& authority() const noexcept { return authority_; }
  const Profile& profile() const noexcept { return profile_; }
  MemberId me() const noexcept { return me_; }
  bool is_holder() const noexcept { return authority_.holder == me_; }
  bool is_host() const noexcept { return authority_.has_role(me_, Role::Host); }
  std::uint32_t epoch() const noexcept { return epoch_; }
  bool synced() const noexcept { return synced_; }
  const std::optional<IndexMaps>& maps() const noexcept { return maps_; }
  const FollowerVar& follower_var(VarIndex i) const { return followers_.at(i); }
  const HolderVar& holder_var(VarIndex i) const { return holders_.at(i); }
  const WeatherWatch& weather() const noexcept { return weather_; }

 private:
  Engine(MemberId me, Role seat, Profile profile);

  // Numbering on the wire.
  std::optional<VarIndex> to_peer(VarIndex local) const;
  std::optional<VarIndex> to_local(VarIndex peer) const;
  Result<VarIndex, SimError> local_var_index(VarIndex peer) const;
  std::uint32_t wire_version() const;

  std::optional<double> read_var(SimInterface& sim, VarIndex i);
  Result<void, SimError> apply_write_request(SimInterface& sim, const WriteRequest& request);
  Result<void, SimError> fire_event(SimInterface& sim, VarIndex local);
  Snapshot full_snapshot(SimInterface& sim);
  void take_over(SimInterface& sim, std::uint64_t now);
  void reset_follower();

  // Holder frame.
  void holder_frame(SimInterface& sim, std::uint64_t now, Packets& out);
  void step_holder_knobs(SimInterface& sim, std::uint64_t now);
  void send_physics(SimInterface& sim, std::uint64_t now, Packets& out);
  void send_controls(SimInterface& sim, std::uint64_t now, Packets& out);
  void send_state(SimInterface& sim, std::uint64_t now, Packets& out);
  void send_bulk(SimInterface& sim, std::uint64_t now, Packets& out);
  void send_clock_and_weather(SimInterface& sim, std::uint64_t now, Packets& out);

  // Follower side.
  void follower_frame(SimInterface& sim, std::uint64_t now, Packets& out);
  void converge(SimInterface& sim, std::uint64_t now, VarIndex i);
  void apply_remote_value(SimInterface& sim, std::uint64_t now, VarIndex i, double value);
  bool request_remote_write(VarIndex i, std::uint64_t now, double value);
  void write_local_value(SimInterface& sim, VarIndex i, double value);
  Result<Packets, CrewError> handle_inner(MemberId from, SimInterface& sim, std::uint64_t now,
                                          const Packet& packet, bool relayed);
  Result<Packets, CrewError> handle_hello(MemberId from, SimInterface& sim, const Hello& hello);
  Result<void, CrewError> handle_holder_kind(SimInterface& sim, std::uint64_t now,
                                             const Packet& packet);
  Result<void, CrewError> handle_clock(SimInterface& sim, std::uint64_t now, const ZuluTime& t);
  bool adopt_epoch(std::uint32_t epoch);
  double difference(VarIndex i, double a, double b) const;

  Profile profile_;
  Authority authority_;
  MemberId me_ = 0;
  std::uint32_t tenure_ = 0;
  std::uint32_t epoch_ = 0;
  bool was_holder_ = false;
  MemberId seen_holder_ = 0;
  std::map<MemberId, Role> listed_seats_;

  // Writable variables of each class, ascending.
  std::array<std::vector<VarIndex>, 5> writable_;

  // Holder side.
  std::vector<HolderVar> holders_;
  std::vector<StepState> holder_steps_;
  Packets holder_queue_;
  std::optional<std::uint64_t> last_physics_, last_controls_, last_full_controls_, last_bulk_,
      last_clock_, last_weather_, last_snapshot_;
  std::uint32_t sequence_ = 0;
  std::uint64_t event_counter_ = 0;
  std::array<double, kPhysicsVarCount> physics_values_{};
  std::array<bool, kPhysicsVarCount> physics_read_{};
  std::vector<std::string> unavailable_physics_;
  bool snapshot_requested_ = false;

  // Both sides: the host's numbering. The host matches itself; another
  // station has none until the host's Hello, and empty maps (nothing shared)
  // when that Hello is for another aircraft.
  std::optional<IndexMaps> maps_;
  bool different_aircraft_ = false;

  // Follower side.
  std::vector<FollowerVar> followers_;
  std::deque<std::uint64_t> event_ring_;
  std::optional<std::uint32_t> adopted_epoch_;
  std::optional<std::uint32_t> last_physics_seq_, last_controls_seq_;
  std::optional<PhysicsSample> latest_sample_;
  PhysicsBuffer buffer_;
  bool synced_ = false;
  std::optional<std::uint64_t> resync_watchdog_;
  std::optional<std::uint64_t> last_resync_;
  Packets follower_queue_;
  WeatherWatch weather_;
  std::optional<std::int64_t> clock_drift_;
  std::optional<std::uint64_t> last_clock_set_;

  // Link counters.
  std::uint64_t rx_packets_ = 0;
  std::uint64_t tx_packets_ = 0;
  std::optional<std::uint64_t> last_rx_;
};

}  // namespace tarnel::crew
