/*
 * Spawns a child process in a group of its own, with a socket pair as its stdin and a pipe as its
 * stdout, and turns its output into a queue of lines. A reader thread fills the queue until end of
 * file or a byte on the wake pipe; next_line, next and next_of_type take from it under `mu`.
 * Writes run on the caller's thread under `in_mu`. The exit status is collected once by waitpid
 * and kept in `exit_code`, which no lock guards, so calls that reap must not overlap.
 */
#include "rtc-peers/foreign_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarnel::rtc_peers {

std::string pion_peer_program() {
  return TARNEL_PION_PEER;
}
std::string chromium_peer_program() {
  return TARNEL_CHROMIUM_PEER;
}

bool wait_for_process_end(pid_t pid, std::chrono::milliseconds timeout) {
  // A process descriptor becomes readable when the process ends.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means no such process, so it has already ended; any other failure is reported as still
  // running.
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int r = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is worked out again after each EINTR so that signals do not stretch the wait.
    // It is clamped at 0 because a negative timeout makes poll wait forever.
    r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
  } while (r < 0 && errno == EINTR);
  ::close(fd);
  return r > 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// Setting the descriptor to -1 makes a second call do nothing, so close_stdin may run before the
// destructor runs it again.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

struct ForeignPeer::Impl {
  pid_t pid = -1;
  int stdin_fd = -1;   // our end of a socket pair: send(MSG_NOSIGNAL) never raises SIGPIPE
  int stdout_fd = -1;  // read end of the peer's stdout pipe
  int wake_read = -1;  // self-pipe that stops the reader thread
  int wake_write = -1;
  std::thread reader;

  std::mutex in_mu;  // guards stdin_fd; apart from `mu` so a blocked write never stalls reading
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> lines;
  bool eof = false;
  std::optional<int> exit_code;

  // `partial` carries an unfinished line between reads: after "ab\ncd" and then "e\n" the queue
  // holds "ab" and "cde".
  void read_loop() {
    std::string partial;
    char buf[65536];
    for (;;) {
      pollfd fds[2] = {{stdout_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // The wake pipe is looked at before stdout, so the thread stops even while some other
      // process still holds the write end open. Output not read by then is dropped.
      if (fds[1].revents != 0) break;
      ssize_t n = ::read(stdout_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      partial.append(buf, static_cast<std::size_t>(n));
      std::size_t start = 0;
      // The lock is taken only after poll and read, so a caller of next_line is not held up while
      // the peer is silent.
      std::lock_guard lock(mu);
      for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.emplace_back(partial, start, nl - start);
      }
      partial.erase(0, start);
      cv.notify_all();
    }
    std::lock_guard lock(mu);
    if (!partial.empty()) lines.push_back(std::move(partial));
    eof = true;
    cv.notify_all();
  }

  // Reaps the child if it has exited; true once its exit code is known.
  bool reap(bool block) {
    // A reaped child cannot be waited for again, so the stored code answers later calls.
    if (exit_code) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return false;
    // A child ended by SIGKILL (9) gives 137.
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  // Waiting on the process descriptor leaves the zombie in place, so a second reap is needed to
  // fetch its status. A deadline already past still finds a child that has exited.
  bool wait_until(Clock::time_point deadline) {
    if (reap(false)) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    wait_for_process_end(pid, std::max(left, std::chrono::milliseconds(0)));
    return reap(false);
  }
};

// The descriptors stay in locals until the spawn succeeds, and each failing path closes them by
// hand, since neither Impl nor an unfinished ForeignPeer would.
ForeignPeer::ForeignPeer(std::string program, std::vector<std::string> args)
    : impl_(std::make_unique<Impl>()) {
  int in_pair[2];
  // Close-on-exec keeps our ends out of child processes; a stray copy of this end would stop the
  // peer from seeing end of file on its stdin.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) {
    throw system_error("socketpair");
  }
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pair[0]);
    ::close(in_pair[1]);
    throw system_error("pipe");
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    for (int fd : {in_pair[0], in_pair[1], out_pipe[0], out_pipe[1]}) ::close(fd);
    throw system_error("pipe");
  }
  ::shutdown(in_pair[0], SHUT_RD);

