// A crew manager without a crew runtime: no session is ever open; creating one
// is refused without a request, and the other session requests go to the
// server through the API client.
#include <mutex>

#include "crew/manager/standin_crew_manager.h"

namespace tarnel {
namespace {

constexpr const char* kCrewCreateUnavailableSentence = "Crew sessions are not available.";

class StandinCrewManager final : public CrewManager {
 public:
  explicit StandinCrewManager(std::shared_ptr<ApiClient> api) : api_(std::move(api)) {}

  void set_session_listener(std::shared_ptr<const SessionListener> listener) override {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
  }
  std::optional<json::Value> crew_status_snapshot() override { return std::nullopt; }
  void attach_crew_pirep(std::optional<std::string>) override {}  // never hosts a session

  std::optional<std::string> check_crew_action(const json::Value& action) override {
    if (!action.is_object()) return "expected an object, got " + std::string(json_kind(action));
    auto kind = action.find("kind");
    if (kind == action.end() || !kind->is_string()) return std::string("missing \"kind\"");
    return std::nullopt;
  }
  CrewOffer offer_action(const json::Value&) override { return CrewOffer::no_session; }

  // Hosting needs the crew runtime, which this manager does not have: nothing is sent.
  void crew_create(std::optional<std::string>, std::optional<std::vector<std::uint64_t>>,
                   Responder done) override {
    done(Answer::failure(kCrewCreateUnavailableSentence));
  }
  void crew_join(std::string, Responder done) override {
    fail_through_server({"POST", "/crew/sessions/join", {}, json::Value::object()}, std::move(done));
  }
  void crew_leave(Responder done) override {
    // No session to leave: the front end only hears that there is none.
    {
      std::lock_guard lock(listener_mutex_);
      if (listener_) (*listener_)(std::nullopt);
    }
    done(Answer::success());
  }
  void crew_invites(Responder done) override {
    api_->send_request({"GET", "/crew/sessions/mine", {}, std::nullopt}, [done](ApiResponse r) {
      if (r.error) return done(Answer::failure(format_request_error(*r.error)));
      done(Answer::success(r.value ? *r.value : json::Value(nullptr)));
    });
  }

 private:
  void fail_through_server(ApiRequest request, Responder done) {
    api_->send_request(std::move(request), [done](ApiResponse r) {
      done(Answer::failure(r.error ? format_request_error(*r.error)
                                   : "Unexpected response from Tarnel Airlines."));
    });
  }

  std::shared_ptr<ApiClient> api_;
  std::mutex listener_mutex_;
  std::shared_ptr<const SessionListener> listener_;
};

}  // namespace

std::shared_ptr<CrewManager> make_standin_crew_manager(std::shared_ptr<ApiClient> api) {
  return std::make_shared<StandinCrewManager>(std::move(api));
}

}  // namespace tarnel
