#pragma once
// The program's own page in the real WebKit window, run in the test process
// with the real app core, and what the window tests around it share: child
// programs that do not block the main loop, a Secret Service of the test's
// own, the settings that point the program at a stand-in airline, the sign-in
// through that airline, and pictures of the window kept as artifacts.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ports/link_opener.h"
#include "shell/desktop_shell.h"

namespace tarnel::test {

struct Spawned {
  int status = -1;
  std::string out;
};

// Runs a program while the main loop keeps turning; answers its exit status
// and standard output. `input`, when given, is its standard input.
Spawned spawn(const std::vector<std::string>& argv, const char* input = nullptr);

// The system browser, as far as the sign-in needs it: the URLs it was asked
// to open.
class RecordingBrowser final : public LinkOpener {
 public:
  bool open_url(const std::string& url) override;
  std::vector<std::string> urls();

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

// A Secret Service on this test's session bus, its login keyring unlocked
// with a throw-away password.
void start_keyring();

// The settings that point the program at the stand-in airline, with X-Plane
// as the simulator.
void write_settings(const std::string& base_url);

// The text of the first element the selector matches, as JSON ("null" when
// none does).
std::string text_of(WebKitWebView* view, const std::string& selector);

// What the program is started with besides the shell's options.
struct ProgramRun {
  // Process arguments after the program path.
  std::vector<std::string> args;
  // The clock every service follows; none: real time.
  std::shared_ptr<Clock> clock;
};

// Runs the program's page in this process with the real app core; `body`
// runs once start-up has finished, then the program ends with status 77.
void run_program(ShellOptions options, const std::function<void(WebKitWebView*)>& body,
                 ProgramRun run = {});

// Signs in from the sign-in screen: clicks its button, plays the browser's
// part against the airline (the authorisation answers with the program's
// callback) and hands the callback to a second launch of the program, as the
// desktop does.
void sign_in_through_airline(WebKitWebView* view, RecordingBrowser& browser);

// A picture of the whole screen (the X server's root window) for a person to
// look at; nothing compares it.
void screenshot(WebKitWebView* view, const std::string& name);

// A picture of the page as WebKit painted it, the whole document; answers
// false when WebKit gave none.
bool page_snapshot(WebKitWebView* view, const std::string& name);

}  // namespace tarnel::test
