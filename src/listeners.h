#pragma once
// The listeners that turn service changes into front-end events.
#include <memory>

namespace tarnel {

struct AppState;

// Fills the flight, crew-banner, simulator and crew-session slots. Called once
// at start-up, before any service task runs.
void install_listeners(const std::shared_ptr<AppState>& state);

}  // namespace tarnel
