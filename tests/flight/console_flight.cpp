#include "console_flight.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <thread>

#include "console_sign_in.h"
#include "flight/flight_view.h"
#include "kit/test_client.h"
#include "scenario/flight_scenario.h"
#include "tracker/flight_vocabulary.h"
#include "tracker/geo/geo.h"

namespace tarnel::test {
namespace {

using namespace std::chrono_literals;

const SimAircraft kAircraft{"B738", "LN-TNA", "Boeing 737-800"};
constexpr std::int64_t kBidId = 90412;  // ENGM to ENBR in the airline's fixtures

std::vector<SimState> oslo_to_bergen() {
  scenario::Options options;
  options.dep = "ENGM";
  options.arr = "ENBR";
  options.cruise_ft = 25000;
  options.touchdown_fpm = -180;
  options.seed = 17;
  // Five samples a second of flight, which the simulator pushes as they come (below).
  options.spacing_s = 0.2;
  return scenario::generate_flight(options).samples;
}

// Five samples a second of flight: at sixty times real time that is up to 300 WebSocket
// messages a real second, each one waiting for the console to take the one before.
// Outside a flight the simulator's update loop sends what changes at the same spacing.
standin::StandinXplaneOptions xplane_options(double scale) {
  standin::StandinXplaneOptions o;
  o.push_interval =
      std::chrono::microseconds(std::max<std::int64_t>(500, std::llround(200000.0 / scale)));
  return o;
}

bool is_answer(const json::Value& line, std::int64_t id) {
  return line.is_object() && line.contains("answer") && line.contains("id") && line["id"] == id;
}

// The outbox rows of the console's store, by seq: (kind, text).
using Rows = std::map<std::int64_t, std::pair<std::string, std::string>>;

void read_outbox(const std::filesystem::path& db, Rows& into) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(raw);
    return;
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> handle(raw, &sqlite3_close);
  sqlite3_busy_timeout(raw, 2000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(raw, "SELECT seq, kind, json FROM outbox", -1, &stmt, nullptr) !=
      SQLITE_OK)
    return;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // The text as the server's recorder writes it back, to compare like with like.
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
    into[sqlite3_column_int64(stmt, 0)] = {
        reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), json::dump(json::parse(text))};
  }
  sqlite3_finalize(stmt);
}

}  // namespace

struct ConsoleFlight::Queued {
  Rows rows;
};

ConsoleFlight::ConsoleFlight(double scale_)
    : scale(scale_),
      data(standin::add_airline_data_routes(airline)),
      flights(airline),
      xplane(xplane_options(scale_)),
      samples(oslo_to_bergen()),
      queued_(std::make_unique<Queued>()) {
  airline.start();
  xplane.start();
  std::ofstream(dir.path() / "settings.json")
      << R"({"baseUrlOverride":")" << airline.base_url() << "\"}\n";
  time_start_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
}

ConsoleFlight::~ConsoleFlight() {
  if (console) {
    console->close_input();
    while (console->next(5s)) console->seen.clear();
    console.reset();
  }
}

void ConsoleFlight::launch() {
  console = std::make_unique<ConsoleProcess>(std::vector<std::string>{
      TARNEL_CONSOLE_PATH, "--config-dir", dir.path().string(), "--data-dir", dir.path().string(),
      "--minimized", "--xplane-host", xplane.host(), "--manual-clock", "--time-start",
      std::to_string(time_start_ms_ + clock_ms_)});
}

void ConsoleFlight::kill() {
  if (!console) return;
  console->kill_now();
  console.reset();
}

void ConsoleFlight::stall(std::chrono::milliseconds time) {
  if (!console || console->pid() <= 0) return;
  ::kill(console->pid(), SIGSTOP);
  std::this_thread::sleep_for(time);
  ::kill(console->pid(), SIGCONT);
}