  std::vector<std::string> argv_store;
  argv_store.push_back(program);
  for (auto& a : args) argv_store.push_back(std::move(a));
  // These pointers lead into the strings of `argv_store`, which must stay unchanged until the
  // spawn is done.
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not inherit close-on-exec, so they stay open in the new program.
  posix_spawn_file_actions_adddup2(&actions, in_pair[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // A blocked or ignored signal stays so across exec; the peer starts with an empty mask and the
  // default SIGPIPE whatever this process has set.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child the leader of a new group numbered like its pid, which is why
  // kill(-pid) also reaches its helpers.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_pair[1]);
  ::close(out_pipe[1]);
  // posix_spawn returns the error number, so the message uses `rc` and not errno.
  if (rc != 0) {
    for (int fd : {in_pair[0], out_pipe[0], wake[0], wake[1]}) ::close(fd);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  impl_->pid = pid;
  impl_->stdin_fd = in_pair[0];
  impl_->stdout_fd = out_pipe[0];
  impl_->wake_read = wake[0];
  impl_->wake_write = wake[1];
  // The thread holds a bare pointer to Impl; the destructor joins it before impl_ is released. It
  // starts last because it reads the fields set above.
  impl_->reader = std::thread([impl = impl_.get()] { impl->read_loop(); });
}

ForeignPeer::~ForeignPeer() {
  close_stdin();
  // The peer closes its connection and exits on its own; the browser bridge needs a moment to
  // shut its browser down.
  if (!impl_->wait_until(Clock::now() + std::chrono::seconds(10))) {
    ::kill(-impl_->pid, SIGTERM);
    if (!impl_->wait_until(Clock::now() + std::chrono::seconds(3))) {
      ::kill(-impl_->pid, SIGKILL);
      impl_->reap(true);
    }
  }
  // Sweep whatever the peer left behind in its group (browser helpers).
  ::kill(-impl_->pid, SIGKILL);
  char one = 1;
  [[maybe_unused]] auto n = ::write(impl_->wake_write, &one, 1);
  // Joined before the descriptors are closed, as the reader still polls them and a closed number
  // could be reused.
  impl_->reader.join();
  close_fd(impl_->stdout_fd);
  close_fd(impl_->wake_read);
  close_fd(impl_->wake_write);
}

bool ForeignPeer::send_line(std::string_view line) {
  std::string data(line);
  data.push_back('\n');
  // Held for the whole loop, so lines sent from two threads do not mix. send may take only part of
  // the data, and a failure midway can leave a partial line with the peer.
  std::lock_guard lock(impl_->in_mu);
  if (impl_->stdin_fd < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(impl_->stdin_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ForeignPeer::send(const json::Value& message) {
  return send_line(json::dump(message));
}

std::optional<std::string> ForeignPeer::next_line(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  // Lines still queued are handed out after end of file too; only an empty queue gives nullopt.
  impl_->cv.wait_for(lock, timeout, [&] { return !impl_->lines.empty() || impl_->eof; });
  if (impl_->lines.empty()) return std::nullopt;
  std::string line = std::move(impl_->lines.front());
  impl_->lines.pop_front();
  return line;
}

std::optional<json::Value> ForeignPeer::next(std::chrono::milliseconds timeout) {
  auto line = next_line(timeout);
  if (!line) return std::nullopt;
  // Valid JSON that is not an object, such as 42, also becomes an error message.
  if (auto value = json::try_parse(*line); value && value->is_object()) return value;
  return json::Value{{"type", "error"}, {"message", *line}};
}

std::optional<json::Value> ForeignPeer::next_of_type(std::string_view type,
                                                     std::chrono::milliseconds timeout,
                                                     std::vector<json::Value>* skipped) {
  // One deadline covers all the lines read, so a chatty peer cannot extend the wait.
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return std::nullopt;
    auto message = next(left);
    if (!message) return std::nullopt;
    if (message->value("type", "") == type) return message;
    if (skipped) skipped->push_back(std::move(*message));
  }
}

void ForeignPeer::close_stdin() {
  std::lock_guard lock(impl_->in_mu);
  close_fd(impl_->stdin_fd);
}

std::optional<int> ForeignPeer::wait_exit(std::chrono::milliseconds timeout) {
  if (!impl_->wait_until(Clock::now() + timeout)) return std::nullopt;
  return impl_->exit_code;
}

void ForeignPeer::kill() {
  ::kill(-impl_->pid, SIGKILL);
  impl_->reap(true);
}

pid_t ForeignPeer::pid() const {
  return impl_->pid;
}

}  // namespace tarnel::rtc_peers
