#include "local_commands.h"

#include "app_state.h"
#include "base/url.h"
#include "crew/manager/crew_answers.h"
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
  const std::optional<std::string> sim_warning = s.crew->sim_warning();
  {
    // Settings first, then each service's own lock in turn.
    std::lock_guard lock(s.settings_mutex);
    out["settings"] = settings_to_json(s.settings);
    out["sim"] = s.hub->sim_status().to_json();
    std::optional<FlightView> flight = s.flight->flight_view();
    out["flight"] = flight ? flight->to_json() : json::Value(nullptr);
    std::optional<CrewBanner> banner = s.flight->current_presence();
    out["crew"] = banner ? banner->to_json() : json::Value(nullptr);
    out["crewSession"] = crew_status_json(s.crew->crew_status_snapshot());
    out["crewSimWarning"] = sim_warning ? json::Value(*sim_warning) : json::Value(nullptr);
    out["update"] = s.updates->update_status();
    out["required"] = s.updates->required_update().value_or(json::Value(nullptr));
  }
  // The first screen has what it needs: the background checks may start.
  if (s.startup_gate) s.startup_gate->open();
  return Answer::success(std::move(out));
}

Answer open_sign_in(AppState& s, const std::string& url) {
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
  // The text goes to another program (the desktop's opener, then the browser), and the page
  // and the server's banner link reach here: only a well-formed https address with a host
  // leaves. Spaces and control characters are no part of an address; the URL grammar refuses
  // them as well, and non-ASCII text not written as escapes.
  if (target.compare(0, 8, "https://") != 0) return std::nullopt;
  for (const char ch : target) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  std::optional<Url> parsed = parse_url(target);
  if (!parsed || parsed->scheme != "https" || !parsed->has_authority || parsed->host.empty())
    return std::nullopt;
  return target;
}

Answer open_link(AppState& s, const std::string& url) {
  std::optional<std::string> target = link_target(s.base_url, url);
  if (!target) return Answer::failure("That link can't be opened.");
  if (!s.shell.links || !s.shell.links->open_url(*target))
    return Answer::failure("Could not open your browser.");
  return Answer::success();
}

Answer get_flight(AppState& s) {
  std::optional<FlightView> view = s.flight->flight_view();
  return Answer::success(view ? view->to_json() : json::Value(nullptr));
}

Answer check_departure(AppState& s, const std::string& dep_icao) {
  return Answer::success(s.flight->check_departure(s.hub->sim_snapshot(), dep_icao).to_json());
}

Answer crew_action(AppState& s, const CrewAction& action) {
  if (auto failure = s.crew->crew_action(action)) return Answer::failure(std::move(*failure));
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
