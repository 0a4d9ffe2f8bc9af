// The airline-data commands before the airline client exists: each goes
// through the API client, which fails as the real one does signed out or
// offline.
#include "event_emitter.h"
#include "services/standins.h"

namespace tarnel {
namespace {

// Every command ends in a failure answer, even when the API client returns a response without an
// error. Most go through fail(); get_pilot has its own handler because it may also announce a lost
// sign-in. The flight service must not be null, while the event emitter may be.
class StandinAirlineData final : public AirlineData {
 public:
  StandinAirlineData(std::shared_ptr<ApiClient> api, std::shared_ptr<SignIn> sign_in,
                     std::shared_ptr<FlightService> flight, std::shared_ptr<EventEmitter> events)
      : api_(std::move(api)),
        sign_in_(std::move(sign_in)),
        flight_(std::move(flight)),
        events_(std::move(events)) {}

  // The event goes out before the answer, so listeners learn of the lost session first. It is sent
  // only when no refresh token is stored: a network error with a token still held gives just the
  // failure answer and leaves the pilot signed in.
  void get_pilot(Responder done) override {
    api_->send_request({"GET", "/me", {}, std::nullopt}, [this, done](ApiResponse r) {
      if (!r.error) return done(Answer::failure("Unexpected response from Tarnel Airlines."));
      // Signed out for good: the front end goes back to sign-in.
      if (!sign_in_->has_stored_refresh_token() && events_) {
        Json change = Json::object();
        change["signedIn"] = false;
        change["error"] = "Your session has ended. Sign in again.";
        events_->emit("auth-changed", change);
      }
      done(Answer::failure(format_request_error(*r.error)));
    });
  }
  void get_bids(Responder done) override { fail({"GET", "/bids", {}, std::nullopt}, done); }
  // A missing type and an empty one both ask for the whole fleet; a type of "A320" adds the query
  // pair type=A320.
  void get_fleet(std::optional<std::string> type, Responder done) override {
    ApiRequest req{"GET", "/fleet", {}, std::nullopt};
    if (type && !type->empty()) req.query.emplace_back("type", *type);
    fail(std::move(req), done);
  }
  void get_latest_ofp(Responder done) override {
    // The POST carries an empty JSON object as its body, unlike the GET requests, which carry
    // none.
    fail({"POST", "/simbrief/latest", {}, Json::object()}, done);
  }
  void get_live_map(std::optional<bool>, Responder done) override {
    // The public map is fetched without a token; with no HTTP client it
    // cannot be reached.
    done(Answer::failure("Tarnel Airlines is not reachable right now."));
  }
  void get_finance(Responder done) override { fail({"GET", "/finance", {}, std::nullopt}, done); }
  // An active flight is refused locally, before any request is sent. Both arguments are ignored,
  // so the request body is empty.
  void deadhead(std::string, std::optional<std::string>, Responder done) override {
    if (flight_->flight_active())
      return done(Answer::failure("Finish or cancel your flight before deadheading."));
    fail({"POST", "/deadhead", {}, Json::object()}, done);
  }

 private:
  // Sends the request and answers with the error's sentence, or with the unexpected-response text
  // if there was no error. The handler copies the responder, so it does not depend on this object.
  void fail(ApiRequest req, Responder done) {
    api_->send_request(std::move(req), [done](ApiResponse r) {
      done(Answer::failure(r.error ? format_request_error(*r.error)
                                   : "Unexpected response from Tarnel Airlines."));
    });
  }

  std::shared_ptr<ApiClient> api_;
  std::shared_ptr<SignIn> sign_in_;
  std::shared_ptr<FlightService> flight_;
  std::shared_ptr<EventEmitter> events_;
};

}  // namespace

std::shared_ptr<AirlineData> make_standin_airline_data(std::shared_ptr<ApiClient> api,
                                                       std::shared_ptr<SignIn> sign_in,
                                                       std::shared_ptr<FlightService> flight,
                                                       std::shared_ptr<EventEmitter> events) {
  return std::make_shared<StandinAirlineData>(std::move(api), std::move(sign_in), std::move(flight),
                                              std::move(events));
}

}  // namespace tarnel
