#include <gtest/gtest.h>

#include <sstream>

#include "crew_core/engine/crew_error.h"
#include "crew_core/engine/null_sim.h"

namespace tarnel::crew {
namespace {

TEST(crew_errors, EveryErrorHasItsFixedMessage) {
  struct Case {
    CrewError error;
    const char* message;
  };
  const Case cases[] = {
      {Denied{DenyReason::HostOnly}, "only the host can do that"},
      {Denied{DenyReason::HolderOnly}, "only the crew member holding the controls can do that"},
      {Denied{DenyReason::ObserverCannotHold}, "an observer cannot hold the controls"},
      {Denied{DenyReason::NoPendingOffer}, "there is no pending offer to answer"},
      {Denied{DenyReason::NotInSession}, "that crew member is not in the session"},
      {Denied{DenyReason::HostSeatNotGiven},
       "the host's seat cannot be given to another crew member"},
      {Denied{DenyReason::HostSeatFixed}, "the host's own seat cannot be changed"},
      {SimError::unavailable("A:ZULU TIME"),
       "variable A:ZULU TIME is not available in the loaded aircraft"},
      {SimError::other("variable index 927 is not shared"),
       "simulator error: variable index 927 is not shared"},
      // The peer's aircraft comes first.
      {DifferentAircraft{"a", "b"}, "crew member is flying b, this session is a"},
      {SeatForbidden{}, "your seat does not allow that right now"},
      {NotHolder{}, "this station does not hold the controls"},
      {NotAnEvent{"PLANE LATITUDE"}, "PLANE LATITUDE is not an event and cannot be fired"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crew_error_message(c.error), c.message);
    // The stream operator must give the same text as crew_error_message, so both are checked for
    // each error.
    std::ostringstream sink;
    sink << c.error;
    EXPECT_EQ(sink.str(), c.message);
  }
}

TEST(crew_null_sim, AnswersUnavailableForEverything) {
  auto made = make_null_sim()(Profile{});
  ASSERT_TRUE(made.ok());
  // make_null_sim returns a factory that is called with a profile. The first star opens the result
  // and the second the pointer inside it, so made has to outlive sim.
  SimInterface& sim = **made;

  auto read = sim.read("A:ZULU TIME", "seconds");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), SimError::unavailable("A:ZULU TIME"));  // units not included
  EXPECT_EQ(sim.write("K:GEAR_SET", "bool", 1).error(), SimError::unavailable("K:GEAR_SET"));
  EXPECT_EQ(sim.execute("1 (>K:AP_MASTER)").error(), SimError::unavailable("1 (>K:AP_MASTER)"));
  EXPECT_EQ(sim.execute("").error(), SimError::unavailable(""));
  EXPECT_EQ(sim.read("", "number").error(), SimError::unavailable(""));
  // The error names the step's increase event even though the direction passed is -1.
  EXPECT_EQ(sim.send_clicks(Step{"K:INC", "K:DEC", 3, 1}, -1, 2).error(),
            SimError::unavailable("K:INC"));
  EXPECT_TRUE(sim.list().empty());
  sim.set_following(true);
  // It says that nothing is shared, so that no station claims a sync that does not happen.
  const std::optional<std::string> warning = sim.sim_warning();
  ASSERT_TRUE(warning.has_value());
  // Only the key phrase is checked, so the rest of the warning can be reworded.
  EXPECT_NE(warning->find("not shared"), std::string::npos) << *warning;
}

}  // namespace
}  // namespace tarnel::crew