bool ConsoleFlight::move_clock(std::int64_t ms) {
  clock_ms_ += ms;
  if (!console) return true;
  const std::int64_t id = next_id_++;
  console->send(R"({"clock":{"advanceMs":)" + std::to_string(ms) +
                "},\"id\":" + std::to_string(id) + "}");
  // Only a console gone wrong takes this long.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = console->next(100ms);
    if (console->seen.size() > 100) console->seen.clear();
    if (line && line->is_object() && line->contains("clock") && line->contains("id") &&
        (*line)["id"] == id)
      return true;
  }
  ADD_FAILURE() << "the console did not move its clock";
  return false;
}

void ConsoleFlight::sign_in() {
  auto changed = sign_in_console(*console, airline);
  ASSERT_TRUE(changed);
  ASSERT_EQ((*changed)["payload"]["signedIn"], true) << json::dump(*changed);
  console->seen.clear();
}

std::int64_t ConsoleFlight::send(const std::string& cmd, json::Value args) {
  json::Value line = json::Value::object();
  line["cmd"] = cmd;
  line["args"] = std::move(args);
  line["id"] = next_id_;
  console->send(json::dump(line));
  return next_id_++;
}

std::optional<json::Value> ConsoleFlight::await(std::int64_t id,
                                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = console->next(100ms);
    if (console->seen.size() > 100) console->seen.clear();
    if (line && is_answer(*line, id)) return line;
  }
  return std::nullopt;
}

std::optional<json::Value> ConsoleFlight::call(const std::string& cmd, json::Value args,
                                               std::chrono::milliseconds timeout) {
  return await(send(cmd, std::move(args)), timeout);
}

void ConsoleFlight::pump(std::chrono::milliseconds time) {
  // Steps short enough that a wait of the console's due within one ends close to its time.
  constexpr std::int64_t kStepMs = 300;
  const std::int64_t total_ms = std::llround(static_cast<double>(time.count()) * scale);
  const auto started = std::chrono::steady_clock::now();
  for (std::int64_t moved_ms = 0; moved_ms < total_ms;) {
    const std::int64_t step = std::min(kStepMs, total_ms - moved_ms);
    const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double, std::milli>(
                                       static_cast<double>(moved_ms + step) / scale));
    while (console && std::chrono::steady_clock::now() < due) {
      (void)console->next(1ms);
      if (console->seen.size() > 100) console->seen.clear();
    }
    if (!move_clock(step)) return;
    moved_ms += step;
  }
}

void ConsoleFlight::note_queued() {
  if (noting) read_outbox(dir.path() / "acars.db", queued_->rows);
}

std::string ConsoleFlight::start_on_bid() {
  xplane.set_state(samples.front(), kAircraft);
  // The console connects to the simulator on its own; wait until it sees the gate.
  const auto wait_for_gate = [this] {
    json::Value check;
    for (int i = 0; i < 200; ++i) {
      auto answer = call("check_departure", json::Value{{"depIcao", "ENGM"}});
      if (!answer) break;
      check = (*answer)["value"];
      if (check["ok"] == true) break;
      pump(50ms);
    }
    EXPECT_EQ(check["ok"], true) << json::dump(check);
  };
  wait_for_gate();
  auto bids = call("get_bids");
  if (!bids || (*bids)["ok"] != true) {
    ADD_FAILURE() << (bids ? json::dump(*bids) : "no answer to get_bids");
    return {};
  }
  json::Value bid;
  for (const auto& b : (*bids)["value"])
    if (b["bidId"] == kBidId) bid = b;
  if (bid.is_null()) {
    ADD_FAILURE() << "no bid " << kBidId << " in " << json::dump(*bids);
    return {};
  }
  json::Value req = json::Value::object();
  req["bidId"] = bid["bidId"];
  req["aircraft"] = bid["aircraft"];
  req["network"] = "OFFLINE";
  req["depIcao"] = bid["depIcao"];
  req["altIcao"] = bid["altIcao"];
  req["route"] = bid["route"];
  req["cruiseLevel"] = bid["level"];
  // The console's clock runs 60 times real time: on a loaded machine a pause of the stand-in
  // can look like a hung simulator, and the link reconnects. A start refused meanwhile is
  // asked again once the gate is seen again, as a pilot would.
  auto started = call("start_flight", json::Value{{"req", req}});
  for (int again = 0; again < 5 && started && (*started)["ok"] != true &&
                      (*started)["error"] == "Connect your simulator to start.";
       ++again) {
    wait_for_gate();
    started = call("start_flight", json::Value{{"req", req}});
  }
  if (!started || (*started)["ok"] != true) {
    ADD_FAILURE() << (started ? json::dump(*started) : "no answer to start_flight");
    return {};
  }
  const json::Value& ctx = (*started)["value"]["ctx"];
  EXPECT_EQ(ctx["depIcao"], "ENGM");
  EXPECT_EQ(ctx["arrIcao"], "ENBR");
  EXPECT_EQ(ctx["callsign"], "TNL417");
  return ctx["pirepId"].get<std::string>();
}

