// The streaming feed reader: what it keeps, what it skips, what makes a document unreadable.
#include "netfeed/feed_reader.h"

#include <gtest/gtest.h>

#include "feeds/feeds.h"

namespace tarnel::netfeed {
namespace {

TEST(FeedReader, KeepsCallsignsAndPlanAltitudesOfPilotsOnly) {
  const std::string doc =
      standin::feed_document({{"BAW32", "FL350"}, {"DLH4", std::nullopt}, {"ABC123", "35000"}});
  std::optional<Feed> feed = read_feed(doc);
  ASSERT_TRUE(feed);
  ASSERT_EQ(feed->pilots.size(), 3u);  // the prefile is not a pilot
  EXPECT_EQ(feed->pilots[0].callsign, "BAW32");
  EXPECT_EQ(feed->pilots[0].altitude, "FL350");
  EXPECT_EQ(feed->pilots[1].altitude, std::nullopt);
  // The altitude is kept as the text the feed gave; turning "35000" into a level is not the
  // reader's work.
  EXPECT_EQ(feed->pilots[2].altitude, "35000");
}

TEST(FeedReader, DefaultsForAbsentKeys) {
  // A document without a pilots key is still readable and gives an empty list, unlike one where
  // pilots is null or an object.
  auto feed = read_feed(R"({"general":{"version":3}})");
  ASSERT_TRUE(feed);
  EXPECT_TRUE(feed->pilots.empty());

  feed = read_feed(R"({"pilots":[{"cid":1},{"callsign":"X","flight_plan":{"route":"DCT"}}]})");
  ASSERT_TRUE(feed);
  ASSERT_EQ(feed->pilots.size(), 2u);
  EXPECT_EQ(feed->pilots[0].callsign, "");
  // No plan gives no altitude, while a plan that lacks the key gives an empty text, so callers can
  // tell the two apart.
  EXPECT_EQ(feed->pilots[0].altitude, std::nullopt);
  EXPECT_EQ(feed->pilots[1].altitude, "");  // a plan without altitude
}

TEST(FeedReader, SkipsEverythingElseWhateverItsShape) {
  auto feed = read_feed(R"( {"pilots":[{"callsign":"A","x":{"callsign":5,"altitude":[1,{}]},
      "flight_plan":{"altitude":"FL100","altitude_x":1,"y":[[["deep"]]]},"cid":1,"cid":2}],
      "controllers":[{"callsign":null}],"general":null,"general":1e999999} )");
  // 1e999999 is out of range for a double: refused by the JSON reader itself.
  EXPECT_FALSE(feed);
  // The same document with only the last value changed, which shows that the number alone caused
  // the refusal. The callsign and altitude nested under "x" have types that would be refused in a
  // pilot's own keys, yet they are skipped.
  feed = read_feed(R"( {"pilots":[{"callsign":"A","x":{"callsign":5,"altitude":[1,{}]},
      "flight_plan":{"altitude":"FL100","altitude_x":1,"y":[[["deep"]]]},"cid":1,"cid":2}],
      "controllers":[{"callsign":null}],"general":null,"general":true} )");
  ASSERT_TRUE(feed);  // keys it does not read may repeat
  ASSERT_EQ(feed->pilots.size(), 1u);
  EXPECT_EQ(feed->pilots[0].altitude, "FL100");
}

TEST(FeedReader, UnreadableDocuments) {
  // The groups are text that is not a JSON object, extra text after the end, repeats of keys the
  // reader uses, wrong types for those keys, a document cut short, and a byte that is not valid
  // UTF-8. One bad pilot makes the whole document unreadable.
  const char* docs[] = {
      "",
      "not json",
      "[]",
      "null",
      R"({"pilots":[]} x)",
      R"({"pilots":[]}{})",
      R"({"pilots":[],"pilots":[]})",
      R"({"pilots":null})",
      R"({"pilots":{}})",
      R"({"pilots":[null]})",
      R"({"pilots":["BAW32"]})",
      R"({"pilots":[{"callsign":null}]})",
      R"({"pilots":[{"callsign":32}]})",
      R"({"pilots":[{"callsign":"A","callsign":"B"}]})",
      R"({"pilots":[{"flight_plan":"FL350"}]})",
      R"({"pilots":[{"flight_plan":[]}]})",
      R"({"pilots":[{"flight_plan":null,"flight_plan":null}]})",
      R"({"pilots":[{"flight_plan":{"altitude":35000}}]})",
      R"({"pilots":[{"flight_plan":{"altitude":null}}]})",
      R"({"pilots":[{"flight_plan":{"altitude":"1","altitude":"2"}}]})",
      R"({"pilots":[{"callsign":"A")",
      "{\"pilots\":[{\"callsign\":\"\xff\"}]}",
  };
  for (const char* doc : docs) EXPECT_FALSE(read_feed(doc)) << doc;
  // Nothing may hide behind a NUL byte.
  EXPECT_FALSE(read_feed(std::string(R"({"pilots":[]})") + '\0' + "anything"));
}

TEST(FeedReader, RefusesAbsurdNestingInSkippedValues) {
  // The 10,000 brackets are balanced, so the text is well-formed JSON and only its depth can be
  // the reason for refusing it.
  std::string deep = R"({"general":)" + std::string(10'000, '[') + std::string(10'000, ']') + "}";
  EXPECT_FALSE(read_feed(deep));
}

TEST(FeedReader, FirstPilotWithTheCallsignCountsIgnoringBlanksAndCase) {
  auto feed = read_feed(
      standin::feed_document({{" abc123 ", std::nullopt}, {"ABC123", "FL350"}, {"XYZ", "FL100"}}));
  ASSERT_TRUE(feed);
  // Blanks and case are ignored on both sides: " abc123 " in the feed matches "  ABC123" with a
  // tab after it.
  const FeedPilot* p = find_pilot(*feed, "  ABC123\t");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->altitude, std::nullopt);  // the first one, even without a plan
  EXPECT_EQ(find_pilot(*feed, "xyz")->altitude, "FL100");
  // The whole callsign has to match; a leading part of one finds nothing and gives null.
  EXPECT_EQ(find_pilot(*feed, "ABC12"), nullptr);
}

}  // namespace
}  // namespace tarnel::netfeed
