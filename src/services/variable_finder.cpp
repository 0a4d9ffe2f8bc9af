// The variable finder. Its only source would be Microsoft Flight Simulator on
// Windows, which this program has none of: a run never gains rows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "services/standins.h"

namespace tarnel {
namespace {

// One variable as last seen; previous stays empty until there is an earlier value to show.
struct FinderRow {
  std::string name;
  double value = 0;
  std::optional<double> previous;
  std::uint32_t changes = 0;
  std::uint64_t last_changed_ms = 0;
};

// The state of one run, dropped as a whole on stop. The total is kept apart from the map, so it
// need not equal the number of rows returned.
struct FinderRun {
  std::map<std::string, FinderRow> variables;
  std::uint64_t start_ms = 0;
  std::uint32_t total = 0;
  bool source_attached = false;
};

// JSON has no form for NaN or infinity, so these become null, as a missing value does.
Json finite_or_null(std::optional<double> v) {
  return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

class Finder final : public VariableFinder {
 public:
  void start() override {
    std::lock_guard lock(mutex_);
    // A second start while running changes nothing: the rows and the start time of the current run
    // stay.
    if (!run_) run_ = FinderRun{{}, now_ms(), 0, false};
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    run_.reset();
  }
  Json poll() override {
    std::lock_guard lock(mutex_);
    Json out = Json::object();
    // The stopped answer has the same keys as the running one, so a reader needs no separate case
    // for it.
    if (!run_) {
      out["running"] = false;
      out["health"] = nullptr;
      out["total"] = 0;
      out["nowMs"] = 0;
      out["overflow"] = false;
      out["capped"] = false;
      out["rows"] = Json::array();
      return out;
    }
    std::uint64_t now = now_ms();
    std::vector<FinderRow> rows;
    for (const auto& [id, row] : run_->variables) rows.push_back(row);
    // Latest change first, then the most changes, then the name. Rows with (time, changes) of
    // (500, 2), (900, 1) and (500, 7) come out as (900, 1), (500, 7), (500, 2).
    std::stable_sort(rows.begin(), rows.end(), [](const FinderRow& a, const FinderRow& b) {
      if (a.last_changed_ms != b.last_changed_ms) return a.last_changed_ms > b.last_changed_ms;
      if (a.changes != b.changes) return a.changes > b.changes;
      return a.name < b.name;
    });
    // Cut after sorting, so the rows dropped are those that changed longest ago.
    if (rows.size() > 400) rows.resize(400);
    out["running"] = true;
    out["health"] = run_->source_attached
                        ? Json(nullptr)
                        : Json("The variable finder needs Microsoft Flight Simulator on Windows.");
    out["total"] = run_->total;
    // Time since the run began: a start of 1200 and a clock of 5000 give 3800. The comparison
    // keeps the unsigned subtraction from wrapping.
    out["nowMs"] = now > run_->start_ms ? now - run_->start_ms : 0;
    out["overflow"] = false;
    out["capped"] = run_->total >= 8192;
    out["rows"] = Json::array();
    for (const auto& r : rows) {
      Json j = Json::object();
      j["name"] = r.name;
      j["value"] = finite_or_null(r.value);
      j["previous"] = finite_or_null(r.previous);
      j["changes"] = r.changes;
      j["lastChangedMs"] = r.last_changed_ms;
      out["rows"].push_back(std::move(j));
    }
    return out;
  }

 private:
  static std::uint64_t now_ms() {
    // Set at the first call, so times count from the first use in this process and not from a
    // calendar date. The steady clock keeps them from running backwards.
    static const auto origin = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - origin)
                                          .count());
  }

  std::mutex mutex_;
  std::optional<FinderRun> run_;
};

}  // namespace

std::shared_ptr<VariableFinder> make_variable_finder() {
  return std::make_shared<Finder>();
}

}  // namespace tarnel
