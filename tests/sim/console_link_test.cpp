// The program's console, started with --xplane-host pointed at the stand-in,
// shows the connected simulator status with the aircraft and its position.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "xplane/standin_xplane.h"

// Passed to `posix_spawn` so that the console inherits the test's environment.
extern char** environ;

namespace tarnel {
namespace {

// Reads the console's lines until one contains `needle` (true) or it ends or
// the time is up (false).
bool read_until(int fd, const std::string& needle, std::string& seen,
                std::chrono::seconds timeout) {
  // The deadline is fixed once, so each poll gets only the time left and a steady trickle of
  // output cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (seen.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    // Everything read is kept and searched as a whole, so text split across two reads is still
    // found.
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

TEST(ConsoleLink, ShowsTheConnectedSimulator) {
  standin::StandinXplane xp;
  SimState parked;
  parked.lat = 47.4583;
  parked.lon = 8.5481;
  parked.on_ground = true;
  xp.set_state(parked, {"B738", "D-ABCD", "Boeing 737-800"});
  xp.start();

  // `mkdtemp` replaces the X characters in place, so this must be a writable array.
  char templ[] = "/tmp/console-link-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const std::string dir = templ;
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child must not keep the write end of its own input, or it would never see the end of input
  // when the test closes its copy. The parent likewise closes the ends it does not use, so that
  // reading `out` can reach its end.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string host = xp.host();
  const char* argv[] = {CONSOLE_PATH,  "--config-dir",  dir.c_str(),  "--data-dir", dir.c_str(),
                        "--minimized", "--xplane-host", host.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, CONSOLE_PATH, &actions, nullptr, const_cast<char**>(argv), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);

  std::string seen;
  // The needle joins the connected status to the aircraft and position set above, so both must
  // appear together in the same output.
  EXPECT_TRUE(read_until(out[0],
                         R"("state":"connected","message":"Connected to X-Plane 12.4.0"}],)"
                         R"("info":{"aircraftIcao":"B738","tail":"D-ABCD","title":"Boeing )"
                         R"(737-800"},"lat":47.4583,"lon":8.5481,"onGround":true)",
                         seen, std::chrono::seconds(20)))
      << seen;
  ::close(in[1]);  // end of input: the console ends
  // This byte is not expected in the output, so the call reads on until the console closes its end
  // or ten seconds pass. Draining the pipe keeps the console from blocking on a full one while it
  // ends.
  std::string rest;
  read_until(out[0], "\x01", rest, std::chrono::seconds(10));
  ::close(out[0]);
  int status = -1;
  ::waitpid(pid, &status, 0);
  // A console killed by a signal fails here too, not just one with a nonzero status.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnel
