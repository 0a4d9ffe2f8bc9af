#pragma once
// Crew stations in one process: a host and its members in a star, each with
// its own fake simulator and its own clock started at a different moment.
// Every packet goes through encode and decode on every hop; Physics and
// Controls travel on a "fast" channel that can lose packets, everything
// else arrives in order. The host routes as the crew runtime does.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crew_core/engine/engine.h"
#include "crew_core/packet/codec.h"
#include "fake_sim.h"

namespace tarnel::crew::testing {

// A small aircraft with one variable of each kind the engine treats apart.
inline Profile test_profile(std::string name = "testjet", std::uint32_t version = 1) {
  Profile p;
  p.name = std::move(name);
  p.version = version;
  auto var = [&](std::string get, VarClass c, std::optional<std::string> set, double tol = 0) {
    ProfileVar v;
    v.get = std::move(get);
    v.var_class = c;
    v.set = std::move(set);
    v.tol = tol;
    p.vars.push_back(v);
    return p.vars.size() - 1;
  };
  var("A:LIGHT NAV", VarClass::State, "K:NAV_LIGHTS_SET");                              // 0
  var("A:GEAR HANDLE POSITION", VarClass::Controls, "A:GEAR HANDLE POSITION", 0.01);    // 1
  var("A:FUEL TANK LEFT", VarClass::Bulk, "A:FUEL TANK LEFT", 0.5);                     // 2
  const auto hdg = var("A:AUTOPILOT HEADING LOCK DIR", VarClass::State, std::nullopt);  // 3
  p.vars[hdg].step = Step{"K:HEADING_BUG_INC", "K:HEADING_BUG_DEC", 2, 1.0};
  p.vars[hdg].transform = "wrap360(value)";
  var("E:EVT_CDU_L_L1", VarClass::Event, "1 (>K:CDU_L1)");                        // 4
  const auto flaps = var("A:FLAPS HANDLE INDEX", VarClass::State, std::nullopt);  // 5
  p.vars[flaps].map =
      std::map<std::int64_t, std::string>{{0, "K:FLAPS_UP"}, {1, "K:FLAPS_1"}, {2, "K:FLAPS_2"}};
  var("A:STUCK SWITCH", VarClass::State, "A:STUCK SWITCH");      // 6
  var("A:PANEL LIGHTS", VarClass::State, "K:PANEL_LIGHTS_SET");  // 7
  return p;
}

// Binds the test profile's writes to its reads, as a real aircraft would.
inline void bind_test_aircraft(FakeSim& sim) {
  sim.write_to["K:NAV_LIGHTS_SET"] = "A:LIGHT NAV";
  sim.write_to["K:PANEL_LIGHTS_SET"] = "A:PANEL LIGHTS";
  sim.knobs["K:HEADING_BUG_INC"] = {"A:AUTOPILOT HEADING LOCK DIR"};
  sim.exec_to["K:FLAPS_UP"] = {"A:FLAPS HANDLE INDEX", 0};
  sim.exec_to["K:FLAPS_1"] = {"A:FLAPS HANDLE INDEX", 1};
  sim.exec_to["K:FLAPS_2"] = {"A:FLAPS HANDLE INDEX", 2};
  sim.values["A:PLANE LATITUDE"] = 47.0;
  sim.values["A:PLANE LONGITUDE"] = 8.0;
  sim.values["A:PLANE ALTITUDE"] = 3000.0;
  sim.values["A:PLANE ALT ABOVE GROUND"] = 2500.0;
  sim.values["A:GROUND VELOCITY"] = 150.0;
  sim.values["A:ZULU YEAR"] = 2026;
  sim.values["A:ZULU DAY OF YEAR"] = 100;
  sim.values["A:ZULU TIME"] = 43200;
}

struct Station {
  MemberId id = 0;
  std::uint64_t clock_offset = 0;  // this station's runtime started this long before t = 0
  FakeSim sim;
  std::unique_ptr<Engine> engine;
  std::optional<std::string> error;  // the last refusal, as the crew view shows it
  std::uint64_t tx = 0;
};

class CrewStar {
 public:
  struct Options {
    std::uint64_t latency_ms = 20;
    double fast_loss = 0.0;
    unsigned seed = 7;
    std::uint64_t host_clock_offset = 0;
  };
  // Runs before each 10 ms step with the session time: moves the aircraft.
  std::function<void(std::uint64_t t)> before_step;

