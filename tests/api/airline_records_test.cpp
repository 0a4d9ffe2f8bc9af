// Strict readers and ordered writers of the airline-data records.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "api/aircraft_ref.h"
#include "api/bids.h"
#include "api/deadhead.h"
#include "api/ice_servers.h"
#include "api/ofp_summary.h"
#include "api/pilot.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "compiled_locale.h"
#include "mapped_library.h"

namespace tarnel {
namespace {

// One record: a complete valid document, and edits of it that must be
// refused or accepted.
struct Edit {
  // Shown as the trace when the edit fails, for example "without id" or "id = -7".
  std::string name;
  std::function<void(json::Value&)> apply;
  // True when the reader must still take the edited document, false when it must throw
  // json::Error.
  bool accepted;
};

// The lambda copies the key, because the edit is applied later, when the argument is gone.
Edit remove(const std::string& key, bool accepted) {
  return {"without " + key, [key](json::Value& v) { v.erase(key); }, accepted};
}
// Replaces the key's value, or adds the key if the document lacks it, as the tables do with
// "extra". Callers pass json::parse(...) where the spelling of a number matters, such as 1e3.
Edit set(const std::string& key, json::Value value, bool accepted) {
  return {key + " = " + json::dump(value), [key, value](json::Value& v) { v[key] = value; },
          accepted};
}

// Every edit starts from a new parse of the valid text, so edits never add up and a refusal is
// down to that one change. EXPECT rather than ASSERT lets the rest of the table run after a
// failure.
template <class T>
void check_edits(const std::string& valid, const std::vector<Edit>& edits) {
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    json::Value doc = json::parse(valid);
    edit.apply(doc);
    // Through text, as the answer arrives.
    const std::string text = json::dump(doc);
    if (edit.accepted) {
      EXPECT_NO_THROW(json::parse_as<T>(text));
    } else {
      EXPECT_THROW(json::parse_as<T>(text), json::Error);
    }
  }
}

// A key given twice anywhere refuses the document.
template <class T>
void check_duplicate(const std::string& valid, const std::string& key) {
  // The key must exist in the valid document, since its own value is used for the copy.
  SCOPED_TRACE("duplicate " + key);
  json::Value doc = json::parse(valid);
  std::string text = json::dump(doc);
  ASSERT_EQ(text.front(), '{');
  // The copy is spliced in as text right after the opening brace, because a parsed object cannot
  // hold a key twice. For "name" the result starts {"name":"Ingrid","id":"p-1" and the original
  // name follows later. Both values are equal, so the repetition alone must cause the refusal.
  text.insert(1, "\"" + key + "\":" + json::dump(doc[key]) + ",");
  EXPECT_THROW(json::parse_as<T>(text), json::Error);
}

// Returns the keys in the order the object holds them, which lets the writer tests compare order
// as well as presence.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  return keys;
}

// Holds all six keys, the optional ones too, so that each removal in the table really changes the
// document.
const char* kAircraft =
    R"({"id":101,"registration":"LN-TNA","icaoType":"B738","subfleet":"737-800","locationIcao":"ENGM","selcal":"AB-CD"})";

TEST(AircraftRefReader, RequiredKeysTypesAndOptionals) {
  // Whole numbers written as 12.0 or 1e3 are refused, so an integer must also be spelled as one.
  // The range is that of a signed 64-bit integer: 9223372036854775808 is one too many, while
  // -9223372036854775808 is the lowest value and passes. Null is as good as absent for an optional
  // key but not for a required one, and unknown keys are ignored whatever they hold.
  check_edits<AircraftRef>(kAircraft,
                           {
                               remove("id", false),
                               remove("registration", false),
                               remove("icaoType", false),
                               remove("subfleet", false),
                               remove("locationIcao", true),
                               remove("selcal", true),
                               set("id", 12.0, false),
                               set("id", json::parse("1e3"), false),
                               set("id", "101", false),
                               set("id", json::parse("9223372036854775808"), false),
                               set("id", nullptr, false),
                               set("id", -7, true),
                               set("id", json::parse("-9223372036854775808"), true),
                               set("registration", nullptr, false),
                               set("subfleet", 3, false),
                               set("locationIcao", nullptr, true),
                               set("selcal", 5, false),
                               set("extra", json::parse(R"({"a":[1,{"b":null}]})"), true),
                           });
  check_duplicate<AircraftRef>(kAircraft, "registration");
  // The top level must be an object, and nothing may follow it.
  EXPECT_THROW(json::parse_as<AircraftRef>("[101]"), json::Error);
  EXPECT_THROW(json::parse_as<AircraftRef>(std::string(kAircraft) + " x"), json::Error);
}

