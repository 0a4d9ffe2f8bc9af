/*
 * The finder is driven by an injected clock in seconds, so a run's elapsed milliseconds can be
 * checked exactly. Rows are put straight into its state through `with_state`, and `poll` then
 * gives the sorted and limited view. The JSON is compared as whole text, which fixes the order of
 * its keys as well.
 */
#include "sim/finder/finder.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

TEST(VariableFinder, PollWithoutRun) {
  VariableFinder finder([] { return 5.0; });
  EXPECT_EQ(finder_poll_json(finder.poll()).dump(),
            R"({"running":false,"health":null,"total":0,"nowMs":0,"overflow":false,)"
            R"("capped":false,"rows":[]})");
  finder.stop();  // no run: nothing changes
  EXPECT_FALSE(finder.poll().running);
}

TEST(VariableFinder, RunKeepsItsStartAcrossASecondStart) {
  double now = 10.0;
  VariableFinder finder([&] { return now; });
  finder.start();
  EXPECT_EQ(finder_poll_json(finder.poll()).dump(),
            R"({"running":true,"health":"The variable finder needs Microsoft Flight Simulator on )"
            R"(Windows.","total":0,"nowMs":0,"overflow":false,"capped":false,"rows":[]})");
  // The second start at 12.5 must leave the run alone: 13.25 - 10.0 gives 3250 ms, where a restart
  // would give 750. Only a stop followed by a start counts from zero again.
  now = 12.5;
  finder.start();
  now = 13.25;
  EXPECT_EQ(finder.poll().now_ms, 3250u);
  finder.stop();
  finder.start();
  EXPECT_EQ(finder.poll().now_ms, 0u);
  now = 1.0;  // a clock reading before the start gives 0, not a wrap
  EXPECT_EQ(finder.poll().now_ms, 0u);
}

TEST(VariableFinder, RowsSortedAndCapped) {
  VariableFinder finder([] { return 1.0; });
  finder.start();
  finder.with_state([](FinderState& state) {
    state.total = 9000;
    // An attached source clears the health message that a run without one reports.
    state.source_attached = true;
    auto add = [&](std::string name, std::uint64_t at, std::uint32_t changes) {
      state.variables[name] = FinderRow{name, 1.0, std::nullopt, changes, at};
    };
    add("b", 5, 1);
    add("abc", 5, 1);
    add("ab", 5, 1);
    add("z", 5, 3);
    add("y", 9, 0);
    // With the five above this makes 505 rows, over the limit of 400, so `capped` is set.
    for (int i = 0; i < 500; ++i) add("old" + std::to_string(i), 1, 0);
  });
  const FinderPoll poll = finder.poll();
  EXPECT_EQ(poll.health, std::nullopt);
  EXPECT_TRUE(poll.capped);
  ASSERT_EQ(poll.rows.size(), 400u);
  std::vector<std::string> first;
  for (std::size_t i = 0; i < 5; ++i) first.push_back(poll.rows[i].name);
  // The latest change comes first (`y` at 9), then the higher number of changes (`z` with 3), then
  // the name.
  EXPECT_EQ(first, (std::vector<std::string>{"y", "z", "ab", "abc", "b"}));
}

TEST(VariableFinder, RowJsonWritesNonFiniteAsNull) {
  // JSON has no infinity, so the value is written as null, just as an absent previous value is.
  const FinderRow row{"L:X", std::numeric_limits<double>::infinity(), 2.5, 3, 40};
  EXPECT_EQ(finder_row_json(row).dump(),
            R"({"name":"L:X","value":null,"previous":2.5,"changes":3,"lastChangedMs":40})");
  const FinderRow fresh{"L:Y", 1.5, std::nullopt, 0, 0};
  EXPECT_EQ(finder_row_json(fresh).dump(),
            R"({"name":"L:Y","value":1.5,"previous":null,"changes":0,"lastChangedMs":0})");
}

}  // namespace
}  // namespace tarnel
