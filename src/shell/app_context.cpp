/*
 * Assembles the shell's fixed configuration and answers the checks made against it: whether a
 * command name is in the page's table, and which origin a URL has. Build macros select the
 * development or the packaged scheme, origin and policy. Both policies grow from one directive
 * list, which the development one then changes by position. The text url_origin returns is meant
 * to be compared as a plain string with page_origin, so both need the same lower-case form without
 * a trailing slash.
 */
#include "shell/app_context.h"

#include <algorithm>
#include <cctype>

#include "base/program_version.h"
#include "shell/shell_build_config.h"

namespace tarnel {
namespace {

// Keep kPageCommandCount equal to the number of names: one name too many does not compile, while
// one too few leaves an empty entry at the end, which an empty command name would match.
constexpr std::array<std::string_view, kPageCommandCount> kPageCommands = {
    "apply_update",     "bootstrap",        "cancel_flight",     "check_departure", "check_updates",
    "crew_action",      "crew_create",      "crew_invites",      "crew_join",       "crew_leave",
    "crew_pmdg_enable", "crew_pmdg_status", "crew_profile_info", "crew_status",     "deadhead",
    "file_flight",      "finder_poll",      "finder_start",      "finder_stop",     "get_bids",
    "get_finance",      "get_fleet",        "get_flight",        "get_latest_ofp",  "get_live_map",
    "get_pilot",        "get_sim",          "open_link",         "quit_app",        "save_settings",
    "sign_in",          "sign_out",         "start_flight"};

struct Directive {
  const char* name;
  std::string sources;
};

// The separator goes in front of each directive but the first, giving "base-uri 'none';
// connect-src ..." with nothing trailing.
std::string join(const std::array<Directive, 11>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    out += d.sources;
  }
  return out;
}

// The page reaches the back end only through the script message channel, so
// no IPC origin is listed. The simulator's local web API is not listed
// either: the page never talks to it, and a script that got into the page
// could otherwise command the simulator.
std::array<Directive, 11> packaged_directives() {
  const std::string airline = TARNEL_SHELL_AIRLINE_ORIGIN;
  const std::string second = TARNEL_SHELL_SECOND_SITE_ORIGIN;
  const std::string radio = TARNEL_SHELL_RADIO_ORIGIN;
  // The development policy edits entries 1 (connect-src), 9 (script-src) and 10 (style-src) by
  // index, so a directive inserted or moved here needs those indexes changed too.
  return {{
      {"base-uri", "'none'"},
      {"connect-src", "'self' " + airline + " " + second + " " + radio},
      {"default-src", "'self'"},
      {"font-src", "'self'"},
      {"form-action", "'none'"},
      {"frame-ancestors", "'none'"},
      {"img-src", "'self' data:"},
      {"media-src", radio},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self'"},
  }};
}

}  // namespace

std::string packaged_content_security_policy() {
  return join(packaged_directives());
}

std::string development_content_security_policy() {
  auto d = packaged_directives();
  // Appended, so the packaged origins stay reachable; the leading space keeps the new sources
  // apart from the last of them. The two lists below are replaced whole.
  d[1].sources += " ws://localhost:1420 http://localhost:1420";
  d[9].sources = "'self' http://localhost:1420";
  d[10].sources = "'self' 'unsafe-inline'";
  return join(d);
}

AppContext build_app_context() {
  AppContext c;
  c.version = kProgramVersion;
  c.page_commands = kPageCommands;
#if TARNEL_SHELL_DEV_SERVER
  c.development = true;
  c.page_scheme = "http";
  c.page_origin = "http://localhost:1420";
  c.page_url = c.page_origin + "/";
  c.content_security_policy = development_content_security_policy();
#else
  c.page_scheme = "tarnel-app";
  c.page_origin = "tarnel-app://app";
  c.page_url = c.page_origin + c.window.page;
  c.content_security_policy = packaged_content_security_policy();
#endif
#ifdef NDEBUG
  // With NDEBUG the tools follow the development server setting; without it they are on for the
  // packaged page as well.
  c.developer_tools = c.development;
#else
  c.developer_tools = true;
#endif
  return c;
}

bool page_command_allowed(const AppContext& context, std::string_view name) {
  return std::find(context.page_commands.begin(), context.page_commands.end(), name) !=
         context.page_commands.end();
}

std::string url_origin(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(url.substr(0, colon));
  for (char& ch : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.')
      return {};
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  // The index is valid because an empty scheme was refused above.
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  if (url.substr(colon + 1, 2) != "//") return {};
  std::string_view rest = url.substr(colon + 3);
  const size_t end = rest.find_first_of("/?#");
  std::string authority(rest.substr(0, end));
  // A user part would let "https://app@evil" pass for "https://app".
  if (authority.empty() || authority.find('@') != std::string::npos) return {};
  for (char& ch : authority) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return scheme + "://" + authority;
}

}  // namespace tarnel
