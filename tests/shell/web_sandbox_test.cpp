// Whether the page's process can be sandboxed: stand-in tools that behave as bubblewrap does
// where it works, where it cannot make its namespaces, where it hangs and where a tool is not
// installed; and whether the sandboxed process could reach the X display.
#include "shell/web_sandbox.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "child_ended.h"
#include "file_text.h"
#include "shell/sandbox_display.h"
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

// A bubblewrap that never ends: it notes its process id, then sleeps.
std::filesystem::path hanging_stand_in(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / "bwrap-hangs";
  std::ofstream(path) << "#!/bin/sh\necho $$ > \"$0.pid.new\"\nmv \"$0.pid.new\" \"$0.pid\"\n"
                         "exec sleep 600\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// The process id the hanging stand-in noted, once it has started.
pid_t started_pid(const std::filesystem::path& stand_in) {
  const std::filesystem::path file = stand_in.string() + ".pid";
  for (int i = 0; i < 30000 && !std::filesystem::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!std::filesystem::exists(file)) return -1;
  return static_cast<pid_t>(std::stol(test::read_file_text(file)));
}

TEST(WebSandbox, ATrialPastItsDeadlineFailsAndNoTrialOutlivesItsObject) {
  test::TempDir dir;
  const auto proxy = stand_in(dir.path(), "xdg-dbus-proxy", 0);
  const auto hangs = hanging_stand_in(dir.path());
  {
    // Asked once the deadline has passed: the answer comes at once, and the trial is ended.
    WebSandboxTrial trial({hangs, proxy, std::chrono::milliseconds(0)});
    const pid_t pid = started_pid(hangs);
    ASSERT_GT(pid, 0);
    const WebSandboxCheck check = trial.result();
    EXPECT_FALSE(check.usable);
    EXPECT_NE(check.reason.find("bwrap-hangs did not finish its trial within 0 ms"),
              std::string::npos)
        << check.reason;
    // Killed: it ends as soon as the system has taken it down.
    EXPECT_TRUE(test::child_ended(pid, std::chrono::seconds(10)));
    EXPECT_FALSE(trial.result().usable);  // the same answer again, without a new trial
  }
  std::filesystem::remove(hangs.string() + ".pid");
  {
    // Never asked (a start that ended before its window was built): it goes with its object.
    pid_t pid = -1;
    {
      WebSandboxTrial trial({hangs, proxy, std::chrono::hours(1)});
      pid = started_pid(hangs);
      ASSERT_GT(pid, 0);
      EXPECT_FALSE(test::child_ended(pid));
    }
    EXPECT_TRUE(test::child_ended(pid, std::chrono::seconds(10)));
  }
}

// A socket file in `dir` as an X server leaves it: "X<n>", listening or not.
void x_socket(const std::filesystem::path& dir, int number, bool listening, int* fd_out) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir / ("X" + std::to_string(number))).string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    ASSERT_EQ(::listen(fd, 1), 0);
    *fd_out = fd;
  } else {
    ::close(fd);  // the file stays behind, with nobody listening
  }
}

TEST(SandboxDisplay, ReachableOnlyThroughALocalDisplaysListeningSocketFile) {
  test::TempDir dir;
  int server = -1;
  x_socket(dir.path(), 7, true, &server);
  int unused = -1;
  x_socket(dir.path(), 8, false, &unused);
  struct Case {
    const char* display;
    bool usable;
    const char* reason_names;
  };
  const Case cases[] = {
      {":7", true, ""},
      {":7.0", true, ""},
      {":8", false, "/X8"},                         // a server's file left behind: nobody listens
      {":9", false, "/X9"},                         // only an abstract socket, or no server at all
      {"localhost:10.0", false, "localhost:10.0"},  // over TCP, as an SSH session's
      {"unix:7", false, "unix:7"},
      {":7x", false, ":7x"},
      {":", false, "\":\""},
      {"", false, "\"\""},
      {nullptr, false, "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display ? c.display : "(unset)");
    const WebSandboxCheck check = check_sandbox_display(c.display, dir.path());
    EXPECT_EQ(check.usable, c.usable);
    EXPECT_NE(check.reason.find(c.reason_names), std::string::npos) << check.reason;
  }
  ::close(server);
}

}  // namespace
}  // namespace tarnel
