#pragma once
// A simulator in memory for engine tests: named values, writes that reach a
// read variable through bindings, variables that do not exist, refuse, stick
// or follow late, and knobs that move when clicked.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crew_core/engine/sim_interface.h"

namespace tarnel::crew::testing {

class FakeSim final : public SimInterface {
 public:
  struct Knob {
    std::string get;
    bool inverted = false;  // inc turns it down
    bool stuck = false;     // clicks do nothing
  };
  struct Call {
    std::string name;
    double value = 0;
    std::uint64_t at = 0;
  };

  std::map<std::string, double> values;
  std::set<std::string> unavailable;
  std::set<std::string> failing;                // answer Other
  std::set<std::string> stuck;                  // writes to these read variables are lost
  std::map<std::string, std::uint64_t> lag_ms;  // writes land this much later
  std::map<std::string, std::string> write_to;  // written name -> read name
  std::map<std::string, std::pair<std::string, double>> exec_to;  // code -> (read name, value)
  std::map<std::string, Knob> knobs;                              // inc code -> knob
  std::vector<Call> writes;
  std::vector<Call> executes;
  std::vector<Call> clicks;  // name: inc code, value: signed count
  std::optional<bool> following;
  std::uint64_t reads = 0;
  std::uint64_t now = 0;

  // Lets pending lagged writes land.
  void advance(std::uint64_t t) {
    now = t;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->at <= t) {
        values[it->name] = it->value;
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }

  double value(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? 0.0 : it->second;
  }

  std::size_t writes_to(const std::string& name) const {
    std::size_t n = 0;
    for (const Call& c : writes) n += c.name == name;
    return n;
  }

  Result<double, SimError> read(std::string_view name, std::string_view) override {
    ++reads;
    const std::string n(name);
    if (unavailable.contains(n)) return fail(SimError::unavailable(n));
    if (failing.contains(n)) return fail(SimError::other("read failed"));
    return value(n);
  }

  Result<void, SimError> write(std::string_view name, std::string_view, double v) override {
    const std::string n(name);
    if (unavailable.contains(n)) return fail(SimError::unavailable(n));
    if (failing.contains(n)) return fail(SimError::other("write failed"));
    writes.push_back({n, v, now});
    auto bound = write_to.find(n);
    land(bound == write_to.end() ? n : bound->second, v);
    return {};
  }

  Result<void, SimError> execute(std::string_view code) override {
    const std::string c(code);
    if (unavailable.contains(c)) return fail(SimError::unavailable(c));
    executes.push_back({c, 0, now});
    auto bound = exec_to.find(c);
    if (bound != exec_to.end()) land(bound->second.first, bound->second.second);
    return {};
  }

  Result<void, SimError> send_clicks(const Step& step, std::int32_t direction,
                                     std::uint32_t count) override {
    if (unavailable.contains(step.inc)) return fail(SimError::unavailable(step.inc));
    clicks.push_back({step.inc, static_cast<double>(direction) * count, now});
    auto it = knobs.find(step.inc);
    if (it == knobs.end() || it->second.stuck) return {};
    const double sign = it->second.inverted ? -1.0 : 1.0;
    values[it->second.get] += sign * direction * static_cast<double>(count) * step.click;
    return {};
  }

  std::vector<std::string> list() override { return {}; }
  void set_following(bool f) override { following = f; }
  std::optional<std::string> sim_warning() override { return std::nullopt; }

 private:
  struct Pending {
    std::string name;
    double value;
    std::uint64_t at;
  };
  void land(const std::string& name, double v) {
    if (stuck.contains(name)) return;
    auto lag = lag_ms.find(name);
    if (lag != lag_ms.end() && lag->second > 0) {
      pending_.push_back({name, v, now + lag->second});
    } else {
      values[name] = v;
    }
  }
  std::vector<Pending> pending_;
};

}  // namespace tarnel::crew::testing
