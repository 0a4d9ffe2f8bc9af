#include "local_commands.h"

#include "app_state.h"
#include "crew/manager/crew_profiles.h"
#include "crew/pmdg/pmdg_options.h"

namespace tarnel {

std::string app_version(AppState& s) {
  return s.shell.app ? s.shell.app->package_version() : std::string();
}

Answer bootstrap(AppState& s, std::string version) {
  json::Value out = json::Value::object();
  out["version"] = std::move(version);
  out["platform"] = "linux";
  out["signedIn"] = s.auth->has_stored_refresh_token();
  out["baseUrl"] = s.base_url;
  {
    // Settings first, then each service's own lock in turn.
    std::lock_guard lock(s.settings_mutex);
    out["settings"] = settings_to_json(s.settings);
    out["sim"] = s.hub->sim_status();
    out["flight"] = s.flight->flight_view().value_or(json::Value(nullptr));
    out["crew"] = s.flight->current_presence().value_or(json::Value(nullptr));
    out["crewSession"] = s.crew->crew_status_snapshot().value_or(json::Value(nullptr));
    out["update"] = s.updates->update_status();
    out["required"] = s.updates->required_update().value_or(json::Value(nullptr));
  }
  return Answer::success(std::move(out));
}

Answer sign_in(AppState& s) {
  std::string url = s.auth->authorize_url();
  if (!s.shell.links || !s.shell.links->open_url(url))
    return Answer::failure("Could not open your browser.");
  return Answer::success();
}

Answer sign_out(AppState& s) {
  if (s.flight->flight_active())
    return Answer::failure("Finish or cancel your flight before signing out.");
  s.auth->forget_tokens();
  json::Value change = json::Value::object();
  change["signedIn"] = false;
  change["error"] = nullptr;
  s.events->emit("auth-changed", change);
  return Answer::success();
}

std::optional<std::string> link_target(const std::string& base_url, const std::string& url) {
  std::string target = url;
  if (!url.empty() && url[0] == '/') {
    std::string base = base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    target = base + url;
  }
  if (target.size() >= 8 && target.compare(0, 8, "https://") == 0) return target;
  return std::nullopt;
}

Answer open_link(AppState& s, const std::string& url) {
  std::optional<std::string> target = link_target(s.base_url, url);
  if (!target) return Answer::failure("That link can't be opened.");
  if (!s.shell.links || !s.shell.links->open_url(*target))
    return Answer::failure("Could not open your browser.");
  return Answer::success();
}

Answer check_departure(AppState& s, const std::string& dep_icao) {
  DepartureCheck check = s.flight->departure_check(*s.hub, dep_icao);
  json::Value out = json::Value::object();
  out["connected"] = check.connected;
  out["ok"] = check.ok;
  out["distanceNm"] = check.distance_nm ? json::Value(*check.distance_nm) : json::Value(nullptr);
  out["message"] = check.message;
  return Answer::success(std::move(out));
}

Answer crew_action(AppState& s, const json::Value& action) {
  switch (s.crew->offer_action(action)) {
    case CrewOffer::no_session:
      return Answer::failure("No crew session.");
    case CrewOffer::busy:
      return Answer::failure("The crew session is busy; try again.");
    case CrewOffer::accepted:
      break;
  }
  return Answer::success();
}

Answer crew_profile_info(const std::string& title) {
  return Answer::success(profile_info_for_title(title));
}

Answer crew_pmdg_status(const std::string& title) {
  return Answer::success(pmdg_status_json(pmdg_status(title)));
}

Answer crew_pmdg_enable(const std::string& title) {
  PmdgEnableResult result = pmdg_enable(title);
  if (!result.status) return Answer::failure(result.error);
  return Answer::success(pmdg_status_json(*result.status));
}

Answer save_settings(AppState& s, Settings next) {
  // Whatever the page sent, X-Plane is the simulator this program flies.
  next.sim = SimChoice::xplane;
  const bool was_enabled = s.settings_copy().launch_at_login;
  const bool switch_login = next.launch_at_login != was_enabled;
  if (switch_login &&
      (!s.shell.login_item || !s.shell.login_item->set_enabled(next.launch_at_login)))
    return Answer::failure("Could not change the launch at login setting.");
  if (!write_settings_file(s.settings_path, next)) {
    // Put the login item back, so it keeps matching the settings in memory.
    if (switch_login) s.shell.login_item->set_enabled(was_enabled);
    return Answer::failure("Could not save settings.");
  }
  {
    std::lock_guard lock(s.settings_mutex);
    s.settings = next;
  }
  return Answer::success(settings_to_json(next));
}

Answer apply_update(AppState& s) {
  if (s.flight->flight_active())
    return Answer::failure("The update will install after your flight is filed.");
  if (auto error = s.updates->install_update()) return Answer::failure(*error);
  return Answer::success();
}

Answer quit_app(AppState& s) {
  if (s.shell.app) s.shell.app->exit_app(0);
  return Answer::success();
}

}  // namespace tarnel
