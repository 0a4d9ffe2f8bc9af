// The airline-data command bodies against the stand-in airline, signed in
// through the real token handling with an in-memory keychain.
#include "api/airline_data_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "airline/airline.h"
#include "airline/airline_data_routes.h"
#include "api/ice_servers.h"
#include "auth/auth_state.h"
#include "auth/keychain.h"
#include "base/clock_manual.h"
#include "base/json.h"
#include "kit/test_client.h"

namespace tarnel {
namespace {

using standin::Reply;
using standin::Request;

// Expected when an answer arrives with a success status but its body is not what the command
// needs.
const std::string kUnexpected = "Unexpected response from Tarnel Airlines.";
const std::string kNetwork =
    "Could not reach Tarnel Airlines. Check your connection and try again.";

// Stands in for the system keychain. A missing account is a successful read of nothing rather than
// an error, which lets the fixture's hook dereference the result and then ask has_value. The mutex
// lets the auth code use it from more than one thread.
class MemoryKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>, std::string> read(const std::string& account) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(account);
    return it == items_.end() ? std::nullopt : std::optional(it->second);
  }
  Result<void, std::string> write(const std::string& account, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    items_[account] = secret;
    return {};
  }
  Result<void, std::string> remove(const std::string& account) override {
    std::lock_guard lock(mutex_);
    items_.erase(account);
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

// A file that cannot be opened reads as an empty string. The comparison then fails, since the text
// compared with it ends in at least a newline.
std::string read_golden(const std::string& name) {
  std::ifstream in(std::string(TARNEL_API_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares with the golden file, keys in order. A golden file changes only by hand: a run
// asked to rewrite them from the code's own answers (TARNEL_UPDATE_GOLDEN) fails instead,
// so no change of an answer can pass by being copied into its own expectation.
void expect_golden(const AirlineAnswer& answer, const std::string& name) {
  SCOPED_TRACE(name);
  // A fatal failure leaves this helper only; the calling test goes on to its next golden file.
  ASSERT_TRUE(answer.ok) << json::dump(answer.value);
  const std::string text = json::dump(answer.value, 2) + "\n";
  // The failure recorded here is not fatal, so the comparison below still runs and shows the
  // difference.
  if (const char* update = std::getenv("TARNEL_UPDATE_GOLDEN"); update && *update != '\0') {
    ADD_FAILURE() << "golden files are not rewritten by a test run; edit " << name
                  << " by hand if this answer is right:\n"
                  << text;
  }
  EXPECT_EQ(text, read_golden(name));
}

class AirlineDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    routes = standin::add_airline_data_routes(airline);
    airline.start();
    connect(airline.base_url());
    // Has to follow connect, which creates the auth object that names the keychain account.
    sign_in();
  }

  // Builds the whole client side anew for one address. Tests call it again to point the commands
  // at a stopped server; keychain and clock carry over, while the access state of the old auth
  // object is left behind.
  void connect(const std::string& base_url) {
    http = *HttpClient::create();
    auth = std::make_shared<AuthState>(base_url, *http, keychain, clock);
    api = std::make_shared<ApiClient>(base_url, *http, auth);
    // The hooks read the fixture's members when they are called, so a test can change
    // `flight_active` after the commands exist.
    commands.emplace(
        api, *http, base_url,
        AirlineDataHooks{
            .flight_active = [this] { return flight_active; },
            .refresh_token_stored =
                [this] { return keychain->read(auth->keychain_account())->has_value(); },
            .emit_event =
                [this](const std::string& name, const json::Value& payload) {
                  std::lock_guard lock(mutex);
                  events.emplace_back(name, payload);
                },
            .start_status_check =
                [this] {
                  std::lock_guard lock(mutex);
                  ++status_checks;
                },
        });
  }
  void sign_in() { keychain->write(auth->keychain_account(), airline.issue_refresh_token()); }
  // Removes the refresh token only. An access token that auth already holds stays, so a test that
  // has made signed-in calls must drop that as well.
  void sign_out() { keychain->remove(auth->keychain_account()); }

  // Requests that reached the server under this path (API root or not).
  std::vector<Request> requests_to(const std::string& path) {
    std::vector<Request> out;
    for (const Request& r : airline.server().requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // An unexpected success is reported with its value and gives an empty string, so the caller's
  // comparison fails too instead of reading a sentence that is not there.
  std::string sentence(const AirlineAnswer& a) {
    EXPECT_FALSE(a.ok) << json::dump(a.value);
    return a.ok ? std::string() : a.sentence();
  }

  // Declared first and so destroyed last: the server outlives the clients and commands below that
  // talk to it.
  standin::StandinAirline airline;
  standin::AirlineDataRoutes routes;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Empty until connect fills it, as is `commands`.
  std::optional<HttpClient> http;
  std::shared_ptr<AuthState> auth;
  std::shared_ptr<ApiClient> api;
  std::optional<AirlineDataCommands> commands;

  std::mutex mutex;
  bool flight_active = false;
  int status_checks = 0;
  std::vector<std::pair<std::string, json::Value>> events;
};

TEST_F(AirlineDataTest, CommandsAnswerTheFixturesAsGoldenJson) {
  expect_golden(commands->get_pilot(), "get_pilot.json");
  expect_golden(commands->get_fleet(std::nullopt), "get_fleet.json");
  expect_golden(commands->get_fleet("B738"), "get_fleet_b738.json");
  expect_golden(commands->get_bids(), "get_bids.json");
  expect_golden(commands->get_latest_ofp(), "get_latest_ofp.json");
  expect_golden(commands->get_live_map(true), "get_live_map_all.json");
  expect_golden(commands->get_live_map(std::nullopt), "get_live_map.json");
  expect_golden(commands->get_finance(), "get_finance.json");
  // Lower case, plain blanks and a no-break space are part of the input, so this also passes
  // through the normalising of codes.
  expect_golden(commands->deadhead(" enbr ", " dh8d\u00a0"), "deadhead.json");
  // Successful commands must not set off the session event or the status check.
  EXPECT_EQ(status_checks, 0);
  EXPECT_TRUE(events.empty());
}

TEST_F(AirlineDataTest, DocumentsArePassedOnUnchanged) {
  // Key order, nulls, fractions and nesting survive the trip.
  const std::string doc =
      R"({"z":1,"a":[null,1.5,-0.25,{"y":"\u00e9","b":true}],"m":{"k":null},"n":12345678901234})";
  routes.finance.set_reply(Reply::json(200, doc));
  routes.livemap.set_reply(Reply::json(200, doc));
  // Both sides go through the same dump, so a difference can come only from what the command did
  // to the document.
  EXPECT_EQ(json::dump(commands->get_finance().value), json::dump(json::parse(doc)));
  EXPECT_EQ(json::dump(commands->get_live_map(true).value), json::dump(json::parse(doc)));
  // Finance has no required shape: even null and a bare number are successes, unlike the bids and
  // flight plan answers, where null is refused.
  for (const char* body : {"null", "[]", "\"text\"", "0"}) {
    routes.finance.set_reply(Reply::json(200, body));
    AirlineAnswer a = commands->get_finance();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(json::dump(a.value), body);
  }
}

TEST_F(AirlineDataTest, FailuresAnswerTheirSentences) {
  // One failure: the reply to queue on a route, the command to call, and the sentence it must
  // give. `what` names the case in a failure message.
  struct Case {
    std::string what;
    standin::Route route;
    Reply reply;
    std::function<AirlineAnswer()> call;
    std::string sentence;
  };
  auto pilot = [this] { return commands->get_pilot(); };
  auto fleet = [this] { return commands->get_fleet(std::nullopt); };
  auto bids = [this] { return commands->get_bids(); };
  auto ofp = [this] { return commands->get_latest_ofp(); };
  auto finance = [this] { return commands->get_finance(); };
  auto deadhead = [this] { return commands->deadhead("ENBR", std::nullopt); };
  // A complete bid; the cases below break it in one way at a time, so the refusal can be traced to
  // that change.
  const std::string bid = R"({"bidId":1,"flightId":2,"flightNumber":"F","callsign":"C",)"
                          R"("depIcao":"A","arrIcao":"B","blockMinutes":5,"eligibleTypes":[]})";
  std::string bid_without_types = bid;
  // The erased text is 19 characters long, leading comma included, so the remainder is still valid
  // JSON and fails for the missing field rather than for its syntax.
  bid_without_types.erase(bid_without_types.find(R"(,"eligibleTypes":[])"), 19);
  // Three rules run through the table. A wrong shape under status 200 gives the unexpected
  // sentence, even for an id written 12.0 or a callsign key that occurs twice. A refusal's own
  // error text is shown when the body has one, so the 404 for bids reads "No bids yet." with it
  // and "Not found." without. The server errors, sent here as HTML, give the trouble sentence and
  // none of the page's text.
  const Case cases[] = {
      {"pilot without hoppieStation", routes.me,
       Reply::json(200, R"({"id":"1","pilotId":"P","name":"N","simbriefLinked":true,)"
                        R"("airlineIcao":"TNL","charterEnabled":true})"),
       pilot, kUnexpected},
      {"pilot id as a number", routes.me,
       Reply::json(200, R"({"id":1,"pilotId":"P","name":"N","simbriefLinked":true,)"
                        R"("hoppieStation":"H","airlineIcao":"TNL","charterEnabled":true})"),
       pilot, kUnexpected},
      {"pilot 500 html", routes.me, Reply::html(500, "<h1>oops</h1>"), pilot,
       "Tarnel Airlines is having trouble right now. Try again shortly."},
      {"fleet object", routes.fleet, Reply::json(200, "{}"), fleet, kUnexpected},
      {"fleet id 12.0", routes.fleet,
       Reply::json(200, R"([{"id":12.0,"registration":"R","icaoType":"T","subfleet":"S"}])"), fleet,
       kUnexpected},
      {"fleet 403", routes.fleet, Reply::empty(403), fleet, "You do not have access to this."},
      {"bids one without eligibleTypes", routes.bids,
       Reply::json(200, "[" + bid + "," + bid_without_types + "]"), bids, kUnexpected},
      {"bids single object", routes.bids, Reply::json(200, bid), bids, kUnexpected},
      {"bids null", routes.bids, Reply::json(200, "null"), bids, kUnexpected},
      {"bids empty 200", routes.bids, Reply::empty(200), bids, kUnexpected},
      {"bids 404", routes.bids, Reply::empty(404), bids, "Not found."},
      {"bids 404 error body", routes.bids, Reply::json(404, R"({"error":"No bids yet."})"), bids,
       "No bids yet."},
      {"bids duplicate callsign", routes.bids,
       Reply::json(200, "[" + std::string(bid).insert(1, R"("callsign":"X",)") + "]"), bids,
       kUnexpected},
      {"ofp 403", routes.ofp, Reply::empty(403), ofp, "You do not have access to this."},
      {"ofp 410 error body", routes.ofp, Reply::json(410, R"({"error":"SimBrief is gone."})"), ofp,
       "SimBrief is gone."},
      {"ofp 410", routes.ofp, Reply::empty(410), ofp, "The request was not accepted."},
      {"ofp array", routes.ofp, Reply::json(200, "[" + standin::airline_fixture("ofp.json") + "]"),
       ofp, kUnexpected},
      {"ofp null", routes.ofp, Reply::json(200, "null"), ofp, kUnexpected},
      {"ofp empty 200", routes.ofp, Reply::empty(200), ofp, kUnexpected},
      {"finance 503", routes.finance, Reply::html(503, "<p>down</p>"), finance,
       "Tarnel Airlines is having trouble right now. Try again shortly."},
      {"deadhead refused", routes.deadhead, Reply::json(409, R"({"error":"Not from here."})"),
       deadhead, "Not from here."},
      {"deadhead without locationIcao", routes.deadhead, Reply::json(200, R"({"aircraft":null})"),
       deadhead, kUnexpected},
      {"deadhead aircraft without registration", routes.deadhead,
       Reply::json(200,
                   R"({"locationIcao":"ENBR","aircraft":{"id":1,"icaoType":"T","subfleet":"S"}})"),
       deadhead, kUnexpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case is const, so the reply is queued through a copy of the route handle.
    standin::Route route = c.route;
    route.fail_once(c.reply);
    EXPECT_EQ(sentence(c.call()), c.sentence);
    // Shows that the command really took the queued reply. One left over would answer a later case
    // on the same route and confuse its result.
    EXPECT_EQ(route.queued(), 0u);
  }
  // Signed in throughout: no session-ended event, no status check.
  EXPECT_TRUE(events.empty());
  // None of the cases is a 426, the status that starts a check.
  EXPECT_EQ(status_checks, 0);
}

// A pilot without a plan is an ordinary state, so a 404 becomes a successful null whether or not
// it carries an error text. The table above holds the contrast: a 200 with null is refused.
TEST_F(AirlineDataTest, LatestPlanIsNullOnlyFor404) {
  routes.ofp.fail_once(Reply::empty(404));
  AirlineAnswer a = commands->get_latest_ofp();
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  routes.ofp.fail_once(Reply::json(404, R"({"error":"No plan."})"));
  a = commands->get_latest_ofp();
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());

  // The request carries the body {} as JSON.
  ASSERT_TRUE(commands->get_latest_ofp().ok);
  // Takes the last request because the two refused calls above went to the same path.
  const Request last = requests_to("/api/acars/v1/simbrief/latest").back();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.body, "{}");
  EXPECT_EQ(last.header("content-type"), "application/json");

  // A missing taxi fuel reads as 0; without trip fuel the plan is refused.
  json::Value plan = json::parse(standin::airline_fixture("ofp.json"));
  // The removals add up. The plan without taxi fuel is accepted first, so the later refusal can be
  // due only to the missing trip fuel.
  plan.erase("taxiFuelKg");
  routes.ofp.fail_once(Reply::json(200, json::dump(plan)));
  a = commands->get_latest_ofp();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["taxiFuelKg"], 0);
  plan.erase("tripFuelKg");
  routes.ofp.fail_once(Reply::json(200, json::dump(plan)));
  EXPECT_EQ(sentence(commands->get_latest_ofp()), kUnexpected);
}

// The check starts with or without an error text in the 426; the text decides only which sentence
// is shown.
TEST_F(AirlineDataTest, Pilot426StartsOneStatusCheck) {
  routes.me.fail_once(Reply::json(426, R"({"error":"Update Tarnel DIDAD to keep flying."})"));
  EXPECT_EQ(sentence(commands->get_pilot()), "Update Tarnel DIDAD to keep flying.");
  EXPECT_EQ(status_checks, 1);
  routes.me.fail_once(Reply::empty(426));
  EXPECT_EQ(sentence(commands->get_pilot()), "The request was not accepted.");
  // The counter is not reset between calls: the second 426 takes it from 1 to 2, and the calls
  // after it must leave it there.
  EXPECT_EQ(status_checks, 2);
  // Other statuses, and success, start none.
  routes.me.fail_once(Reply::empty(409));
  // The returned sentence is not needed, but the helper still asserts that the call failed.
  sentence(commands->get_pilot());
  EXPECT_TRUE(commands->get_pilot().ok);
  EXPECT_EQ(status_checks, 2);
  EXPECT_TRUE(events.empty());  // a refresh token is stored
}

TEST_F(AirlineDataTest, PilotSignedOutTellsTheFrontEndTheSessionEnded) {
  sign_out();
  EXPECT_EQ(sentence(commands->get_pilot()), "Sign in to continue.");
  // Without a refresh token the command gives up before it asks for the pilot.
  EXPECT_EQ(requests_to("/api/acars/v1/me").size(), 0u);
  // Fatal, because the lines below index the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "auth-changed");
  // Compared as text, which fixes the key order and the exact fields the front end receives.
  EXPECT_EQ(json::dump(events[0].second),
            R"({"signedIn":false,"error":"Your session has ended. Sign in again."})");
  EXPECT_EQ(status_checks, 0);
}

// Losing the network must not look like losing the session: with a token stored, the failure gives
// a sentence and no event. The event comes once the token is gone, although the server is just as
// unreachable.
TEST_F(AirlineDataTest, PilotUnreachableSendsTheEventOnlyWhenSignedOut) {
  standin::StandinAirline gone;
  // Starting and stopping a second server yields an address at which nothing listens any more.
  gone.start();
  const std::string dead_url = gone.base_url();
  gone.stop();
  // Issued by the fixture's live server, then stored after connect, because the account name is
  // asked of the new auth object.
  const std::string token = airline.issue_refresh_token();
  connect(dead_url);
  keychain->write(auth->keychain_account(), token);  // same host: the stored token counts

  EXPECT_EQ(sentence(commands->get_pilot()), kNetwork);
  EXPECT_TRUE(events.empty());

  sign_out();
  EXPECT_EQ(sentence(commands->get_pilot()), "Sign in to continue.");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["signedIn"], false);
}

TEST_F(AirlineDataTest, FleetTypeGoesIntoTheQueryOnlyWhenGiven) {
  struct Case {
    std::optional<std::string> type;
    std::string target;
  };
  // An empty type counts as none. Other text is encoded but not trimmed: the leading blank becomes
  // "+", and the accented letter becomes its two UTF-8 bytes, "%C3%A9".
  const Case cases[] = {
      {std::nullopt, "/api/acars/v1/fleet"},
      {"", "/api/acars/v1/fleet"},
      {"B738", "/api/acars/v1/fleet?type=B738"},
      {" b7\u00e9 8", "/api/acars/v1/fleet?type=+b7%C3%A9+8"},
  };
  for (const Case& c : cases) {
    // Clears the log so that the count below covers this case alone.
    airline.server().clear_requests();
    ASSERT_TRUE(commands->get_fleet(c.type).ok);
    auto sent = requests_to("/api/acars/v1/fleet");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, c.target);
  }
  // Filtering is the server's: the answer is what it sent, in its order.
  EXPECT_EQ(commands->get_fleet("B789").value.size(), 2u);
  routes.fleet.fail_once(Reply::json(
      200, R"([{"id":-5,"registration":"Z","icaoType":"B738","subfleet":"S","extra":{"a":1}},)"
           R"({"id":3,"registration":"A","icaoType":"C172","subfleet":"G"}])"));
  // B738 was asked for, yet the C172 stays because the reply held it. Each aircraft is rebuilt
  // from known fields: `extra` disappears, the two missing optional ones become null, and a
  // negative id is kept.
  EXPECT_EQ(
      json::dump(commands->get_fleet("B738").value),
      R"([{"id":-5,"registration":"Z","icaoType":"B738","subfleet":"S","locationIcao":null,"selcal":null},)"
      R"({"id":3,"registration":"A","icaoType":"C172","subfleet":"G","locationIcao":null,"selcal":null}])");
}

TEST_F(AirlineDataTest, LiveMapFallsBackToThePublicMap) {
  // The two fixtures let the assertions tell which map answered.
  const json::Value signed_in = json::parse(standin::airline_fixture("livemap.json"));
  const json::Value pub = json::parse(standin::airline_fixture("livemap_public.json"));

  // all true, signed in: one request, the signed-in map.
  EXPECT_EQ(commands->get_live_map(true).value, signed_in);
  // The public route is not asked in advance as a precaution.
  EXPECT_EQ(routes.public_livemap.calls(), 0u);

  // all false or none: only the public map, without a token.
  for (std::optional<bool> all : {std::optional<bool>(false), std::optional<bool>()}) {
    airline.server().clear_requests();
    EXPECT_EQ(commands->get_live_map(all).value, pub);
    // Counts all requests, so this also shows that no token was fetched for the public map.
    ASSERT_EQ(airline.server().request_count(), 1u);
    const Request r = airline.server().requests()[0];
    EXPECT_EQ(r.path, "/api/livemap");
    EXPECT_FALSE(r.header("authorization"));
    EXPECT_EQ(r.header("accept"), "application/json");
  }

  // all true and the signed-in map refused: the public map, the 403 unshown.
  routes.livemap.fail_once(Reply::json(403, R"({"error":"No."})"));
  // The refusal's text is not passed on; the caller sees a plain success with the public map.
  EXPECT_EQ(commands->get_live_map(true).value, pub);

  // all true while signed out: no signed-in request at all.
  sign_out();
  // The signed-in calls above may have left an access token in memory, and sign_out clears only
  // the keychain. Without this line the command could still count as signed in.
  auth->drop_access_token();
  airline.server().clear_requests();
  EXPECT_EQ(commands->get_live_map(true).value, pub);
  EXPECT_TRUE(requests_to("/api/acars/v1/livemap").empty());
}

// The public map has a sentence of its own for a refusal: a 401 here neither asks the pilot to
// sign in nor shows the server's error text. A success status with an empty or HTML body is
// unexpected, as elsewhere.
TEST_F(AirlineDataTest, PublicLiveMapFailures) {
  struct Case {
    Reply reply;
    std::string sentence;
  };
  const Case cases[] = {
      {Reply::json(401, R"({"error":"x"})"), "The live map is not available right now."},
      {Reply::html(500, "<p>"), "The live map is not available right now."},
      {Reply::empty(200), kUnexpected},
      {Reply::html(200, "<html></html>"), kUnexpected},
  };
  for (const Case& c : cases) {
    routes.public_livemap.fail_once(c.reply);
    EXPECT_EQ(sentence(commands->get_live_map(false)), c.sentence);
  }
  // Both maps fail: the public map's sentence, never the signed-in one's.
  routes.livemap.fail_once(Reply::json(500, R"({"error":"Signed-in map down."})"));
  routes.public_livemap.fail_once(Reply::empty(503));
  EXPECT_EQ(sentence(commands->get_live_map(true)), "The live map is not available right now.");
}

// No answer at all. (A dropped connection is not used for this: the HTTP
// client rightly retries a request once when a reused connection turns out
// to be closed.)
TEST_F(AirlineDataTest, LiveMapWithTheServerGone) {
  standin::StandinAirline gone;
  gone.start();
  const std::string dead_url = gone.base_url();
  gone.stop();
  connect(dead_url);
  // With no answer from either map, the live map uses its own wording, while finance on the same
  // dead address gives the general network sentence.
  EXPECT_EQ(sentence(commands->get_live_map(true)), "Tarnel Airlines is not reachable right now.");
  EXPECT_EQ(sentence(commands->get_finance()), kNetwork);
}

TEST_F(AirlineDataTest, PublicLiveMapBeyondTheSizeCapIsUnexpected) {
  HttpSettings small;
  // The reply below is about 16 KiB, four times this cap. Its padding is blanks inside an array,
  // so it is valid JSON and fails for its size alone.
  small.max_response_bytes = 4096;
  // Only the client passed here is capped; `api` keeps the fixture's client. The test therefore
  // depends on the public map being fetched through the commands' own client.
  AirlineDataCommands capped(api, *HttpClient::create(small), airline.base_url(),
                             {[] { return false; }, [] { return true; },
                              [](const std::string&, const json::Value&) {}, [] {}});
  routes.public_livemap.fail_once(
      Reply::json(200, R"({"flights":[)" + std::string(16384, ' ') + "]}"));
  EXPECT_EQ(sentence(capped.get_live_map(false)), kUnexpected);
  // The queued reply is used up, so the ordinary map now answers and fits the same cap: the
  // earlier failure does not stick.
  EXPECT_TRUE(capped.get_live_map(false).ok);
}

// The refusal is made locally, before any request, with or without an aircraft type. Once the
// flight is over the same commands object works again, so the flight state is asked on every call.
TEST_F(AirlineDataTest, DeadheadRefusedDuringAFlightSendsNothing) {
  flight_active = true;
  for (const auto& type : {std::optional<std::string>(), std::optional<std::string>("B738")}) {
    EXPECT_EQ(sentence(commands->deadhead("ENBR", type)),
              "Finish or cancel your flight before deadheading.");
  }
  EXPECT_EQ(routes.deadhead.calls(), 0u);
  flight_active = false;
  EXPECT_TRUE(commands->deadhead("ENBR", std::nullopt).ok);
}

TEST_F(AirlineDataTest, DeadheadSendsNormalisedCodes) {
  struct Case {
    std::string to;
    std::optional<std::string> type;
    std::string body;
  };
  // Codes are trimmed and put in upper case. The blanks include a tab and the em space U+2003, and
  // a type that is empty or all blanks is sent as null rather than as an empty string.
  const Case cases[] = {
      {"  enbr ", std::nullopt, R"({"toIcao":"ENBR","icaoType":null})"},
      {"enbr", "", R"({"toIcao":"ENBR","icaoType":null})"},
      {"enbr", " \t ", R"({"toIcao":"ENBR","icaoType":null})"},
      {"\u2003ekch", " a20n ", R"({"toIcao":"EKCH","icaoType":"A20N"})"},
  };
  for (const Case& c : cases) {
    airline.server().clear_requests();
    AirlineAnswer a = commands->deadhead(c.to, c.type);
    EXPECT_TRUE(a.ok) << json::dump(a.value);
    auto sent = requests_to("/api/acars/v1/deadhead");
    ASSERT_EQ(sent.size(), 1u);
    // Comparing the whole body also proves that `icaoType` is present as null instead of being
    // left out.
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
  }
  // An answer without aircraft answers aircraft null.
  AirlineAnswer a = commands->deadhead("enbr", std::nullopt);
  EXPECT_EQ(json::dump(a.value), R"({"locationIcao":"ENBR","aircraft":null})");
}

TEST_F(AirlineDataTest, IceServersForOneSession) {
  // The session id goes into the path, so its slash must be encoded: "crew 7/a" becomes
  // "crew+7%2Fa" and stays one segment. Left as it is, it would address another route.
  ApiResult<CrewIceServers> r = crew_ice_servers(*api, "crew 7/a");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->ice_servers.size(), 2u);
  EXPECT_EQ(r->ttl_secs, 3600);
  EXPECT_EQ(r->ice_servers[1].username, "1734358800:TNL0427");
  EXPECT_EQ(requests_to("/api/acars/v1/crew/sessions/crew+7%2Fa/ice").size(), 1u);