void ConsoleFlight::fly(std::size_t from, std::size_t to,
                        const std::function<void(std::size_t)>& along) {
  if (from >= to) return;
  const auto started = std::chrono::steady_clock::now();
  auto last_note = started;
  std::size_t played = 0;
  // Tells `along` how far the flight is and notes the console's outbox now and then.
  const auto keep_up = [&] {
    if (along) along(played);
    if (std::chrono::steady_clock::now() - last_note > 40ms) {
      note_queued();
      last_note = std::chrono::steady_clock::now();
    }
  };
  // The same while the flight waits, reading what the console writes meanwhile.
  const auto tend = [&] {
    keep_up();
    if (console) {
      (void)console->next(1ms);
      if (console->seen.size() > 100) console->seen.clear();
    } else {
      std::this_thread::sleep_for(1ms);
    }
  };
  std::int64_t moved_ms = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double offset = samples[i].t - samples[from].t;
    const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(offset / scale));
    while (std::chrono::steady_clock::now() < due) tend();
    // The clock stands at the sample's time before the sample goes out (the first goes out at
    // the time the clock stands at).
    const std::int64_t ms = std::llround(offset * 1000.0) - moved_ms;
    if (!move_clock(ms)) break;
    moved_ms += ms;
    if (!xplane.send_in_step(samples[i], kAircraft)) {
      ADD_FAILURE() << "the simulator is paused: the flight cannot go on";
      break;
    }
    // Only a console gone wrong takes this long.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool taken = false;
    while (!(taken = xplane.wait_taken(20ms)) && std::chrono::steady_clock::now() < deadline)
      tend();
    if (!taken) {
      ADD_FAILURE() << "the console did not take sample " << i;
      break;
    }
    ++played;
    keep_up();
  }
  if (along) along(played);
  note_queued();
}

double ConsoleFlight::airborne_nm() const {
  double flown = 0.0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const SimState& a = samples[i - 1];
    const SimState& b = samples[i];
    if (!a.on_ground && !b.on_ground) flown += geo::distance_nm(a.lat, a.lon, b.lat, b.lon);
  }
  return flown;
}

bool ConsoleFlight::wait_can_file(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto view = call("get_flight");
    if (!view) return false;
    if ((*view)["value"].is_object() && (*view)["value"]["canFile"] == true) return true;
    pump(50ms);
  }
  return false;
}

json::Value ConsoleFlight::file(const std::string& notes) {
  wait_can_file();
  note_queued();
  auto filed = call("file_flight", json::Value{{"notes", notes}}, 60s);
  EXPECT_TRUE(filed) << "no answer to file_flight";
  return filed ? *filed : json::Value();
}

