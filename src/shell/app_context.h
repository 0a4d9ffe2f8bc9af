#pragma once
// The shell's compiled-in configuration: the program's identity, its one
// window, the page's content-security policy, the commands the page may call
// and the deep-link scheme. Nothing here is read from disk.
#include <array>
#include <string>
#include <string_view>

namespace tarnel {

struct WindowConfig {
  std::string label = "main";
  std::string page = "/index.html";
  std::string title = "Tarnel DIDAD";
  int width = 1100;
  int height = 720;
  int min_width = 900;
  int min_height = 600;
  bool centred = true;
  bool visible = false;  // created hidden; start-up shows it
  bool file_drops = false;
};

inline constexpr size_t kPageCommandCount = 33;

struct AppContext {
  std::string product_name = "Tarnel DIDAD";
  std::string version;
  std::string identifier = "ver.odezeruzirarod.udiva";
  std::string package_name = "tarnel-acars";
  std::string deep_link_scheme = "tarnel-acars";
  WindowConfig window;
  // Where the page comes from: the app-only scheme serving the compiled-in
  // assets, or in development builds the front end's development server.
  std::string page_scheme;  // "tarnel-app"
  std::string page_origin;  // "tarnel-app://app"
  std::string page_url;     // origin + window.page
  bool development = false;
  // The policy sent with every page response (the packaged one, or the
  // development one in development builds).
  std::string content_security_policy;
  // The one script message channel of the page.
  std::string bridge_channel = "tarnel";
  std::array<std::string_view, kPageCommandCount> page_commands{};
  bool developer_tools = false;
};

// The policies, directive by directive in a fixed order.
std::string packaged_content_security_policy();
std::string development_content_security_policy();

// Builds the whole configuration; cannot fail.
AppContext build_app_context();

// True when the command is one the page may call.
bool page_command_allowed(const AppContext& context, std::string_view name);

// The origin ("scheme://host[:port]") of an absolute URL, lower-cased scheme
// and host; empty when the text is not such a URL.
std::string url_origin(std::string_view url);

}  // namespace tarnel