  explicit CrewStar(Profile profile) : CrewStar(std::move(profile), Options()) {}
  CrewStar(Profile profile, Options options) : options_(options), rng_(options.seed) {
    add_station(0, Role::Host, std::move(profile), options.host_clock_offset);
  }

  Station& add_station(MemberId id, Role seat, Profile profile, std::uint64_t offset) {
    auto st = std::make_unique<Station>();
    st->id = id;
    st->clock_offset = offset;
    bind_test_aircraft(st->sim);
    auto engine = Engine::create(id, seat, std::move(profile));
    EXPECT_TRUE(engine.ok());
    st->engine = std::make_unique<Engine>(std::move(engine).value());
    Station& ref = *st;
    stations_[id] = std::move(st);
    return ref;
  }

  // A member's link to the host opens: it says Hello.
  Station& join(MemberId id, Role seat, std::uint64_t offset, Profile profile) {
    host().engine->set_listed_seat(id, seat);
    Station& st = add_station(id, seat, std::move(profile), offset);
    st.sim.set_following(!st.engine->is_holder());  // the runtime does so at start
    send(id, 0, st.engine->hello_packet());
    return st;
  }

  Station& host() { return *stations_.at(0); }
  Station& at(MemberId id) { return *stations_.at(id); }
  std::uint64_t now_of(const Station& st) const { return t_ + st.clock_offset; }
  std::uint64_t t() const { return t_; }

  // Runs the session for `ms` of simulated time in 10 ms steps; frames every
  // 50 ms on each station.
  void run(std::uint64_t ms) {
    const std::uint64_t end = t_ + ms;
    while (t_ < end) {
      t_ += 10;
      if (before_step) before_step(t_);
      for (auto& [id, st] : stations_) st->sim.advance(now_of(*st));
      deliver_due();
      if (t_ % 50 == 0) {
        for (auto& [id, st] : stations_) frame(*st);
      }
    }
  }

  // Delivers what is in flight without running frames.
  void drain() {
    for (int i = 0; i < 8 && !queue_.empty(); ++i) {
      t_ += options_.latency_ms;
      deliver_due();
    }
  }

  // A crew action's packets, counted and sent as the runtime does.
  void act(MemberId id, Result<Packets, CrewError> result) {
    Station& st = at(id);
    if (!result) {
      st.error = crew_error_message(result.error());
      return;
    }
    st.engine->count_sent(result->size());
    send_outgoing(st, false, 0, std::move(result).value());
  }

  // The member's link closes on the host.
  void leave(MemberId id) {
    stations_.erase(id);
    Station& h = host();
    Packets p = h.engine->remove_member(id);
    h.engine->count_sent(p.size());
    send_outgoing(h, false, 0, std::move(p));
  }

  // Every packet that left `from` for `to`, decoded, in order.
  std::vector<Packet> sent_log(MemberId from, MemberId to) const {
    std::vector<Packet> out;
    for (const auto& [f, t, p] : log_) {
      if (f == from && t == to) out.push_back(p);
    }
    return out;
  }
  void clear_log() { log_.clear(); }
  std::uint64_t bytes_sent(MemberId from, MemberId to) const {
    auto it = bytes_.find({from, to});
    return it == bytes_.end() ? 0 : it->second;
  }

 private:
  struct Message {
    MemberId from;
    MemberId to;
    std::vector<std::uint8_t> frame;
    std::uint64_t deliver_at;
  };