  // An entry with nothing but `urls`, given as a plain string, does not pass as a server.
  routes.ice.fail_once(Reply::json(200, R"({"iceServers":[{"urls":"stun:x"}],"ttlSecs":1})"));
  r = crew_ice_servers(*api, "s");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(format_request_error(r.error()), kUnexpected);
  // The error keeps status 200, which tells an unreadable success apart from a refusal by the
  // server.
  EXPECT_EQ(r.error().status, 200);
  routes.ice.fail_once(Reply::json(404, R"({"error":"No such session."})"));
  EXPECT_EQ(format_request_error(crew_ice_servers(*api, "s").error()), "No such session.");
}

TEST_F(AirlineDataTest, HandRunsScriptFailuresOverHttp) {
  auto script = [this](const std::string& body) {
    return standin::http_request(airline.server().port(),
                                 {.method = "POST", .target = "/standin/script", .body = body});
  };
  // Two failures are ordered, so two calls fail and the third gets the usual bids again.
  auto r = script(R"({"route":"bids","status":404,"times":2})");
  ASSERT_EQ(r.outcome, standin::ClientOutcome::ok);
  EXPECT_EQ(r.response.status, 200);
  EXPECT_EQ(sentence(commands->get_bids()), "Not found.");
  EXPECT_EQ(sentence(commands->get_bids()), "Not found.");
  EXPECT_TRUE(commands->get_bids().ok);

  // The body and content type can be scripted too: this is a 200 whose HTML the live map must
  // refuse.
  script(R"({"route":"public_livemap","status":200,"body":"<p>","contentType":"text/html"})");
  EXPECT_EQ(sentence(commands->get_live_map(false)), kUnexpected);
  // An unknown route name gives 404, and a script that is not an object gives 400, so a mistyped
  // order is noticed.
  EXPECT_EQ(script(R"({"route":"nope"})").response.status, 404);
  EXPECT_EQ(script("[]").response.status, 400);
}

}  // namespace
}  // namespace tarnel
