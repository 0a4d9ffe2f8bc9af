/*
 * Produces snapshots of the variable finder's state and turns them into JSON. The optional state_
 * doubles as the running flag: start() creates it, stop() discards it with all its rows, and
 * poll() copies from it, each under the same mutex.
 */
#include "sim/finder/finder.h"

#include <algorithm>
#include <cmath>

#include "base/saturate.h"
#include "sim/monotonic.h"

namespace tarnel {
namespace {

nlohmann::ordered_json number_or_null(double value) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace

nlohmann::ordered_json finder_row_json(const FinderRow& row) {
  nlohmann::ordered_json out;
  out["name"] = row.name;
  out["value"] = number_or_null(row.value);
  out["previous"] = row.previous ? number_or_null(*row.previous) : nullptr;
  out["changes"] = row.changes;
  out["lastChangedMs"] = row.last_changed_ms;
  return out;
}

nlohmann::ordered_json finder_poll_json(const FinderPoll& poll) {
  nlohmann::ordered_json out;
  out["running"] = poll.running;
  out["health"] = poll.health ? nlohmann::ordered_json(*poll.health) : nullptr;
  out["total"] = poll.total;
  out["nowMs"] = poll.now_ms;
  out["overflow"] = poll.overflow;
  out["capped"] = poll.capped;
  auto rows = nlohmann::ordered_json::array();
  for (const auto& row : poll.rows) rows.push_back(finder_row_json(row));
  out["rows"] = std::move(rows);
  return out;
}

// Latest change first, then the higher change count, then the name, so equal times still give a
// fixed order.
void sort_finder_rows(std::vector<FinderRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const FinderRow& a, const FinderRow& b) {
    if (a.last_changed_ms != b.last_changed_ms) return a.last_changed_ms > b.last_changed_ms;
    if (a.changes != b.changes) return a.changes > b.changes;
    return a.name < b.name;  // std::string compares bytes; a prefix sorts first
  });
}

VariableFinder::VariableFinder() : VariableFinder(&monotonic_secs) {}
VariableFinder::VariableFinder(MonotonicSecs clock) : clock_(std::move(clock)) {}

std::uint64_t VariableFinder::now_ms() const {
  return saturate_cast<std::uint64_t>(clock_() * 1000.0);
}

void VariableFinder::start() {
  std::lock_guard lock(mutex_);
  // Starting again while running keeps the collected rows and the original start time.
  if (state_) return;
  state_.emplace();
  state_->start_ms = now_ms();
}

void VariableFinder::stop() {
  std::lock_guard lock(mutex_);
  state_.reset();
}

FinderPoll VariableFinder::poll() const {
  std::lock_guard lock(mutex_);
  FinderPoll out;
  if (!state_) return out;
  const std::uint64_t now = now_ms();
  out.running = true;
  if (!state_->source_attached) out.health = std::string(kFinderNeedsMsfs);
  out.total = state_->total;
  // Time since start; the comparison keeps the unsigned subtraction from wrapping. A start at 5000
  // and a clock at 7500 give 2500.
  out.now_ms = now > state_->start_ms ? now - state_->start_ms : 0;
  out.capped = state_->total >= kFinderCapTotal;
  out.rows.reserve(state_->variables.size());
  for (const auto& [id, row] : state_->variables) out.rows.push_back(row);
  sort_finder_rows(out.rows);
  // Cutting after the sort drops the rows that changed longest ago; total still holds the state's
  // full count.
  if (out.rows.size() > kFinderMaxRows) out.rows.resize(kFinderMaxRows);
  return out;
}

}  // namespace tarnel