TEST(AircraftRefWriter, WritesSixKeysInOrderWithNullsAndDropsExtras) {
  // The input lists its keys in the reverse of the written order, so the output order has to come
  // from the writer. It also leaves out locationIcao and gives selcal as null; both come out as
  // null.
  AircraftRef a = json::parse_as<AircraftRef>(
      R"({"selcal":null,"extra":1,"subfleet":"S","icaoType":"B738","registration":"R","id":-3})");
  EXPECT_EQ(
      json::dump(a.to_json()),
      R"({"id":-3,"registration":"R","icaoType":"B738","subfleet":"S","locationIcao":null,"selcal":null})");
}

const char* kPilot = R"({
  "id":"p-1","pilotId":"TNL0427","name":"Ingrid","rank":"SFO","locationIcao":"ENGM",
  "homeIcao":"ENBR","simbriefLinked":true,"hoppieStation":"TNL427","airlineIcao":"TNL",
  "charterEnabled":false,"deadheadEnabled":true,"privateFlights":true,"banner":"b",
  "bannerLink":"https://x"})";

TEST(PilotReader, RequiredKeysTypesDefaultsAndOptionals) {
  // Two kinds of key may be missing, and they treat null differently. The optional texts, such as
  // rank, accept null, while deadheadEnabled and privateFlights have a default and refuse it:
  // absent is fine, null is not. Booleans are not converted, so 1 and "true" fail.
  check_edits<Pilot>(kPilot, {
                                 remove("id", false),
                                 remove("pilotId", false),
                                 remove("name", false),
                                 remove("simbriefLinked", false),
                                 remove("hoppieStation", false),
                                 remove("airlineIcao", false),
                                 remove("charterEnabled", false),
                                 remove("rank", true),
                                 remove("locationIcao", true),
                                 remove("homeIcao", true),
                                 remove("banner", true),
                                 remove("bannerLink", true),
                                 remove("deadheadEnabled", true),
                                 remove("privateFlights", true),
                                 set("id", 42, false),
                                 set("name", nullptr, false),
                                 set("hoppieStation", nullptr, false),
                                 set("charterEnabled", nullptr, false),
                                 set("charterEnabled", "true", false),
                                 set("simbriefLinked", 1, false),
                                 set("deadheadEnabled", nullptr, false),
                                 set("privateFlights", "no", false),
                                 set("rank", nullptr, true),
                                 set("rank", 3, false),
                                 set("bannerLink", false, false),
                                 set("stats", json::parse(R"({"hours":1.5})"), true),
                             });
  check_duplicate<Pilot>(kPilot, "name");
}

TEST(PilotWriter, DefaultsAndNullsFillAllFourteenKeysInOrder) {
  json::Value doc = json::parse(kPilot);
  // Removes four optional texts and both flags with a default. locationIcao stays, to show that a
  // value which is present gets through.
  for (const char* k :
       {"rank", "homeIcao", "banner", "bannerLink", "deadheadEnabled", "privateFlights"})
    doc.erase(k);
  // An unknown key, which must not show up in the written record.
  doc["email"] = "x@example.org";
  const json::Value out = json::read<Pilot>(doc).to_json();
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{
                              "id", "pilotId", "name", "rank", "locationIcao", "homeIcao",
                              "simbriefLinked", "hoppieStation", "airlineIcao", "charterEnabled",
                              "deadheadEnabled", "privateFlights", "banner", "bannerLink"}));
  EXPECT_TRUE(out["rank"].is_null());
  EXPECT_TRUE(out["bannerLink"].is_null());
  EXPECT_EQ(out["deadheadEnabled"], false);
  EXPECT_EQ(out["privateFlights"], false);
  EXPECT_EQ(out["locationIcao"], "ENGM");
}

// The nested aircraft leaves out its two optional keys, so the valid bid also covers the short
// form of an aircraft.
const char* kBid = R"({
  "bidId":1,"flightId":2,"flightNumber":"TNL1","callsign":"TNL1A","depIcao":"ENGM",
  "arrIcao":"ENBR","altIcao":"ENZV","stdUtc":"2026-12-16T14:35:00Z","blockMinutes":55,
  "route":"DCT","level":250,
  "aircraft":{"id":1,"registration":"R","icaoType":"B738","subfleet":"S"},
  "eligibleTypes":["B738"]})";

