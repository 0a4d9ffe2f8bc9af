#pragma once
// Bodies of the airline-data commands. Each runs as a task and answers
// through its responder exactly once.
#include <optional>
#include <string>

#include "base/answer.h"

namespace tarnel {

class AirlineData {
 public:
  virtual ~AirlineData() = default;
  virtual void get_pilot(Responder done) = 0;
  virtual void get_bids(Responder done) = 0;
  virtual void get_fleet(std::optional<std::string> icao_type, Responder done) = 0;
  virtual void get_latest_ofp(Responder done) = 0;
  virtual void get_live_map(std::optional<bool> all, Responder done) = 0;
  virtual void get_finance(Responder done) = 0;
  virtual void deadhead(std::string to_icao, std::optional<std::string> icao_type,
                        Responder done) = 0;
};

}  // namespace tarnel
