#pragma once
// The update service of the program: the client status check and the update cycle of
// src/updates behind the app core's UpdateService interface.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "flight/flight_service.h"
#include "updates/update_service.h"

namespace tarnel {

struct UpdateServiceConfig {
  // The minisign public key file in base64 (152 characters); the build's key when none.
  std::optional<std::string> public_key;
  // The program file an installation replaces; the running program when none.
  std::optional<std::filesystem::path> install_path;
};

// The minisign public key the program was built with (empty when the build has none; then
// every update check fails).
std::string built_in_updater_key();

struct ServiceContext;

// The client status check goes through the context's shared HTTP client; the updater keeps
// clients of its own for the manifest and the package (their time limit and size cap differ).
std::shared_ptr<UpdateService> make_update_service(const ServiceContext& context,
                                                   std::shared_ptr<FlightService> flight,
                                                   UpdateServiceConfig config = {});

}  // namespace tarnel
