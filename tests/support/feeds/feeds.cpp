/*
 * Serves two feed documents from one server: the constructor registers both paths as 404, and each
 * setter swaps in a 200 JSON reply through the kept route handle.
 */
#include "feeds/feeds.h"

#include <utility>

namespace tarnel::standin {

StandinFeeds::StandinFeeds() {
  vatsim_ = server_.route("GET", "/v3/vatsim-data.json", Reply::text(404, "Not Found"));
  mfly_ = server_.route("GET", "/api/v1/data/openfsd-data.json", Reply::text(404, "Not Found"));
}

void StandinFeeds::set_vatsim(std::string document) {
  vatsim_.set_reply(Reply::json(200, std::move(document)));
}

void StandinFeeds::set_mfly(std::string document) {
  mfly_.set_reply(Reply::json(200, std::move(document)));
}

}  // namespace tarnel::standin
