#pragma once
// The signed-in pilot's profile, as the server sends it and the front end
// receives it.
#include <optional>
#include <string>

#include "base/json.h"

namespace tarnel {

struct Pilot {
  std::string id;  // text, not a number
  std::string pilot_id;
  std::string name;
  std::optional<std::string> rank;
  std::optional<std::string> location_icao;
  std::optional<std::string> home_icao;
  bool simbrief_linked = false;
  std::string hoppie_station;
  std::string airline_icao;
  bool charter_enabled = false;
  bool deadhead_enabled = false;  // false when missing
  bool private_flights = false;   // false when missing
  std::optional<std::string> banner;
  std::optional<std::string> banner_link;

  // Strict; throws json::Error. A missing `deadheadEnabled` or
  // `privateFlights` reads as false; null there is refused like any other
  // non-boolean.
  static Pilot from_json(const json::Value& v);
  // All fourteen keys in this order, null for an absent text.
  json::Value to_json() const;

  friend bool operator==(const Pilot&, const Pilot&) = default;
};

}  // namespace tarnel
