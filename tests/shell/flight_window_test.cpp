// A whole flight from the program's own window, under a virtual display, a
// session bus and a Secret Service of its own: the pilot signs in through the
// stand-in airline, chooses a bid, starts the flight on the setup screen,
// watches the live screen follow the phases while the stand-in X-Plane plays
// a full flight many times faster than real time (the program's clock runs
// equally fast), files the report and sees the PIREP state, score and pay,
// then the live map of the airline's flights.
// A picture of every screen stays in the artifacts folder.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "airline/airline.h"
#include "airline/airline_data_routes.h"
#include "airline/flight_routes.h"
#include "base/clock_scaled.h"
#include "base/json.h"
#include "base/json_strict.h"
#include "page_script.h"
#include "program_run.h"
#include "scenario/flight_scenario.h"
#include "tracker/flight_vocabulary.h"
#include "xplane/standin_xplane.h"

using namespace tarnel;
using namespace tarnel::test;

namespace {

// The program's clock and the simulator both run this many times faster
// than real time: the forty minutes from boarding to parking take under a
// minute.
constexpr int kSpeed = 50;

json::Value page_json(WebKitWebView* view, const std::string& body) {
  const std::string text = run_js(view, body);
  ParsedJson parsed = parse_json_strict(text);
  EXPECT_TRUE(parsed.value) << text;
  return parsed.value ? *parsed.value : json::Value();
}

// Clicks the first element the selector matches; false when none does or it
// is disabled.
bool click(WebKitWebView* view, const std::string& selector) {
  return run_js(view, "const e = document.querySelector(" + json::Value(selector).dump() +
                          "); if (!e || e.disabled) return false; e.click(); return true;") ==
         "true";
}

// Sets a form field's value as typing or choosing would, with the event the
// page listens for.
void fill(WebKitWebView* view, const std::string& selector, const std::string& value,
          const char* event) {
  EXPECT_EQ(run_js(view, "const e = document.querySelector(" + json::Value(selector).dump() +
                             "); if (!e) return false; e.value = " + json::Value(value).dump() +
                             "; e.dispatchEvent(new Event('" + event +
                             "', {bubbles: true})); return true;"),
            "true")
      << selector;
}

bool present(WebKitWebView* view, const std::string& selector) {
  return run_js(view, "return !!document.querySelector(" + json::Value(selector).dump() + ");") ==
         "true";
}

}  // namespace