bool ConsoleFlight::wait_no_flight(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    note_queued();
    auto view = call("get_flight", json::Value::object(), 10s);
    if (view && (*view)["ok"] == true && (*view)["value"].is_null()) return true;
    pump(50ms);
  }
  return false;
}

void ConsoleFlight::expect_all_delivered(const std::string& pirep,
                                         const std::set<std::size_t>& resendable) {
  const std::vector<standin::FlightArrival> arrivals = flights.arrivals();
  // Every row the server took, counted by its text; a row of an arrival the console may
  // never have seen answered can come once more.
  std::map<std::string, int> positions, events, spare;
  std::vector<std::string> position_order;
  std::vector<std::string> position_texts, event_texts;
  std::size_t completions = 0;
  json::Value completion;
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    const auto& a = arrivals[i];
    ASSERT_EQ(a.pirep, pirep) << a.kind;
    if (a.kind == "reports") {
      for (const auto& p : a.body["positions"]) {
        const std::string text = json::dump(p);
        if (positions[text]++ == 0) {
          position_order.push_back(p["at"].get<std::string>());
          position_texts.push_back(text);
        }
        if (resendable.contains(i)) ++spare[text];
      }
      for (const auto& e : a.body["events"]) {
        const std::string text = json::dump(e);
        if (events[text]++ == 0) event_texts.push_back(text);
        if (resendable.contains(i)) ++spare[text];
      }
    } else if (a.kind == "complete") {
      ++completions;
      completion = a.body;
      for (const auto& e : a.body["events"]) {
        const std::string text = json::dump(e);
        if (events[text]++ == 0) event_texts.push_back(text);
      }
    }
  }
  // Nothing acknowledged was sent again.
  for (const auto* seen : {&positions, &events}) {
    for (const auto& [text, count] : *seen) {
      EXPECT_LE(count, 1 + spare[text]) << "sent " << count << " times: " << text;
    }
  }
  // Nothing lost: every row the console ever held in its outbox reached the server. The one
  // exception: a flight being filed still logs its simulator link coming and going, and
  // such an event logged while the completion that the server takes is on its way has
  // nowhere to go, as the server has closed the flight. It is later than every row that
  // arrived; anything else missing is lost.
  note_queued();
  std::int64_t last_arrived = 0;
  for (const auto& [seq, row] : queued_->rows) {
    const auto& map = row.first == "position" ? positions : events;
    if (map.contains(row.second)) last_arrived = std::max(last_arrived, seq);
  }
  const auto link_event = [](const std::pair<std::string, std::string>& row) {
    if (row.first != "event") return false;
    const std::string code = json::parse(row.second)["code"].get<std::string>();
    return code == "SIM_CONNECTED" || code == "SIM_DISCONNECTED";
  };
  std::size_t held = 0;
  for (const auto& [seq, row] : queued_->rows) {
    ++held;
    const auto& map = row.first == "position" ? positions : events;
    if (map.contains(row.second) || (seq > last_arrived && link_event(row))) continue;
    ADD_FAILURE() << "never arrived: row " << seq << " " << row.second;
  }
  // In order of the flight, and no long stretch of the flight without a position report
  // (one every 30 s on the ground; a console held up for a moment of real time misses a
  // minute of its own, so the bound only catches whole batches gone).
  for (std::size_t i = 1; i < position_order.size(); ++i) {
    EXPECT_LT(position_order[i - 1], position_order[i]);
    const auto gap =
        *parse_rfc3339_ms(position_order[i]) - *parse_rfc3339_ms(position_order[i - 1]);
    if (bound_gaps) {
      EXPECT_LE(gap, 90000 + gap_allowance_ms)
          << "positions " << position_order[i - 1] << " to " << position_order[i];
    }
  }
  // Rows arrive in the order the console queued them (an event's own time may lie before
  // that of the event queued ahead of it: a touchdown is known only a moment later).
  std::map<std::string, std::int64_t> seq_of;
  for (const auto& [seq, row] : queued_->rows) seq_of.emplace(row.first + row.second, seq);
  for (const auto& [kind, order] :
       {std::pair{"position", &position_texts}, {"event", &event_texts}}) {
    std::int64_t last = 0;
    for (const auto& text : *order) {
      auto it = seq_of.find(kind + text);
      if (it == seq_of.end()) continue;
      EXPECT_GT(it->second, last) << kind << " out of order: " << text;
      last = it->second;
    }
  }
  EXPECT_GT(position_order.size(), 80u);
  EXPECT_GT(held, 20u);
  std::set<std::string> codes;
  for (const auto& [text, count] : events)
    codes.insert(json::parse(text)["code"].get<std::string>());
  for (const char* code : {"OUT", "OFF", "ON", "IN"}) EXPECT_TRUE(codes.contains(code)) << code;
  // The aircraft never left its path: the console saw every sample at its own time.
  for (const char* code : {"TELEPORT", "SIM_RESET"}) EXPECT_FALSE(codes.contains(code)) << code;

  // Exactly one completion, with what the airline needs to know of the flight.
  ASSERT_EQ(completions, 1u);
  ASSERT_EQ(flights.completions(pirep).size(), 1u);
  for (const char* key : {"outAt", "offAt", "onAt", "inAt"}) {
    ASSERT_TRUE(completion.contains(key)) << key;
    EXPECT_TRUE(parse_rfc3339_ms(completion[key].get<std::string>())) << key;
  }
  EXPECT_LT(completion["outAt"].get<std::string>(), completion["offAt"].get<std::string>());
  EXPECT_LT(completion["offAt"].get<std::string>(), completion["onAt"].get<std::string>());
  EXPECT_LT(completion["onAt"].get<std::string>(), completion["inAt"].get<std::string>());
  // Block time of the generated flight: about an hour, at the flight's own pace.
  const auto block_ms = *parse_rfc3339_ms(completion["inAt"].get<std::string>()) -
                        *parse_rfc3339_ms(completion["outAt"].get<std::string>());
  EXPECT_GT(block_ms, 20 * 60000) << json::dump(completion);
  EXPECT_EQ(completion["actualArrIcao"], "ENBR");
  EXPECT_GT(
      completion["fuelOutKg"].get<std::int64_t>() - completion["fuelInKg"].get<std::int64_t>(), 500)
      << json::dump(completion);
  EXPECT_GT(completion["fuelOffKg"].get<std::int64_t>(),
            completion["fuelOnKg"].get<std::int64_t>());
  // About 173 nm flown, all of it seen at its own pace: only a stretch flown while the
  // console was closed, from the ground or onto it, goes uncounted (a mile or two here).
  EXPECT_NEAR(static_cast<double>(completion["distanceNm"].get<std::int64_t>()), airborne_nm(), 3.0)
      << json::dump(completion);
  // The generated climb eases into 25,000 ft, level (under 300 ft/min) from 150 ft below; the
  // tracker has held it level for a minute at 25,000.
  EXPECT_EQ(completion["cruiseLevel"], 250) << json::dump(completion);
  EXPECT_GT(completion["towKg"].get<std::int64_t>(), 62000) << json::dump(completion);
  EXPECT_GT(completion["ldwKg"].get<std::int64_t>(), 62000) << json::dump(completion);
  // The generated touchdown sinks at 180 ft/min, easing in the flare: a landing with a gentle
  // rate (a console killed in the flare takes that of the roll-out).
  const auto rate = completion["landingRateFpm"].get<std::int64_t>();
  EXPECT_LE(rate, 0) << json::dump(completion);
  EXPECT_GT(rate, -400) << json::dump(completion);
  EXPECT_GE(completion["landingG"].get<double>(), 1.0);
  EXPECT_TRUE(completion.contains("touchdownPitch"));
  EXPECT_EQ(completion["notes"], "Smooth ride.");
}

}  // namespace tarnel::test
