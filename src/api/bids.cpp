/*
 * Converts a bid between the server's JSON and BidItem, field by field. Reading throws at the
 * first required key that is missing or of the wrong type, so a caller never receives a
 * half-filled bid. The key names appear once in each direction and must stay the same in both for
 * a written bid to be readable again.
 */
#include "api/bids.h"

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace tarnel {

BidItem BidItem::from_json(const json::Value& v) {
  json::ObjectReader r(v, "BidItem");
  BidItem b;
  b.bid_id = r.required<std::int64_t>("bidId");
  b.flight_id = r.required<std::int64_t>("flightId");
  b.flight_number = r.required<std::string>("flightNumber");
  b.callsign = r.required<std::string>("callsign");
  b.dep_icao = r.required<std::string>("depIcao");
  b.arr_icao = r.required<std::string>("arrIcao");
  b.alt_icao = r.optional<std::string>("altIcao");
  b.std_utc = r.optional<std::string>("stdUtc");
  b.block_minutes = r.required<std::int64_t>("blockMinutes");
  b.route = r.optional<std::string>("route");
  b.level = r.optional<std::int64_t>("level");
  b.aircraft = r.optional<AircraftRef>("aircraft");
  b.eligible_types = r.required<std::vector<std::string>>("eligibleTypes");
  return b;
}

// Absent values are written as null rather than left out: a bid without altIcao still has that
// key.
json::Value BidItem::to_json() const {
  return json::ObjectWriter()
      .add("bidId", bid_id)
      .add("flightId", flight_id)
      .add("flightNumber", flight_number)
      .add("callsign", callsign)
      .add("depIcao", dep_icao)
      .add("arrIcao", arr_icao)
      .add("altIcao", alt_icao)
      .add("stdUtc", std_utc)
      .add("blockMinutes", block_minutes)
      .add("route", route)
      .add("level", level)
      .add("aircraft", aircraft)
      .add("eligibleTypes", eligible_types)
      .take();
}

}  // namespace tarnel