TEST(FlightWindow, PilotFliesABidFromTheWindowAndSeesTheFiledReport) {
  standin::StandinAirline airline;
  standin::AirlineDataRoutes data = standin::add_airline_data_routes(airline);
  standin::StandinFlights flights(airline);
  // The flight plan's departure was due two hours ago, whatever the machine's date: the
  // flight leaves late and the summary must ask for a delay code.
  {
    json::Value ofp = json::parse(standin::airline_fixture("ofp.json"));
    const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    ofp["schedOut"] = ms_to_rfc3339(now_ms - 2 * 3600 * 1000);
    ofp["schedIn"] = ms_to_rfc3339(now_ms - 3600 * 1000);
    data.ofp.set_reply(standin::Reply::json(200, json::dump(ofp)));
  }
  airline.start();
  write_settings(airline.base_url());
  start_keyring();

  // The bid TNL417 goes from ENGM to ENBR in a 737-800 parked at ENGM.
  scenario::Options plan;
  plan.dep = "ENGM";
  plan.arr = "ENBR";
  // At FL150 the 170 nm leg has minutes of level flight, well past the minute the tracker
  // holds before it calls the cruise; at FL250 the level part is about that minute, and a
  // loaded machine that bunches a few updates leaves the flight without a cruise.
  plan.cruise_ft = 15000;
  const scenario::Flight flown = scenario::generate_flight(plan);
  ASSERT_FALSE(flown.samples.empty());
  const SimAircraft aircraft{"B738", "LN-TNA", "Boeing 737-800"};

  // X-Plane's updates come ten times a second of the simulator's time.
  standin::StandinXplaneOptions xplane_options;
  xplane_options.push_interval = std::chrono::milliseconds(100 / kSpeed);
  standin::StandinXplane xplane(xplane_options);
  xplane.start();
  xplane.set_state(flown.samples.front(), aircraft);

  auto browser = std::make_shared<RecordingBrowser>();
  ShellOptions options;
  options.links = browser;
  ProgramRun program;
  program.args = {"--xplane-host", xplane.host()};
  program.clock = std::make_shared<ScaledClock>(static_cast<double>(kSpeed));
  run_program(
      std::move(options),
      [&](WebKitWebView* view) {
        sign_in_through_airline(view, *browser);
        ASSERT_TRUE(spin_until([&] { return text_of(view, "main h1") == "\"Ingrid Solberg\""; }))
            << text_of(view, "body");

        // Home: the bids and the flight plan for the first, and the pilot flies it.
        const std::string fly = "button[aria-label='Fly TNL417 from ENGM to ENBR']";
        ASSERT_TRUE(spin_until([&] { return present(view, fly); })) << text_of(view, "main");
        ASSERT_TRUE(spin_until([&] { return present(view, ".ofp-callsign"); }))
            << text_of(view, "main");
        page_snapshot(view, "flight-1-home.png");
        ASSERT_TRUE(click(view, fly));

        // Setup: the bid's aircraft is chosen, the simulator is at the
        // departure, and the flight starts.
        ASSERT_TRUE(spin_until([&] { return text_of(view, "main h1") == "\"Flight setup\""; }));
        const std::string start = ".setup-actions button[type=submit]";
        ASSERT_TRUE(spin_until([&] {
          return run_js(view, "return document.querySelector(" + json::Value(start).dump() +
                                  ")?.disabled === false;") == "true";
        })) << text_of(view, "main");
        EXPECT_EQ(text_of(view, ".setup-check"), "\"At ENGM\"");
        EXPECT_EQ(run_js(view,
                         "return document.querySelector('#aircraft').selectedOptions[0]"
                         ".textContent;"),
                  "\"LN-TNA B738, 737-800 Winglets, at ENGM\"");
        page_snapshot(view, "flight-2-setup.png");
        ASSERT_TRUE(click(view, start));

        // Live: the flight the airline opened, then the simulator flies it.
        ASSERT_TRUE(spin_until([&] { return present(view, ".live .phase-pill"); }))
            << text_of(view, "main");
        std::vector<std::string> started;
        for (const auto& a : flights.arrivals())
          if (a.kind == "start") started.push_back(a.pirep);
        ASSERT_EQ(started.size(), 1u);
        const std::string pirep = started.front();
        const json::Value callsign = page_json(view,
                                               "return document.querySelector("
                                               "'.strip-callsign').textContent;");
        ASSERT_TRUE(callsign.is_string());
        // The phases the live screen showed, in order: the page notes every
        // change of the phase pill as it renders it.
        run_js(
            view,
            "window.__phases = []; const note = () => {"
            "  const p = document.querySelector('.live .phase-pill')?.textContent;"
            "  if (p && window.__phases[window.__phases.length - 1] !== p) window.__phases.push(p);"
            "}; note(); new MutationObserver(note).observe(document.body,"
            "  {subtree: true, childList: true, characterData: true}); return true;");
        xplane.play(flown.samples, aircraft, kSpeed);
        std::vector<std::string> phases;
        bool cruise_shot = false;
        const bool on_block = spin_until(
            [&] {
              const json::Value now = page_json(
                  view,
                  "return [window.__phases, !!document.querySelector('.live .alert-ok button')];");
              phases.clear();
              for (const auto& p : now[0]) phases.push_back(p.get<std::string>());
              if (!cruise_shot && !phases.empty() && phases.back() == "Cruise") {
                cruise_shot = page_snapshot(view, "flight-3-live-cruise.png");
              }
              return now[1] == true;
            },
            100000);
        std::string seen;
        for (const auto& p : phases) seen += p + " / ";
        ASSERT_TRUE(on_block) << seen << text_of(view, "main");
        // Every phase of a normal flight, in the order it was flown.
        const std::vector<std::string> expected{"Taxi out", "Takeoff", "Climb",
                                                "Cruise",   "Descent", "Approach",
                                                "Landing",  "Taxi in", "On block"};
        auto at = phases.begin();
        for (const auto& phase : expected) {
          at = std::find(at, phases.end(), phase);
          EXPECT_NE(at, phases.end())
              << phase << " missing from " << seen << text_of(view, ".live .timeline");
          if (at == phases.end()) break;
        }
        EXPECT_GE(text_of(view, ".live .timeline").size(), 40u);
        page_snapshot(view, "flight-4-live-on-block.png");
        EXPECT_FALSE(flights.positions(pirep).empty());

        // Summary: the numbers of the flight, a delay code for the late
        // departure, a note, and filing.
        ASSERT_TRUE(click(view, ".live .alert-ok button"));
        ASSERT_TRUE(spin_until([&] { return text_of(view, "main h1") == "\"Flight report\""; }));
        EXPECT_NE(text_of(view, ".score-value"), "\"—\"");
        ASSERT_TRUE(present(view, "#delay")) << text_of(view, "main");
        fill(view, "#delay", "93", "change");
        fill(view, "#notes", "Smooth ride.", "input");
        page_snapshot(view, "flight-5-summary.png");
        // The airline books the pay of the flight it accepted.
        json::Value money = json::Value::object();
        money["payCents"] = 412500;
        money["revenueCents"] = 1860000;
        money["fuelCents"] = -905000;
        money["landingFeeCents"] = -120000;
        money["netCents"] = 835000;
        json::Value last = json::Value::object();
        last["pirepId"] = pirep;
        last["money"] = money;
        json::Value days30 = json::Value::object();
        days30["flights"] = 5;
        days30["payCents"] = 1912500;
        json::Value finance = json::Value::object();
        finance["last"] = last;
        finance["days30"] = days30;
        data.finance.enqueue(standin::Reply::json(200, json::dump(finance)));
        ASSERT_TRUE(click(view, ".summary form button[type=submit]"));

        // Filed: the airline's answer, its score and the pay of this flight.
        ASSERT_TRUE(spin_until([&] { return present(view, "#filed-title"); }))
            << text_of(view, "main");
        EXPECT_EQ(text_of(view, "#filed-title"),
                  json::Value(callsign.get<std::string>() + " is filed").dump());
        EXPECT_EQ(text_of(view, ".filed .muted"), "\"Your report was accepted. Score 93.\"");
        ASSERT_TRUE(spin_until([&] { return present(view, ".filed-pay"); }))
            << text_of(view, ".filed");
        EXPECT_EQ(text_of(view, ".filed-pay"), "\"You earned $4,125 on this flight\"");
        EXPECT_EQ(run_js(view,
                         "return document.querySelectorAll('.filed-money .stat-value')"
                         ".length;"),
                  "4");
        page_snapshot(view, "flight-6-filed.png");

        // What the airline took: one completion, with the pilot's note and code.
        const std::vector<json::Value> completions = flights.completions(pirep);
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions[0]["notes"], "Smooth ride.") << json::dump(completions[0]);
        EXPECT_EQ(completions[0]["delayCode"], "93") << json::dump(completions[0]);

        // Done: home again, and the live map shows the airline's flights.
        ASSERT_TRUE(click(view, ".filed .btn-primary"));
        ASSERT_TRUE(spin_until([&] { return text_of(view, "main h1") == "\"Ingrid Solberg\""; }));
        EXPECT_EQ(run_js(view,
                         "return [...document.querySelectorAll('.nav-item')].map(b => "
                         "b.textContent).join(' ');"),
                  "\"Home Crew Map Settings\"");
        run_js(view,
               "[...document.querySelectorAll('.nav-item')].find(b => b.textContent === "
               "'Map').click(); return true;");
        ASSERT_TRUE(spin_until([&] {
          return text_of(view, ".livemap .page-head p") == "\"4 flights in progress.\"";
        })) << text_of(view, "main");
        EXPECT_EQ(run_js(view, "return document.querySelectorAll('.livemap-item').length;"), "4");
        page_snapshot(view, "flight-7-map.png");
      },
      program);
}
