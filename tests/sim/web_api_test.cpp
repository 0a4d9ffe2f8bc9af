/*
 * Checks the X-Plane web API helpers as plain functions from text to values, with no server
 * involved. The tests follow the path of a connection: the fixed dataref table, the capabilities
 * answer, the status sentences, the name lookup, the subscription text and the update messages.
 * Lookup yields a map from names to ids, build_subscription turns that into the request plus a map
 * from ids to table keys, and handle_ws_text uses such a map to store values by key. Many tests
 * are tables of cases that print the input text when one fails.
 */
#include "sim/xplane/web_api.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "sim/xplane/xplane_error.h"

namespace tarnel {
namespace {

TEST(DatarefTable, KeysFollowTheSampleFieldOrder) {
  std::set<int> keys;
  int required = 0;
  for (std::size_t pos = 0; pos < DATAREFS.size(); ++pos) {
    const auto& spec = DATAREFS[pos];
    keys.insert(spec.key);
    required += spec.required;
    // Positions 3, 4 and 5 hold keys 5, 3 and 4; elsewhere key and position agree. So
    // dataref_by_key(5) must find DATAREFS[3], and indexing the table directly with a key would
    // pick the wrong entry.
    const int expected_key = pos == 3 ? 5 : pos == 4 ? 3 : pos == 5 ? 4 : static_cast<int>(pos);
    EXPECT_EQ(spec.key, expected_key) << spec.name;
    // Comparing addresses demands the table's own entry, not an equal copy.
    EXPECT_EQ(&dataref_by_key(spec.key), &spec);
  }
  // The set drops repeats, so a key used twice would make this count fall short.
  EXPECT_EQ(keys.size(), 42u);
  EXPECT_EQ(required, 12);
  // Entry 15 is the engine running array; its eight indices, 0 to 7, appear in the subscription
  // text tested below.
  EXPECT_EQ(DATAREFS[15].indices.size(), 8u);
  EXPECT_EQ(DATAREFS[28].indices.size(), 10u);
}

// The version match is exact: "V2" and "v2 " do not count as v2. A readable answer without v2
// falls back to v1, even when its list is empty.
TEST(Capabilities, VersionChoice) {
  struct Case {
    const char* body;
    std::optional<std::string> api;  // none: unreadable
    // None beside a readable api means the "x-plane" part was absent or null. If that part is an
    // object, it must hold a version string, or the whole answer is unreadable.
    std::optional<std::string> xplane;
  };
  const std::vector<Case> cases{
      {R"({"api":{"versions":["v1","v2"]},"x-plane":{"version":"12.1.4"}})", "v2", "12.1.4"},
      {R"({"api":{"versions":["v1"]},"x-plane":{"version":"12.1.1"}})", "v1", "12.1.1"},
      {R"({"api":{"versions":["V2"]}})", "v1", std::nullopt},
      {R"({"api":{"versions":["v2 "]}})", "v1", std::nullopt},
      {R"({"api":{"versions":[]},"x-plane":null})", "v1", std::nullopt},
      {R"({"api":{"versions":["v3","v2"],"extra":1},"x-plane":{"version":"12.4.0","b":2}})", "v2",
       "12.4.0"},
      {R"({})", std::nullopt, std::nullopt},
      {R"({"api":{"versions":["v2"]}} x)", std::nullopt, std::nullopt},
      {R"({"api":{"versions":["v2"]},"api":{"versions":["v1"]}})", std::nullopt, std::nullopt},
      {R"({"api":{"versions":"v2"}})", std::nullopt, std::nullopt},
      {R"({"api":{"versions":[2]}})", std::nullopt, std::nullopt},
      {R"({"api":{"versions":["v2"]},"x-plane":{}})", std::nullopt, std::nullopt},
      {R"({"api":{"versions":["v2"]},"x-plane":{"version":12}})", std::nullopt, std::nullopt},
      {R"(<html>not found</html>)", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto caps = read_capabilities(c.body);
    // This has to be an ASSERT: the lines below dereference both optionals, which is undefined if
    // only one holds a value.
    ASSERT_EQ(caps.has_value(), c.api.has_value()) << c.body;
    if (!caps) continue;
    EXPECT_EQ(caps->api_version, *c.api) << c.body;
    EXPECT_EQ(caps->xplane_version, c.xplane) << c.body;
  }
  EXPECT_EQ(connected_message(std::string("12.1.4")), "Connected to X-Plane 12.1.4");
  EXPECT_EQ(connected_message(std::nullopt), "Connected to X-Plane");
}

TEST(StatusMessage, OneSentencePerOutcome) {
  EXPECT_EQ(xplane_status_message(std::nullopt),
            (SimLink{"X-Plane is not running. Checking again every 5 seconds.", Simulator::Xplane,
                     LinkState::Waiting}));
  EXPECT_EQ(xplane_status_message(XplaneError::not_running()), xplane_status_message(std::nullopt));
  // Free text equal to the not running sentence must give the same whole SimLink, including the
  // Waiting state, not just the same message.
  EXPECT_EQ(xplane_status_message(XplaneError::other(std::string(kXplaneNotRunning))),
            xplane_status_message(std::nullopt));
  EXPECT_EQ(xplane_status_message(XplaneError::blocked()).state, LinkState::Blocked);
  EXPECT_EQ(
      xplane_status_message(XplaneError::blocked()).message,
      "X-Plane is blocking connections. In X-Plane, open Settings, then Network, and turn off "
      "Disable Incoming Traffic.");
  EXPECT_EQ(xplane_status_message(XplaneError::too_old()),
            (SimLink{"Tarnel DIDAD needs X-Plane 12.1.1 or later. Update X-Plane to connect.",
                     Simulator::Xplane, LinkState::Unavailable}));
  EXPECT_EQ(xplane_status_message(XplaneError::other("Odd")).message, "Odd");
}

TEST(Lookup, QueryListsNamesInOrderThenFields) {
  std::vector<std::string_view> names;
  for (const auto& spec : DATAREFS) names.push_back(spec.name);
  const std::string target = lookup_target("v2", names);
  // Brackets, slashes and the comma in the fields list are percent-encoded, so "filter[name]="
  // becomes "filter%5Bname%5D=". The names keep the order in which they were passed.
  EXPECT_TRUE(target.starts_with(
      "/api/v2/datarefs?filter%5Bname%5D=sim%2Fflightmodel%2Fposition%2Flatitude&filter%5Bname%5D="
      "sim%2Fflightmodel%2Fposition%2Flongitude&"));
  EXPECT_TRUE(
      target.ends_with("&filter%5Bname%5D=sim%2Faircraft%2Fview%2Facf_ui_name&fields=id%2Cname"));
  std::size_t count = 0;
  // Each search restarts one character past the last hit, so the loop moves on and counts one
  // filter per name.
  for (std::size_t at = target.find("filter%5Bname%5D="); at != std::string::npos;
       at = target.find("filter%5Bname%5D=", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 42u);
  const std::string_view one[] = {"CL650/shared_ckpt/is_active"};
  EXPECT_EQ(lookup_target("v1", one),
            "/api/v1/datarefs?filter%5Bname%5D=CL650%2Fshared_ckpt%2Fis_active&fields=id%2Cname");
}

TEST(Lookup, ReadsTheAnswerStrictly) {
  // 40003472032 is above 4294967295, so an id needs more than 32 bits. Extra fields such as
  // "value_type" are ignored.
  const auto ids =
      read_dataref_list(R"({"data":[{"id":40003472032,"name":"a","value_type":"float"},)"
                        R"({"id":7,"name":"b"},{"id":9,"name":"a"}]})");
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (DatarefIds{{"a", 9}, {"b", 7}}));  // the later id wins
  // An empty list is a valid answer holding no ids, unlike the bad texts below, which give no
  // result at all.
  EXPECT_EQ(read_dataref_list(R"({"data":[]})"), DatarefIds{});
  // One bad entry refuses the whole answer. Two entries may share a name, as above, but one entry
  // may not repeat its "id" field.
  for (const char* bad : {"{}", "not json", R"({"data":{}})", R"({"data":[{"id":-1,"name":"a"}]})",
                          R"({"data":[{"id":1.5,"name":"a"}]})", R"({"data":[{"name":"a"}]})",
                          R"({"data":[{"id":1,"name":"a","id":2}]})", R"({"data":[]}{})"}) {
    EXPECT_FALSE(read_dataref_list(bad)) << bad;
  }
}

TEST(Lookup, RequiredCheck) {
  DatarefIds all;
  for (std::size_t i = 0; i < DATAREFS.size(); ++i) all[std::string(DATAREFS[i].name)] = 100 + i;
  EXPECT_EQ(first_missing_required(all), nullptr);
  DatarefIds only_required;
  // The check asks only whether a name is present, so optional datarefs may be absent and the ids
  // may all be equal.
  for (const auto& spec : DATAREFS) {
    if (spec.required) only_required[std::string(spec.name)] = 1;
  }
  EXPECT_EQ(first_missing_required(only_required), nullptr);
  all.erase("sim/flightmodel/position/latitude");
  // Stops here on null, because the next line reads the key through this pointer.
  ASSERT_NE(first_missing_required(all), nullptr);
  EXPECT_EQ(first_missing_required(all)->key, 0);
  EXPECT_NE(first_missing_required({}), nullptr);
}

TEST(Subscription, ExactText) {
  const DatarefIds two{{"sim/flightmodel/position/latitude", 812},
                       {"sim/flightmodel/engine/ENGN_running", 907}};
  const Subscription sub = build_subscription(two);
  // Array datarefs carry an "index" list; single values send the id alone.
  EXPECT_EQ(sub.text, R"({"params":{"datarefs":[{"id":812},{"id":907,"index":[0,1,2,3,4,5,6,7]}]},)"
                      R"("req_id":1,"type":"dataref_subscribe_values"})");
  // The reverse map for incoming updates: id 812 leads to key 0 and id 907 to key 15.
  EXPECT_EQ(sub.ids_to_keys, (IdsToKeys{{812, 0}, {907, 15}}));

  // Table order, not id order; entries without an id are left out.
  const DatarefIds three{{"sim/flightmodel2/misc/door_open_ratio", 1},
                         {"sim/flightmodel/misc/h_ind", 40003472032},
                         {"sim/flightmodel/position/y_agl", 3}};
  EXPECT_EQ(
      build_subscription(three).text,
      R"({"params":{"datarefs":[{"id":3},{"id":40003472032},)"
      R"({"id":1,"index":[0,1,2,3,4,5,6,7,8,9]}]},"req_id":1,"type":"dataref_subscribe_values"})");
  // With no ids the text is still a complete request with an empty list.
  EXPECT_EQ(build_subscription({}).text,
            R"({"params":{"datarefs":[]},"req_id":1,"type":"dataref_subscribe_values"})");
}

TEST(Updates, KeysAreTrimmedDecimalIds) {
  // Whitespace is trimmed first, including the UTF-8 no-break space, then one plus sign may
  // precede the digits. 18446744073709551615 is the largest 64-bit value; one more is refused
  // instead of wrapping to 0. The last literal is split because "\xA0" followed directly by "12"
  // would be read as one longer hex escape.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases{
      {"12", 12},
      {" 12 ", 12},
      {"+12", 12},
      {"\t+12\n", 12},
      {"-12", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++12", std::nullopt},
      {"1 2", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"0x10", std::nullopt},
      {"\xC2\xA0"
       "12",
       12}};
  for (const auto& [key, id] : cases) EXPECT_EQ(parse_update_key(key), id) << key;
}

TEST(Updates, MergeOnlySubscribedIds) {
  const IdsToKeys ids{{12, dref::kLat}, {13, dref::kEngRunning}, {14, dref::kAcfIcao}};
  DatarefValues values;
  // " 12 " trims to 12 and sets the latitude. 99 is not subscribed, and "-12" and "12a" are not
  // ids, so those three are skipped without spoiling the rest.
  EXPECT_EQ(handle_ws_text(R"({"type":"dataref_update_values","data":{" 12 ":47.5,)"
                           R"("13":[1,0],"14":"QjczOA==","99":5,"-12":1,"12a":2}})",
                           ids, values),
            WsTextKind::Update);
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(*values.get(dref::kLat), 47.5);
  EXPECT_EQ(*values.get(dref::kEngRunning), nlohmann::json::array({1, 0}));
  // The text is held exactly as sent; nothing is decoded at this stage.
  EXPECT_EQ(*values.get(dref::kAcfIcao), "QjczOA==");

  // "+12" replaces the value held before; other keys stay.
  handle_ws_text(R"({"type":"dataref_update_values","data":{"+12":48}})", ids, values);
  EXPECT_EQ(*values.get(dref::kLat), 48);
  EXPECT_EQ(values.size(), 3u);

  struct Case {
    const char* text;
    WsTextKind kind;
  };
  // The kind depends on "type" alone: an update with missing or non-object data is still an Update
  // that stores nothing.
  for (const Case& c : std::vector<Case>{
           {R"({"type":"dataref_update_values"})", WsTextKind::Update},
           {R"({"type":"dataref_update_values","data":[1]})", WsTextKind::Update},
           {R"({"type":"result","req_id":1,"success":false,"error_code":"x"})",
            WsTextKind::Ignored},
           {R"({"type":"command_update_is_active","data":{"12":true}})", WsTextKind::Ignored},
           {R"({"type":1,"data":{"12":1}})", WsTextKind::Ignored},
           {R"({"data":{"12":1}})", WsTextKind::Ignored},
           {R"(not json)", WsTextKind::Ignored},
           {R"([1,2])", WsTextKind::Ignored}}) {
    EXPECT_EQ(handle_ws_text(c.text, ids, values), c.kind) << c.text;
  }
  // The cases share one store, and several carry a value for id 12 under a wrong or missing type.
  // Had one been applied, 48 would be gone.
  EXPECT_EQ(*values.get(dref::kLat), 48);
}

// Values cannot be stored as they are read, since a later "type", a second "data" or a syntax
// error may still cancel them.
TEST(Updates, MessageShapesReadInOnePass) {
  const IdsToKeys ids{{12, dref::kLat}, {13, dref::kEngRunning}, {14, dref::kAcfIcao}};
  struct Case {
    const char* text;
    WsTextKind kind;
    std::optional<nlohmann::json> lat, running;  // none: not set
  };
  // A repeated "data" replaces the earlier one instead of merging with it: after {"12":3} and then
  // {"13":[0]}, only the engine value is set.
  const std::vector<Case> cases{
      // "type" may follow "data"; values keep their whole shape.
      {R"({"data":{"12":1.5,"13":[[1,2],{"a":[3]},null,"x"]},"type":"dataref_update_values"})",
       WsTextKind::Update, 1.5, nlohmann::json::parse(R"([[1,2],{"a":[3]},null,"x"])")},
      // Unknown ids with nested values are skipped whole.
      {R"({"type":"dataref_update_values","data":{"99":{"12":5,"b":[1,{"12":6}]},"12":2}})",
       WsTextKind::Update, 2, std::nullopt},
      // The last "data" and the last "type" count, as in a parsed document.
      {R"({"type":"dataref_update_values","data":{"12":3},"data":{"13":[0]}})", WsTextKind::Update,
       std::nullopt, nlohmann::json::array({0})},
      {R"({"type":"dataref_update_values","data":{"12":3},"type":"result"})", WsTextKind::Ignored,
       std::nullopt, std::nullopt},
      {R"({"type":"result","data":{"12":3},"type":"dataref_update_values"})", WsTextKind::Update, 3,
       std::nullopt},
      // Other keys, whatever they hold, change nothing.
      {R"({"extra":{"data":{"12":9}},"type":"dataref_update_values","list":[{"12":8}]})",
       WsTextKind::Update, std::nullopt, std::nullopt},
      // A message that does not parse to its end changes nothing.
      {R"({"type":"dataref_update_values","data":{"12":4,"13":[1})", WsTextKind::Ignored,
       std::nullopt, std::nullopt},
      {R"({"type":"dataref_update_values","data":{"12":4}} trailing)", WsTextKind::Ignored,
       std::nullopt, std::nullopt},
      {R"([{"type":"dataref_update_values","data":{"12":4}}])", WsTextKind::Ignored, std::nullopt,
       std::nullopt},
      {R"({"type":["dataref_update_values"],"data":{"12":4}})", WsTextKind::Ignored, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh store for each case, so that a value left by an earlier one cannot pass for a
    // result.
    DatarefValues values;
    EXPECT_EQ(handle_ws_text(c.text, ids, values), c.kind) << c.text;
    const auto* lat = values.get(dref::kLat);
    const auto* running = values.get(dref::kEngRunning);
    // A null pointer means the key was not set; it becomes an empty optional to compare with the
    // table.
    EXPECT_EQ(lat ? std::optional(*lat) : std::nullopt, c.lat) << c.text;
    EXPECT_EQ(running ? std::optional(*running) : std::nullopt, c.running) << c.text;
  }
  // A NUL byte ends nothing early: the message is refused whole.
  for (const std::string& text :
       {std::string(R"({"type":"dataref_update_values","data":{"12":4}})") + '\0' + "junk",
        std::string(R"({"type":"dataref_update_values","data":{"12":4}})") + '\0',
        std::string(R"({"type":"dataref_update_values","data":{"12":4)") + '\0' + "}}"}) {
    // These texts are std::string because a C string would end at the NUL and hide what follows.
    // Even a complete message with a single NUL after it is refused.
    DatarefValues values;
    EXPECT_EQ(handle_ws_text(text, ids, values), WsTextKind::Ignored);
    EXPECT_EQ(values.get(dref::kLat), nullptr);
  }
}

}  // namespace
}  // namespace tarnel
