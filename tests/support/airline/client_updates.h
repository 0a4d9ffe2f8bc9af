// Stand-in routes of the airline server for the client status and the updater: the status
// answer, the update manifest and the package downloads. Registered on any kit server,
// usually the stand-in airline's:
//
//   tarnel::standin::StandinClientUpdates updates(airline.server());
//   updates.set_required("0.4.0", "Please update.");          // or set_not_required()
//   updates.publish("0.4.0", package_bytes, signature_text);  // manifest answers it
//   updates.manifest_route().fail_once(Reply::json(200, R"({"version":1})"));
//
// GET /api/client/status answers {"required": false} until told otherwise. GET
// /api/client/update/{target}/{arch}/{version} answers 204 until a release is published,
// then {"version", "url", "signature"} with the url pointing at GET /downloads/{name}.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/server.h"

namespace tarnel::standin {

class StandinClientUpdates {
 public:
  explicit StandinClientUpdates(Server& server);

  void set_required(std::optional<std::string> minimum, std::optional<std::string> message);
  void set_not_required();

  // The manifest offers this release; the package is served at package_url().
  void publish(std::string version, std::string package, std::string signature);
  // Serves other bytes than the ones published (the manifest keeps its signature).
  void replace_package(std::string package);
  void withdraw();  // back to 204
  std::string package_url() const;

  Route status_route() const { return status_; }
  Route manifest_route() const { return manifest_; }
  Route package_route() const { return package_; }

  struct State;

 private:
  Server& server_;
  std::shared_ptr<State> state_;
  Route status_;
  Route manifest_;
  Route package_;
};

}  // namespace tarnel::standin
