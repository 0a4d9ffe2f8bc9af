/*
 * Turns an update status into the JSON object the front end reads; a field that the state does not
 * use is left out, not sent empty.
 */
#include "updates/update_status.h"

namespace tarnel {

json::Value serialize_update_status(const UpdateStatus& status) {
  using State = UpdateStatus::State;
  json::Value out = json::Value::object();
  // There is no default case, so a compiler's switch warning can point out a new state that has no
  // text here.
  switch (status.state) {
    case State::idle:
      out["state"] = "idle";
      break;
    case State::checking:
      out["state"] = "checking";
      break;
    case State::up_to_date:
      out["state"] = "upToDate";
      break;
    case State::downloading:
      out["state"] = "downloading";
      out["version"] = status.version;
      break;
    case State::ready:
      out["state"] = "ready";
      out["version"] = status.version;
      break;
    case State::failed:
      out["state"] = "failed";
      out["message"] = status.message;
      break;
  }
  return out;
}

}  // namespace tarnel
