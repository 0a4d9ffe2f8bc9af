#pragma once
// The crew session manager: the open shared-cockpit session and its commands.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_strict.h"
#include "base/answer.h"

namespace tarnel {

using SessionListener = std::function<void(std::optional<json::Value> status)>;

enum class CrewOffer { no_session, accepted, busy };

class CrewManager {
 public:
  virtual ~CrewManager() = default;
  virtual void set_session_listener(std::shared_ptr<const SessionListener> listener) = 0;
  // The CrewStatus of the open session, none without one.
  virtual std::optional<json::Value> crew_status_snapshot() = 0;
  // Links a new PIREP to the session this station hosts; never waits.
  virtual void attach_crew_pirep(std::optional<std::string> pirep_id) = 0;
  // The CrewAction reader: the error text when `action` is not accepted.
  virtual std::optional<std::string> check_crew_action(const json::Value& action) = 0;
  // Offers the action to the open session's queue without waiting.
  virtual CrewOffer offer_action(const json::Value& action) = 0;

  // Task bodies.
  virtual void crew_create(std::optional<std::string> pirep_id,
                           std::optional<std::vector<std::uint64_t>> invite_pilot_numbers,
                           Responder done) = 0;
  virtual void crew_join(std::string code, Responder done) = 0;
  virtual void crew_leave(Responder done) = 0;
  virtual void crew_invites(Responder done) = 0;
};

}  // namespace tarnel
