// Whether the page's process can be sandboxed: stand-in tools that behave as bubblewrap does
// where it works, where it cannot make its namespaces, and where a tool is not installed.
#include "shell/web_sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "file_text.h"
#include "temp_dir.h"

namespace tarnel {
namespace {

// A shell script in `dir` standing in for a tool; it keeps its arguments in "<name>.args".
std::filesystem::path stand_in(const std::filesystem::path& dir, const std::string& name,
                               int exit_code) {
  const std::filesystem::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit " << exit_code
                      << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(WebSandbox, UsableOnlyWhereBothToolsAreThereAndBubblewrapCanMakeItsNamespaces) {
  test::TempDir dir;
  const auto works = stand_in(dir.path(), "bwrap", 0);
  const auto refuses = stand_in(dir.path(), "bwrap-refuses", 1);
  const auto proxy = stand_in(dir.path(), "xdg-dbus-proxy", 0);
  const auto missing = dir.path() / "not-installed";
  const auto not_executable = dir.path() / "plain-file";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  struct Case {
    const char* name;
    WebSandboxTools tools;
    bool usable;
    const char* reason_names;  // a path the reason must name
  };
  const Case cases[] = {
      {"both there, bubblewrap works", {works, proxy}, true, ""},
      {"bubblewrap cannot make its namespaces", {refuses, proxy}, false, "bwrap-refuses"},
      {"bubblewrap missing", {missing, proxy}, false, "not-installed"},
      {"bubblewrap not executable", {not_executable, proxy}, false, "plain-file"},
      {"D-Bus proxy missing", {works, missing}, false, "not-installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WebSandboxCheck check = check_web_sandbox(c.tools);
    EXPECT_EQ(check.usable, c.usable);
    EXPECT_NE(check.reason.find(c.reason_names), std::string::npos) << check.reason;
  }
  // The trial unshares every namespace the web process gets and runs a program in them.
  const std::string args = test::read_file_text(dir.path() / "bwrap.args");
  EXPECT_NE(args.find("--unshare-all\n"), std::string::npos) << args;
  EXPECT_TRUE(args.ends_with("\ntrue\n")) << args;
}

}  // namespace
}  // namespace tarnel
