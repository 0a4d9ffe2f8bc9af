#pragma once
// Whether the page's process can run inside WebKitGTK's sandbox on this system. The sandbox
// starts each web process through bubblewrap, with a filtering D-Bus proxy in front of the
// buses; where bubblewrap is missing or cannot make its namespaces (some containers, systems
// without unprivileged user namespaces), every web process would fail to start and the
// window would stay empty, so the window then runs without it.
//
//   WebSandboxCheck check = check_web_sandbox();   // blocks while bubblewrap runs `true`
//   if (check.usable) webkit_web_context_set_sandbox_enabled(context, TRUE);
#include <filesystem>
#include <string>

namespace tarnel {

struct WebSandboxTools {
  // Where the WebKitGTK packages look for them.
  std::filesystem::path bubblewrap = "/usr/bin/bwrap";
  std::filesystem::path dbus_proxy = "/usr/bin/xdg-dbus-proxy";
};

struct WebSandboxCheck {
  bool usable = false;
  std::string reason;  // why not, when not usable
};

// Both tools are there and bubblewrap can run a program with every namespace unshared, as
// the web process's launch needs. Blocks for the trial run (a few milliseconds): call it off
// the main loop.
WebSandboxCheck check_web_sandbox(const WebSandboxTools& tools = {});

}  // namespace tarnel
