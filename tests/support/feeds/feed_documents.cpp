/*
 * Builds JSON feed documents for tests, either from a given list of pilots or grown to roughly a
 * given size. Both kinds share one fixed header and are filled with records whose fields are
 * constants, apart from the few that come from an index or the caller. Nothing depends on the
 * clock or on chance, so equal input gives equal text.
 */
#include "feeds/feed_documents.h"

#include <string>
#include <utility>

#include "base/json.h"

namespace tarnel::standin {
namespace {

// The index gives each record its own cid and name and spreads the positions: i = 123 lands at
// latitude 24.02507 + 2.3 and longitude 82.52637 - 5.3. Positions repeat with larger indexes, cids
// do not.
json::Value pilot_record(std::size_t i, const std::string& callsign,
                         const std::optional<std::string>& altitude) {
  json::Value p = json::Value::object();
  p["cid"] = 1000000 + i;
  p["name"] = "Pilot " + std::to_string(i) + " EGLL";
  p["callsign"] = callsign;
  p["server"] = "UK";
  p["pilot_rating"] = 0;
  p["military_rating"] = 0;
  p["latitude"] = 24.02507 + static_cast<double>(i % 100) / 10.0;
  p["longitude"] = 82.52637 - static_cast<double>(i % 70) / 10.0;
  p["altitude"] = 29977;
  p["groundspeed"] = 476;
  p["transponder"] = "5741";
  p["heading"] = 286;
  p["qnh_i_hg"] = 29.9;
  p["qnh_mb"] = 1013;
  if (altitude) {
    json::Value fp = json::Value::object();
    fp["flight_rules"] = "I";
    fp["aircraft"] = "B77W/H-SDE3FGHIJ2J3J4J5M1RWXY/LB1D1";
    fp["aircraft_faa"] = "H/B77W/L";
    fp["aircraft_short"] = "B77W";
    fp["departure"] = "VHHH";
    fp["arrival"] = "EGLL";
    fp["alternate"] = "EGSS";
    fp["cruise_tas"] = "509";
    // Passed on as text just as the caller wrote it, so both "FL390" and "35000" can occur.
    fp["altitude"] = *altitude;
    fp["deptime"] = "1214";
    fp["enroute_time"] = "1415";
    fp["fuel_time"] = "1622";
    fp["remarks"] = "PBN/A1B1C1D1L1O1S2 DOF/261216 REG/BKPX EET/VHHK0012 /V/";
    fp["route"] =
        "BEKOL3A BEKOL A461 LIN A583 ZUH W23 SHL W179 WXI W131 DANIG L888 SADAN G595 TOKBI "
        "B215 OGDOR A360 ORLOD N644 GADAS N644 NAMAS";
    fp["revision_id"] = 6;
    fp["assigned_transponder"] = "5741";
    p["flight_plan"] = std::move(fp);
  } else {
    // Without an altitude the key is still present, with a null value, and the pilot has no plan
    // at all.
    p["flight_plan"] = nullptr;
  }
  p["logon_time"] = "2026-12-16T01:45:21.4513207Z";
  p["last_updated"] = "2026-12-16T04:29:42.0000000Z";
  return p;
}

// The client counts are fixed and do not follow the number of pilots added later.
json::Value frame() {
  json::Value doc = json::Value::object();
  json::Value general = json::Value::object();
  general["version"] = 3;
  general["reload"] = 1;
  general["update"] = "20261216043000";
  general["update_timestamp"] = "2026-12-16T04:30:00.1234567Z";
  general["connected_clients"] = 1791;
  general["unique_users"] = 1699;
  doc["general"] = std::move(general);
  return doc;
}

json::Value controller(std::size_t i) {
  json::Value c = json::Value::object();
  c["cid"] = 7000000 + i;
  c["name"] = "Controller " + std::to_string(i);
  c["callsign"] = "EGLL_" + std::to_string(i) + "_TWR";
  c["frequency"] = "118.500";
  c["facility"] = 4;
  c["rating"] = 5;
  c["server"] = "UK";
  c["visual_range"] = 50;
  c["text_atis"] = json::Value::array({"Heathrow Tower", "Departures via SID only"});
  c["last_updated"] = "2026-12-16T04:29:42.0000000Z";
  c["logon_time"] = "2026-12-16T01:45:21.4513207Z";
  return c;
}

}  // namespace

std::string feed_document(const std::vector<FeedEntry>& pilots) {
  json::Value doc = frame();
  json::Value list = json::Value::array();
  for (std::size_t i = 0; i < pilots.size(); ++i) {
    list.push_back(pilot_record(i, pilots[i].callsign, pilots[i].altitude));
  }
  doc["pilots"] = std::move(list);
  doc["controllers"] = json::Value::array({controller(1)});
  // Prefiles carry callsigns and flight plans too; the reader must not take them as pilots.
  json::Value prefile = pilot_record(99, "PREFILE1", std::string("FL390"));
  doc["prefiles"] = json::Value::array({std::move(prefile)});
  return json::dump(doc);
}

// Adds pilots until the estimated size reaches `bytes`, so the last records usually overshoot it a
// little. At 200 or less the loop never runs and the lists stay empty.
std::string synthetic_feed_document(std::size_t bytes) {
  // About 1.4 kB per pilot and 0.4 kB per controller in this shape.
  json::Value doc = frame();
  json::Value pilots = json::Value::array();
  json::Value controllers = json::Value::array();
  std::size_t size = 200;
  std::size_t i = 0;
  while (size < bytes) {
    std::optional<std::string> alt;
    // Every tenth pilot, from 0 on, has no flight plan. Of the rest, multiples of three get a
    // flight level and the others plain feet: 3 gives "FL303", 4 gives "35000", 30 gives none.
    if (i % 10 != 0) alt = (i % 3 == 0) ? "FL" + std::to_string(300 + i % 100) : "35000";
    json::Value p = pilot_record(i, "TST" + std::to_string(i), alt);
    // Measured before the move below takes the record's content; the extra byte is for the
    // separator in the list.
    size += json::dump(p).size() + 1;
    pilots.push_back(std::move(p));
    // Pilots 0, 8, 16 and so on each bring a controller along, which counts towards the size too.
    if (i % 8 == 0) {
      json::Value c = controller(i);
      size += json::dump(c).size() + 1;
      controllers.push_back(std::move(c));
    }
    ++i;
  }
  doc["pilots"] = std::move(pilots);
  doc["controllers"] = std::move(controllers);
  doc["prefiles"] = json::Value::array();
  return json::dump(doc);
}

}  // namespace tarnel::standin