TEST(BidItemReader, RequiredKeysTypesAndOptionals) {
  // eligibleTypes may be an empty list, but not missing, null, a bare string or a list with a
  // number in it. The aircraft may be missing or null, yet one that is present must be complete:
  // without its registration the whole bid is refused. A level may be negative but not fractional.
  check_edits<BidItem>(
      kBid, {
                remove("bidId", false),
                remove("flightId", false),
                remove("flightNumber", false),
                remove("callsign", false),
                remove("depIcao", false),
                remove("arrIcao", false),
                remove("blockMinutes", false),
                remove("eligibleTypes", false),
                remove("altIcao", true),
                remove("stdUtc", true),
                remove("route", true),
                remove("level", true),
                remove("aircraft", true),
                set("eligibleTypes", nullptr, false),
                set("eligibleTypes", "B738", false),
                set("eligibleTypes", json::parse("[1]"), false),
                set("eligibleTypes", json::Value::array(), true),
                set("blockMinutes", 90.0, false),
                set("bidId", json::parse("1e3"), false),
                set("level", -50, true),
                set("level", 2.5, false),
                set("level", nullptr, true),
                set("callsign", nullptr, false),
                set("route", nullptr, true),
                set("route", 1, false),
                set("aircraft", nullptr, true),
                set("aircraft", "LN-TNA", false),
                set("aircraft", json::parse(R"({"id":1,"icaoType":"B738","subfleet":"S"})"), false),
                set("extra", json::parse("[{},[]]"), true),
            });
  check_duplicate<BidItem>(kBid, "callsign");
  // A duplicate inside the nested aircraft counts as well.
  std::string nested = kBid;
  // 18 is the length of "registration":"R" with its quotes: 14 for the key, 1 for the colon and 3
  // for the value. Changing that text in kBid means changing the count too.
  nested.replace(nested.find(R"("registration":"R")"), 18,
                 R"("registration":"R","registration":"Q")");
  EXPECT_THROW(json::parse_as<BidItem>(nested), json::Error);
}

// No bid is dropped quietly: a single bad one between two good ones makes the whole read throw. A
// lone bid object is not taken as a list of one, nor null as an empty list.
TEST(BidItemReader, OneBadBidRefusesTheWholeList) {
  json::Value good = json::parse(kBid);
  json::Value bad = good;
  bad.erase("eligibleTypes");
  EXPECT_THROW(json::read<std::vector<BidItem>>(json::Value::array({good, bad, good})),
               json::Error);
  EXPECT_EQ(json::read<std::vector<BidItem>>(json::Value::array({good, good})).size(), 2u);
  EXPECT_THROW(json::read<std::vector<BidItem>>(good), json::Error);
  EXPECT_THROW(json::read<std::vector<BidItem>>(json::Value(nullptr)), json::Error);
}

TEST(BidItemWriter, MissingOptionalsAreWrittenAsNullInOrder) {
  json::Value doc = json::parse(kBid);
  for (const char* k : {"altIcao", "stdUtc", "route", "level", "aircraft"}) doc.erase(k);
  // Erased with the others and then set again, so the output shows one optional with a value among
  // those written as null.
  doc["level"] = -50;
  const json::Value out = json::read<BidItem>(doc).to_json();
  EXPECT_EQ(json::dump(out),
            R"({"bidId":1,"flightId":2,"flightNumber":"TNL1","callsign":"TNL1A","depIcao":"ENGM",)"
            R"("arrIcao":"ENBR","altIcao":null,"stdUtc":null,"blockMinutes":55,"route":null,)"
            R"("level":-50,"aircraft":null,"eligibleTypes":["B738"]})");
}

// The weights agree with each other: 58210 + 5234 - 200 = 63244, which is towKg. The reader does
// not check this, as taxiFuelKg may be removed without a refusal. The times are plain letters, so
// they are not checked as dates either.
const char* kOfp = R"({
  "id":"ofp-1","callsign":"TNL417","flightNumber":"TNL417","depIcao":"ENGM","arrIcao":"ENBR",
  "altIcao":"ENZV","aircraftIcao":"B738","registration":"LN-TNA","route":"DCT",
  "cruiseLevel":25000,"blockFuelKg":5234,"tripFuelKg":2870,"taxiFuelKg":200,"zfwKg":58210,
  "towKg":63244,"paxCount":162,"cargoKg":1840,"schedOut":"a","schedIn":"b","generatedAt":"c"})";

