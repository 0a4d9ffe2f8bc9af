// Stand-in for the online networks' public data feeds: the VATSIM v3 document at
// GET /v3/vatsim-data.json and the MFLY document at GET /api/v1/data/openfsd-data.json, each
// answering whatever document was set last (404 before).
//
//   tarnel::standin::StandinFeeds feeds;
//   feeds.set_vatsim(tarnel::standin::feed_document({{"BAW32", "FL350"}}));
//   feeds.start();
//   options.vatsim_url = feeds.vatsim_url();
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "feeds/feed_documents.h"
#include "kit/server.h"

namespace tarnel::standin {

class StandinFeeds {
 public:
  StandinFeeds();
  std::uint16_t start() { return server_.start(); }
  Server& server() { return server_; }

  void set_vatsim(std::string document);
  void set_mfly(std::string document);

  std::string vatsim_url() const { return server_.base_url() + "/v3/vatsim-data.json"; }
  std::string mfly_url() const { return server_.base_url() + "/api/v1/data/openfsd-data.json"; }
  Route vatsim_route() const { return vatsim_; }
  Route mfly_route() const { return mfly_; }

 private:
  Server server_;
  Route vatsim_;
  Route mfly_;
};

}  // namespace tarnel::standin
