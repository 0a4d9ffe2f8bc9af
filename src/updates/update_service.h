#pragma once
// The update service: the client status notice and the update cycle.
#include <optional>
#include <string>

#include "base/json_strict.h"
#include "base/answer.h"

namespace tarnel {

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // The update cycle's current status ({"state": "idle"} and so on).
  virtual json::Value update_status() = 0;
  // The stored update-required notice, none when there is none.
  virtual std::optional<json::Value> required_update() = 0;
  // Body of check_updates (task): answers the resulting status.
  virtual void check_updates(Responder done) = 0;
  // Installs the downloaded update and restarts; answers the failure sentence
  // when it could not.
  virtual std::optional<std::string> install_update() = 0;
  // Spawns the status and update loops.
  virtual void start_updates() = 0;
  // Runs the client status check once, as a task of its own (after an HTTP
  // 426); returns at once.
  virtual void start_status_check() = 0;
};

}  // namespace tarnel
