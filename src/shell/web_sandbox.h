#pragma once
// Whether the page's process can run inside WebKitGTK's sandbox on this system. The sandbox
// starts each web process through bubblewrap, with a filtering D-Bus proxy in front of the
// buses; where bubblewrap is missing or cannot make its namespaces (some containers, systems
// without unprivileged user namespaces), every web process would fail to start and the
// window would stay empty, so the window then runs without it.
//
//   WebSandboxTrial trial(tools);                 // starts bubblewrap, returns at once
//   ...                                           // other start-up work
//   if (trial.result().usable) webkit_web_context_set_sandbox_enabled(context, TRUE);
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnel {

struct WebSandboxTools {
  // Where the WebKitGTK packages look for them.
  std::filesystem::path bubblewrap = "/usr/bin/bwrap";
  std::filesystem::path dbus_proxy = "/usr/bin/xdg-dbus-proxy";
  // How long from its start the trial may take. The window waits for its answer, so a
  // bubblewrap that hangs must not hold the start: past this the page runs without it.
  std::chrono::milliseconds trial_deadline{3000};
};

struct WebSandboxCheck {
  bool usable = false;
  std::string reason;  // why not, when not usable
};

// A trial run of bubblewrap in the same namespaces the web process gets. It starts in the
// constructor and is answered by result(); a trial still running when the object goes is
// ended, so nothing of it outlives the program.
class WebSandboxTrial {
 public:
  explicit WebSandboxTrial(WebSandboxTools tools = {});
  ~WebSandboxTrial();
  WebSandboxTrial(const WebSandboxTrial&) = delete;
  WebSandboxTrial& operator=(const WebSandboxTrial&) = delete;

  // Both tools are there and bubblewrap ran a program with every namespace unshared. Waits
  // for the trial until its deadline at most; a trial that has not ended by then is stopped
  // and counts as failed. Answers the same on every call.
  WebSandboxCheck result();

 private:
  void stop();

  WebSandboxTools tools_;
  std::chrono::steady_clock::time_point deadline_;
  pid_t pid_ = -1;  // the running trial, until it is reaped
  std::optional<WebSandboxCheck> answer_;
};

// A trial from start to answer, for callers with nothing to do meanwhile. Blocks for the
// trial (a few milliseconds, at most the deadline): call it off the main loop.
WebSandboxCheck check_web_sandbox(const WebSandboxTools& tools = {});

}  // namespace tarnel