TEST(OfpSummaryReader, RequiredKeysTypesDefaultAndOptionals) {
  // taxiFuelKg may be missing but not null, since it has a default instead of being optional.
  // 5234.0 is refused like 5234.5, because any decimal point rules out an integer.
  std::vector<Edit> edits = {
      remove("altIcao", true),           remove("registration", true),
      remove("taxiFuelKg", true),        set("taxiFuelKg", nullptr, false),
      set("route", nullptr, false),      set("id", 12, false),
      set("blockFuelKg", 5234.5, false), set("blockFuelKg", 5234.0, false),
      set("cargoKg", -5, true),          set("altIcao", nullptr, true),
      set("registration", 1, false),     set("navlog", json::parse(R"([{"ident":"X"}])"), true),
  };
  // The seventeen required keys. With the three that may be missing, they make up all twenty keys
  // of the record.
  for (const char* k : {"id", "callsign", "flightNumber", "depIcao", "arrIcao", "aircraftIcao",
                        "route", "cruiseLevel", "blockFuelKg", "tripFuelKg", "zfwKg", "towKg",
                        "paxCount", "cargoKg", "schedOut", "schedIn", "generatedAt"})
    edits.push_back(remove(k, false));
  check_edits<OfpSummary>(kOfp, edits);
  check_duplicate<OfpSummary>(kOfp, "zfwKg");
}

TEST(OfpSummaryWriter, MissingTaxiFuelIsZeroAndOptionalsNull) {
  json::Value doc = json::parse(kOfp);
  doc.erase("taxiFuelKg");
  doc.erase("altIcao");
  doc.erase("registration");
  const json::Value out = json::read<OfpSummary>(doc).to_json();
  // A missing taxi fuel is written as the number 0, so a consumer cannot tell it from a reported
  // zero. The two missing texts stay visible as null.
  EXPECT_EQ(out["taxiFuelKg"], 0);
  EXPECT_TRUE(out["altIcao"].is_null());
  EXPECT_TRUE(out["registration"].is_null());
  EXPECT_EQ(keys_of(out),
            (std::vector<std::string>{"id",         "callsign",    "flightNumber", "depIcao",
                                      "arrIcao",    "altIcao",     "aircraftIcao", "registration",
                                      "route",      "cruiseLevel", "blockFuelKg",  "tripFuelKg",
                                      "taxiFuelKg", "zfwKg",       "towKg",        "paxCount",
                                      "cargoKg",    "schedOut",    "schedIn",      "generatedAt"}));
}

const char* kDeadhead =
    R"({"locationIcao":"ENBR","aircraft":{"id":1,"registration":"R","icaoType":"B738","subfleet":"S"}})";

TEST(DeadheadResultReader, LocationRequiredAircraftOptional) {
  // An empty array does not count as "no aircraft"; only a missing key or null does. An aircraft
  // that is present must pass the full aircraft reader, and an unknown key such as costCents is
  // let through.
  check_edits<DeadheadResult>(
      kDeadhead,
      {
          remove("locationIcao", false),
          set("locationIcao", nullptr, false),
          set("locationIcao", 1, false),
          remove("aircraft", true),
          set("aircraft", nullptr, true),
          set("aircraft", json::parse(R"({"id":1,"icaoType":"B738","subfleet":"S"})"), false),
          set("aircraft", json::Value::array(), false),
          set("costCents", -85000, true),
      });
  check_duplicate<DeadheadResult>(kDeadhead, "locationIcao");
  EXPECT_EQ(json::dump(json::parse_as<DeadheadResult>(R"({"locationIcao":"ENBR"})").to_json()),
            R"({"locationIcao":"ENBR","aircraft":null})");
}

// One entry without credentials and one with them, so both forms are read in the same list.
const char* kIce =
    R"({"iceServers":[{"urls":["stun:s"]},{"urls":["turn:t"],"username":"u","credential":"c"}],"ttlSecs":60})";

TEST(CrewIceServersReader, ListsTtlAndEntries) {
  // ttlSecs is checked for its type and its 64-bit range, not for sense: -1 passes while 1e2,
  // though equal to 100, does not. Each entry needs urls as a list. The list may be empty, but a
  // bare string is not wrapped into one.
  check_edits<CrewIceServers>(
      kIce, {
                remove("iceServers", false),
                remove("ttlSecs", false),
                set("ttlSecs", 60.5, false),
                set("ttlSecs", json::parse("1e2"), false),
                set("ttlSecs", -1, true),
                set("ttlSecs", json::parse("9223372036854775808"), false),
                set("iceServers", nullptr, false),
                set("iceServers", json::Value::array(), true),
                set("iceServers", json::parse(R"([{"urls":"stun:s"}])"), false),
                set("iceServers", json::parse(R"([{"username":"u"}])"), false),
                set("iceServers", json::parse(R"([{"urls":null}])"), false),
                set("iceServers", json::parse(R"([{"urls":[]}])"), true),
                set("iceServers", json::parse(R"([{"urls":["a"],"credential":7}])"), false),
                set("iceServers", json::parse(R"([{"urls":["a"],"username":null,"x":{}}])"), true),
            });
  check_duplicate<CrewIceServers>(kIce, "ttlSecs");
  CrewIceServers s = json::parse_as<CrewIceServers>(kIce);
  ASSERT_EQ(s.ice_servers.size(), 2u);
  EXPECT_EQ(s.ice_servers[0].urls, std::vector<std::string>{"stun:s"});
  EXPECT_FALSE(s.ice_servers[0].username);
  EXPECT_FALSE(s.ice_servers[0].credential);
  // Comparing an optional with a text is false when the optional is empty, so this checks presence
  // and value together.
  EXPECT_EQ(s.ice_servers[1].credential, "c");
  EXPECT_EQ(json::parse_as<CrewIceServers>(R"({"iceServers":[],"ttlSecs":0})").ice_servers.size(),
            0u);
}

