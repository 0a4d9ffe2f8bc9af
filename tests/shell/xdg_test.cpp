/*
 * These tests check the desktop integration against real files, environment variables and child
 * processes. Paths and autostart entries are steered into known places by temporarily changed XDG
 * variables. The URL handler is pointed at small shell scripts that leave marker files, and the
 * tests poll for those, since the handler does not wait for its child. The last test also reads
 * the child's state from `/proc` and turns the default GLib main context itself, so nothing may
 * run that loop earlier.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "file_text.h"
#include "shell/xdg_platform.h"
#include "temp_dir.h"

namespace tarnel {
namespace {

// Sets a variable for the whole process and puts the earlier value back, or unsets it, at the end
// of the scope. Nested uses undo in reverse order. Only the pointer to the name is kept, so it
// must outlive the object; the tests pass literals.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Xdg, DirectoriesFollowTheXdgVariablesThenHome) {
  EnvVar home("HOME", "/home/pilot");
  {
    EnvVar cfg("XDG_CONFIG_HOME", "/cfg");
    // A relative path is not valid in an XDG variable, so the data directory falls back to the one
    // under HOME.
    EnvVar data("XDG_DATA_HOME", "relative/ignored");
    XdgPaths p;
    EXPECT_EQ(p.config_dir().path, std::filesystem::path("/cfg/ver.odezeruzirarod.udiva"));
    EXPECT_EQ(p.data_dir().path,
              std::filesystem::path("/home/pilot/.local/share/ver.odezeruzirarod.udiva"));
  }
}

TEST(Xdg, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
  // Two layers of escaping add up: quoting puts a backslash before a quote, `$`, backtick or
  // backslash, and the entry's string format doubles each backslash. One backslash therefore
  // becomes four. A percent sign is doubled because it starts a field code, and a newline gives no
  // value at all.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/opt/tarnel/tarnel-didad", R"("/opt/tarnel/tarnel-didad")"},
      {"/home/a b/app", R"("/home/a b/app")"},
      {"/x/\"q\"", R"("/x/\\"q\\"")"},
      {"/x/$HOME/`id`", R"("/x/\\$HOME/\\`id\\`")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/100%", R"("/x/100%%")"},
      {"/x/new\nline", std::nullopt},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(desktop_exec_quote(arg), quoted) << arg;
}

TEST(Xdg, AutostartEntryIsWrittenAndRemoved) {
  test::TempDir dir;
  EnvVar cfg("XDG_CONFIG_HOME", dir.path().string());
  XdgAutostart item("/opt/my apps/tarnel-didad");
  const auto entry = dir.path() / "autostart" / "ver.odezeruzirarod.udiva.desktop";
  ASSERT_TRUE(item.set_enabled(true));
  const std::string text = test::read_file_text(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  // The leading newline ties the key to the start of a line, and the quotes keep the path with its
  // space one argument, apart from `--minimized`.
  EXPECT_NE(text.find("\nExec=\"/opt/my apps/tarnel-didad\" --minimized\n"), std::string::npos);
  ASSERT_TRUE(item.set_enabled(false));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(item.set_enabled(false));  // already off
}

TEST(Xdg, UrlHandlerGetsTheUrlAsOneArgumentWithoutAShell) {
  test::TempDir dir;
  const auto script = dir.path() / "fake-open";
  const auto out = dir.path() / "args";
  {
    // The inner scope closes the script before it is run, as Linux refuses to execute a file still
    // open for writing. The `.done` mark comes last, so once it exists the argument list is
    // complete.
    std::ofstream s(script);
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << out.string() << "'; done\n"
      << "touch '" << out.string() << ".done'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  DefaultUrlHandler handler(script.string());
  // A shell would split this at `&` and `;` and run the `touch`. Passed straight through, it
  // arrives as one line and `pwned` is never created.
  const std::string url =
      "https://x.example/a?b=1&c=$(touch " + (dir.path() / "pwned").string() + ");d`id`'q'";
  ASSERT_TRUE(handler.open_url(url));
  // The handler runs on its own; wait for its mark (loopback-fast).
  for (int i = 0; i < 500 && !std::filesystem::exists(out.string() + ".done"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::read_file_text(out), url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
  EXPECT_FALSE(DefaultUrlHandler((dir.path() / "missing").string()).open_url(url));
}

// The state letter of a process ('Z' for a zombie); 0 once it is gone.
char process_state(const std::string& pid) {
  // The program name stands in parentheses and may itself contain spaces or `)`, so the search is
  // for the last one. In `12 (fake-open) Z 1` the letter is two places after it.
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

TEST(Xdg, UrlHandlerIsReapedByTheMainLoop) {
  test::TempDir dir;
  const auto script = dir.path() / "fake-open";
  const auto pid_file = dir.path() / "pid";
  {
    std::ofstream s(script);
    // The id is written under another name and then moved, so the waiting test cannot read a
    // half-written file.
    s << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".tmp'\n"
      << "mv '" << pid_file.string() << ".tmp' '" << pid_file.string() << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The handler is a temporary and is gone after this line, so reaping must not depend on it.
  ASSERT_TRUE(DefaultUrlHandler(script.string()).open_url("https://x.example/"));
  for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string pid = test::read_file_text(pid_file);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  ASSERT_FALSE(pid.empty());
  // Ended, and left for the main loop: no thread of its own waits for it.
  for (int i = 0; i < 500 && process_state(pid) != 'Z'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(process_state(pid), 'Z');
  // One turn of the main loop's child watch reaps it.
  for (int i = 0; i < 500 && process_state(pid) != 0; ++i) {
    // Does not block; it sleeps only when the loop had nothing to dispatch.
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(process_state(pid), 0);
}

}  // namespace
}  // namespace tarnel
