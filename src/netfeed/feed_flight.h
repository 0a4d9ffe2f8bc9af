#pragma once
// What the traffic feed needs of the active flight. Flight operations owns the flight and
// its lock; it implements this small interface so the feed can read and write under that
// lock without knowing the flight's whole record.
#include <functional>
#include <optional>
#include <string>

#include "tracker/flight_vocabulary.h"

namespace tarnel::netfeed {

// The active flight as the feed sees it; valid only inside with_active_flight.
struct FeedFlightView {
  const std::string& pirep_id;
  const std::string& callsign;           // of the flight's context
  const std::string& network;            // "OFFLINE", "VATSIM", "PILOTEDGE" or "MFLY"
  bool filing;                           // the flight is being filed
  Phase phase;                           // the tracker's phase
  std::optional<double>& target_alt_ft;  // the tracker's target altitude, writable
};

class ActiveFlightAccess {
 public:
  virtual ~ActiveFlightAccess() = default;
  // Runs `visit` while holding the active-flight lock, with the active flight, or with null
  // when no flight is active. When `visit` answers true it has changed the flight, which is
  // then saved to the local store before the lock is released.
  virtual void with_active_flight(const std::function<bool(FeedFlightView*)>& visit) = 0;
};

}  // namespace tarnel::netfeed