  static bool fast_kind(const Packet& p) {
    const Packet* inner = &p;
    while (const Relay* r = inner->get_if<Relay>()) inner = r->packet.get();
    return inner->kind() == PacketKind::Physics || inner->kind() == PacketKind::Controls;
  }

  void send(MemberId from, MemberId to, const Packet& p) {
    if (!stations_.contains(to)) return;
    if (fast_kind(p) && options_.fast_loss > 0 &&
        std::uniform_real_distribution<double>(0, 1)(rng_) < options_.fast_loss) {
      return;
    }
    auto bytes = encode_packet(p);
    bytes_[{from, to}] += bytes.size();
    log_.emplace_back(from, to, p);
    queue_.push_back({from, to, std::move(bytes), t_ + options_.latency_ms});
  }

  void broadcast(MemberId from, const Packet& p, std::optional<MemberId> except) {
    for (auto& [id, st] : stations_) {
      if (id != from && id != except) send(from, id, p);
    }
  }

  void send_outgoing(Station& st, bool reply, MemberId from, Packets packets) {
    for (Packet& p : packets) {
      if (st.id != 0) {
        send(st.id, 0, p);
        continue;
      }
      const MemberId holder = st.engine->authority().holder;
      if (p.kind() == PacketKind::Hello) {
        if (reply) send(0, from, p);
      } else if (p.kind() == PacketKind::WriteRequest) {
        if (holder != 0) send(0, holder, p);
      } else if (const Relay* r = p.get_if<Relay>(); r && reply && r->member == from) {
        broadcast(0, p, from);  // the sender's own request goes to the others
      } else {
        broadcast(0, p, std::nullopt);
      }
    }
  }

  void frame(Station& st) {
    Packets p = st.engine->run_frame(st.sim, now_of(st));
    st.engine->count_sent(p.size());
    send_outgoing(st, false, 0, std::move(p));
  }

  void handle_locally(Station& st, MemberId from, const Packet& p) {
    auto r = st.engine->handle_packet(from, st.sim, now_of(st), p);
    if (r) {
      send_outgoing(st, true, from, std::move(r).value());
      return;
    }
    if (std::holds_alternative<NotHolder>(r.error()) && st.id == 0 &&
        p.kind() == PacketKind::WriteRequest) {
      const MemberId holder = st.engine->authority().holder;
      if (holder != 0) send(0, holder, Relay(from, p));
      return;
    }
    st.error = crew_error_message(r.error());
  }

  void route(Station& st, MemberId from, const Packet& p) {
    if (st.id != 0) {
      if (from == 0) handle_locally(st, from, p);
      return;
    }
    const MemberId holder = st.engine->authority().holder;
    switch (p.kind()) {
      case PacketKind::WriteRequest:
        if (holder == 0) {
          handle_locally(st, from, p);
        } else {
          send(0, holder, Relay(from, p));
        }
        return;
      case PacketKind::ControlRequest:
      case PacketKind::Hello:
        handle_locally(st, from, p);  // the engine answers with the relay copy
        return;
      case PacketKind::Relay:
        return;
      default:
        if (from != holder) return;
        handle_locally(st, from, p);
        broadcast(0, Relay(from, p), from);
        return;
    }
  }

  void deliver_due() {
    while (!queue_.empty() && queue_.front().deliver_at <= t_) {
      Message m = std::move(queue_.front());
      queue_.pop_front();
      auto it = stations_.find(m.to);
      if (it == stations_.end()) continue;
      auto decoded = decode_peer_packet(m.frame);
      ASSERT_TRUE(decoded.ok());
      route(*it->second, m.from, *decoded);
    }
  }

  Options options_;
  std::mt19937 rng_;
  std::uint64_t t_ = 0;
  std::map<MemberId, std::unique_ptr<Station>> stations_;
  std::deque<Message> queue_;
  std::vector<std::tuple<MemberId, MemberId, Packet>> log_;
  std::map<std::pair<MemberId, MemberId>, std::uint64_t> bytes_;
};

}  // namespace tarnel::crew::testing
