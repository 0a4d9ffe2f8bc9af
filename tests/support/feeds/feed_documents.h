// Feed documents in the VATSIM v3 shape, for the stand-in feeds, tests and benchmarks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::standin {

struct FeedEntry {
  std::string callsign;
  std::optional<std::string> altitude;  // none: "flight_plan": null
};

// A document in the VATSIM v3 shape (general, pilots with the usual keys, controllers, ...)
// listing these pilots in order.
std::string feed_document(const std::vector<FeedEntry>& pilots);

// A synthetic document of about `bytes` bytes: generated pilots with full flight plans and
// routes, plus controllers and prefiles, realistic in shape.
std::string synthetic_feed_document(std::size_t bytes);

}  // namespace tarnel::standin
