#pragma once
// Bodies of the commands answered on the spot, without waiting on the network.
// All but bootstrap and sign_out run on the main thread; those two wait on the
// keychain and run on the blocking pool (see invoke_handler).
#include <optional>
#include <string>

#include "base/answer.h"
#include "crew/manager/crew_action.h"
#include "settings.h"

namespace tarnel {

struct AppState;

// The application version from the app handle (taken on the main thread).
std::string app_version(AppState& state);
// `version` is app_version's answer.
Answer bootstrap(AppState& state, std::string version);
// Opens the prepared authorise URL in the browser (main thread).
Answer open_sign_in(AppState& state, const std::string& url);
Answer sign_out(AppState& state);
Answer open_link(AppState& state, const std::string& url);
Answer get_flight(AppState& s);
Answer check_departure(AppState& state, const std::string& dep_icao);
Answer crew_action(AppState& state, const CrewAction& action);
Answer crew_profile_info(const std::string& title);
Answer crew_pmdg_status(const std::string& title);
Answer crew_pmdg_enable(const std::string& title);
Answer save_settings(AppState& state, Settings settings);
Answer apply_update(AppState& state);
Answer quit_app(AppState& state);

// The link open_link would hand to the browser, or none when it refuses.
std::optional<std::string> link_target(const std::string& base_url, const std::string& url);

}  // namespace tarnel
