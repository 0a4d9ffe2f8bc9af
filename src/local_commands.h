#pragma once
// Bodies of the commands answered on the spot, on the main thread, without
// waiting on the network.
#include <optional>
#include <string>

#include "base/answer.h"
#include "settings.h"

namespace tarnel {

struct AppState;

Answer bootstrap(AppState& state);
Answer sign_in(AppState& state);
Answer sign_out(AppState& state);
Answer open_link(AppState& state, const std::string& url);
Answer get_flight(AppState& s);
Answer check_departure(AppState& state, const std::string& dep_icao);
Answer crew_action(AppState& state, const json::Value& action);
Answer crew_profile_info(const std::string& title);
Answer crew_pmdg_status(const std::string& title);
Answer crew_pmdg_enable(const std::string& title);
Answer save_settings(AppState& state, Settings settings);
Answer apply_update(AppState& state);
Answer quit_app(AppState& state);

// The link open_link would hand to the browser, or none when it refuses.
std::optional<std::string> link_target(const std::string& base_url, const std::string& url);

}  // namespace tarnel