// A slash in the id would start a new segment, so it becomes %2F, and a space becomes a plus. An
// id of ".." is escaped although dots are otherwise left alone, as in the last case, because a
// bare ".." means the parent segment and would change the path.
TEST(CrewIceServers, SessionIdStaysOnePathSegment) {
  EXPECT_EQ(crew_ice_servers_path("ab 12/x"), "/crew/sessions/ab+12%2Fx/ice");
  EXPECT_EQ(crew_ice_servers_path(".."), "/crew/sessions/%2E%2E/ice");
  EXPECT_EQ(crew_ice_servers_path("s-1_A.b*"), "/crew/sessions/s-1_A.b*/ice");
}

// Only the ends are trimmed, and white space goes beyond ASCII: U+0085, U+00A0, U+2003, U+2028 and
// U+3000 all go. Upper-casing may lengthen the text, as the sharp s turns into SS, so it cannot be
// done character by character in place. Text made only of white space becomes empty.
TEST(DeadheadCodes, TrimUnicodeWhiteSpaceAndUpperCase) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  lfpg ", "LFPG"},
      {"\t\n enbr\r\n", "ENBR"},
      {"\u00a0\u2003k jfk\u3000", "K JFK"},  // inner space kept
      {"\u0085egll\u2028", "EGLL"},
      {"stra\u00dfe", "STRASSE"},
      {"\u00e9gal", "\u00c9GAL"},
      {"", ""},
      {" \u00a0 ", ""},
      {"b738", "B738"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_deadhead_code(c.in), c.out) << c.in;
}

TEST(DeadheadCodes, SameInATurkishLocale) {
  // Locale-sensitive upper-casing would give a dotted capital I.
  test::CompiledLocale turkish({"tr_TR.UTF-8", "tr_TR.utf8"}, "tr_TR");
  // A machine without the locale and without the means to build it skips the test, since the
  // checks below would prove nothing there.
  if (!turkish.active()) GTEST_SKIP() << "no tr_TR locale and localedef could not make one";
  // Under Turkish rules the small i in "lira" would come out as U+0130, and the code would no
  // longer match its ASCII form.
  EXPECT_EQ(normalize_deadhead_code("lira"), "LIRA");
  EXPECT_EQ(normalize_deadhead_code(" istanbul "), "ISTANBUL");
}

TEST(DeadheadCodesDeathTest, IcuIsLoadedByTheFirstCodeNotWithTheProgram) {
  // The threadsafe style starts the test program anew for the child. A plain fork would inherit
  // the libraries that earlier tests had already loaded, and the first check below would fail.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto icu_mapped = [] { return test::library_is_mapped("libicuuc"); };
  // In a fresh process of its own, so no earlier test has loaded it.
  EXPECT_EXIT(
      {
        if (icu_mapped()) std::exit(2);
        if (normalize_deadhead_code(" lfpg ") != "LFPG") std::exit(3);
        std::exit(icu_mapped() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// Both codes go through the same trimming and upper-casing. A type of three spaces is therefore
// empty by the time it is judged, and an empty type is sent as null. The key is written even then,
// so the body always has both.
TEST(DeadheadRequest, AbsentEmptyOrBlankTypeIsNull) {
  struct Case {
    std::optional<std::string> type;
    std::string body;
  };
  const Case cases[] = {
      {std::nullopt, R"({"toIcao":"ENBR","icaoType":null})"},
      {"", R"({"toIcao":"ENBR","icaoType":null})"},
      {"   ", R"({"toIcao":"ENBR","icaoType":null})"},
      {" a20n ", R"({"toIcao":"ENBR","icaoType":"A20N"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::dump(make_deadhead_request(" enbr ", c.type).to_json()), c.body);
  }
}

}  // namespace
}  // namespace tarnel
