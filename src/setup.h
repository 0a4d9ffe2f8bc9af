#pragma once
// Start-up: builds AppState and everything it holds, in a fixed order.
#include <memory>
#include <string>
#include <vector>

#include "app_state.h"
#include "service_wiring.h"
#include "ports/shell.h"

namespace tarnel {

struct SetupResult {
  std::shared_ptr<AppState> state;  // none when start-up stopped
  std::string error;                // the failed step's error text
};

// Runs once, on the main thread, before any command is handled. The caller
// (the shell) keeps the state for the rest of the process.
SetupResult setup_state(const Shell& shell,
                        const ServiceFactories& factories = default_service_factories());

// True when one of the arguments is exactly "--minimized".
bool started_minimized(const std::vector<std::string>& args);

}  // namespace tarnel
