#pragma once
// The variable finder: a diagnostic list of simulator variables and how they
// change. Its only source would be Microsoft Flight Simulator on Windows,
// which this program cannot attach to, so a run never gains rows and polls
// carry the health sentence.
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnel {

inline constexpr std::string_view kFinderNeedsMsfs =
    "The variable finder needs Microsoft Flight Simulator on Windows.";
inline constexpr std::size_t kFinderMaxRows = 400;
inline constexpr std::uint32_t kFinderCapTotal = 8192;

struct FinderRow {
  std::string name;
  double value = 0;
  std::optional<double> previous;  // the value before the last change
  std::uint32_t changes = 0;
  std::uint64_t last_changed_ms = 0;  // since the run's start
};

struct FinderState {
  std::unordered_map<std::string, FinderRow> variables;
  std::uint64_t start_ms = 0;
  std::uint32_t total = 0;
  bool source_attached = false;
};

struct FinderPoll {
  bool running = false;
  std::optional<std::string> health;
  std::uint32_t total = 0;
  std::uint64_t now_ms = 0;
  bool overflow = false;
  bool capped = false;
  std::vector<FinderRow> rows;
};

// {"name","value","previous","changes","lastChangedMs"}; non-finite numbers as null.
nlohmann::ordered_json finder_row_json(const FinderRow& row);
// {"running","health","total","nowMs","overflow","capped","rows"}.
nlohmann::ordered_json finder_poll_json(const FinderPoll& poll);

// Newest change first, then most changes, then name (bytes, prefix first); stable.
void sort_finder_rows(std::vector<FinderRow>& rows);

// The finder's state with its mutex, as the application state holds it.
class VariableFinder {
 public:
  using MonotonicSecs = std::function<double()>;
  VariableFinder();  // the process's monotonic clock
  explicit VariableFinder(MonotonicSecs clock);

  void start();  // begins a run unless one is going
  void stop();   // ends the run, if any
  FinderPoll poll() const;

  // Runs `f` on the current run's state under the lock; nothing without a run.
  // For a source that feeds a run (none exists in this program) and for tests.
  template <typename F>
  void with_state(F&& f) {
    std::lock_guard lock(mutex_);
    if (state_) f(*state_);
  }

 private:
  std::uint64_t now_ms() const;

  MonotonicSecs clock_;
  mutable std::mutex mutex_;
  std::optional<FinderState> state_;
};

}  // namespace tarnel
