#pragma once
// Whether a child process of this test has ended. kill(pid, 0) cannot tell: it succeeds on a
// child that has ended and is not reaped yet (a zombie) as on one that runs.
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace tarnel::test {

// True once this process's child `pid` has ended, reaped or not; false while it runs after
// `wait_up_to`. A child that was killed ends once the kernel has taken it down, which a busy
// machine may put off for a moment: wait for that, with a bound it will never need.
// A child that has ended stays unreaped for whoever waits for it. Once reaped, its number may
// go to another process, which is not this process's child: that answers true too.
inline bool child_ended(pid_t pid, std::chrono::milliseconds wait_up_to = {}) {
  const auto until = std::chrono::steady_clock::now() + wait_up_to;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return errno == ECHILD;
    }
    if (info.si_pid == pid) return true;  // while no child has ended, si_pid stays 0
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tarnel::test
