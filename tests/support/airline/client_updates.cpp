/*
 * Serves the client status, an update manifest and package bytes from one mutable state that tests
 * change through the setters. The constructor registers three handlers which share ownership of
 * that state, and both handlers and setters take its mutex, so a test may change the answers while
 * the server runs. Whether a release exists is decided by the version alone: the manifest and
 * download routes look at it before using the package or signature.
 */
#include "airline/client_updates.h"

#include <mutex>
#include <utility>

#include "base/json.h"

namespace tarnel::standin {

struct StandinClientUpdates::State {
  std::mutex mu;
  // Held as finished JSON text, so the status handler only copies it.
  std::string status_body = R"({"required":false})";
  std::optional<std::string> version;
  std::string package;
  std::string signature;
};

StandinClientUpdates::StandinClientUpdates(Server& server)
    : server_(server), state_(std::make_shared<State>()) {
  // The handlers capture this shared pointer and not the object itself, so the state stays alive
  // as long as a handler does.
  auto state = state_;
  status_ = server.route("GET", "/api/client/status", [state](const Request&) {
    std::lock_guard lock(state->mu);
    return Reply::json(200, state->status_body);
  });
  Server* srv = &server;
  // The three path segments are not read: every target, architecture and client version gets the
  // same release.
  manifest_ = server.route("GET", "/api/client/update/*/*/*", [state, srv](const Request&) {
    std::lock_guard lock(state->mu);
    if (!state->version) return Reply::empty(204);
    json::Value m = json::Value::object();
    m["version"] = *state->version;
    m["url"] = srv->base_url() + "/downloads/tarnel-didad-" + *state->version;
    m["signature"] = state->signature;
    return Reply::json(200, json::dump(m));
  });
  // The name in the path is not compared with the published version; while a release is out, any
  // name here yields the current package.
  package_ = server.route("GET", "/downloads/*", [state](const Request&) {
    std::lock_guard lock(state->mu);
    if (!state->version) return Reply::text(404, "Not Found");
    Reply r = Reply::empty(200);
    r.headers.set("Content-Type", "application/octet-stream");
    r.body = state->package;
    return r;
  });
}

void StandinClientUpdates::set_required(std::optional<std::string> minimum,
                                        std::optional<std::string> message) {
  json::Value body = json::Value::object();
  body["required"] = true;
  if (minimum) body["minimum"] = *minimum;
  if (message) body["message"] = *message;
  // The body is built before locking, so only the assignment happens under the mutex.
  std::lock_guard lock(state_->mu);
  state_->status_body = json::dump(body);
}

void StandinClientUpdates::set_not_required() {
  std::lock_guard lock(state_->mu);
  state_->status_body = R"({"required":false})";
}

void StandinClientUpdates::publish(std::string version, std::string package,
                                   std::string signature) {
  // All three values change under one lock, so a manifest never pairs a new version with an old
  // signature.
  std::lock_guard lock(state_->mu);
  state_->version = std::move(version);
  state_->package = std::move(package);
  state_->signature = std::move(signature);
}

void StandinClientUpdates::replace_package(std::string package) {
  std::lock_guard lock(state_->mu);
  state_->package = std::move(package);
}

void StandinClientUpdates::withdraw() {
  std::lock_guard lock(state_->mu);
  // Package and signature stay stored, but neither is served until publish sets a version again.
  state_->version.reset();
}

std::string StandinClientUpdates::package_url() const {
  std::lock_guard lock(state_->mu);
  return server_.base_url() + "/downloads/tarnel-didad-" + state_->version.value_or("");
}

}  // namespace tarnel::standin
