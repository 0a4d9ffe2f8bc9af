/*
 * Runs a turnserver child process for a test and watches it from outside: through a STUN request,
 * its log file and signals. The constructor makes the temporary folder that start() needs for the
 * log, pid file and database; start() then picks a port, spawns the program and polls until it
 * answers. pid_ ties the methods together: above zero there is a child to signal and reap,
 * otherwise pause(), resume() and stop() do nothing. The destructor stops the child before it
 * removes the folder the child writes to.
 */
#include "turn_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnel::test {
namespace {

// A UDP port nobody uses right now on 127.0.0.1.
std::uint16_t free_udp_port() {
  // sin_port stays 0, so bind lets the kernel choose a free port and getsockname reads it back. On
  // failure the result is 0, which start() reports as no free port.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace

TurnServer::TurnServer() {
  std::string templ = (std::filesystem::temp_directory_path() / "crew-turn-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminating null. If it fails, dir_ stays empty and start() refuses to run.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) dir_ = buffer.data();
}

TurnServer::~TurnServer() {
  stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool TurnServer::start() {
  if (dir_.empty()) {
    failure_ = "no temporary folder";
    return false;
  }
  port_ = free_udp_port();
  if (port_ == 0) {
    failure_ = "no free port";
    return false;
  }
  // Relay ports from a range of its own, away from the listening port.
  std::mt19937 random(std::random_device{}());
  // A multiple of 100 from 40000 to 59900; a draw of 7 gives the relay ports 40700 to 40799.
  unsigned relay_base = 40000 + (random() % 200) * 100;
  std::vector<std::string> args = {
      "turnserver",
      "-n",
      // Verbose: the log then shows each allocation made and deleted (live_allocations).
      "-v",
      "--listening-ip=127.0.0.1",
      "--relay-ip=127.0.0.1",
      "--listening-port=" + std::to_string(port_),
      "--min-port=" + std::to_string(relay_base),
      "--max-port=" + std::to_string(relay_base + 99),
      "--lt-cred-mech",
      std::string("--user=") + kUser + ":" + kCredential,
      "--realm=crew.test",
      "--allow-loopback-peers",
      "--no-cli",
      "--no-tls",
      "--no-dtls",
      "--no-rfc5780",
      "--no-stdout-log",
      "--simple-log",
      "--log-file=" + dir_ + "/turn.log",
      "--pidfile=" + dir_ + "/turn.pid",
      "--db=" + dir_ + "/turndb",
  };
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn has
  // returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its own messages go to its log file; what it prints besides is noise.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int spawned = posix_spawnp(&pid_, "turnserver", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    failure_ = "turnserver could not be started (coturn installed?)";
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // The wait of up to 100 ms for a reply also paces the loop. The check for an ended child makes
    // a failed start known at once instead of after ten seconds.
    if (answers_stun(100)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped, so its pid may be reused: stop() must not signal it any more.
      pid_ = -1;
      failure_ = "turnserver exited at start";
      return false;
    }
  }
  failure_ = "turnserver did not answer on its port";
  return false;
}

CrewIceServer TurnServer::ice_server(const char* transport) const {
  CrewIceServer server;
  std::string url = "turn:127.0.0.1:" + std::to_string(port_);
  if (transport) url += std::string("?transport=") + transport;
  server.urls.push_back(std::move(url));
  server.username = kUser;
  server.credential = kCredential;
  return server;
}

std::size_t TurnServer::live_allocations() const {
  // "session 0040...01: new, realm=..." when an allocation is made, "session 0040...01:
  // delete: realm=..." when it goes (released, or expired).
  std::ifstream log(dir_ + "/turn.log");
  std::set<std::string> live;
  std::string line;
  while (std::getline(log, line)) {
    const auto at = line.find("session ");
    if (at == std::string::npos) continue;
    const auto colon = line.find(": ", at);
    if (colon == std::string::npos) continue;
    // "session " is 8 characters long. In "0: session 0041: new," at is 3 and colon is 15, so the
    // id is the 4 characters from 11, "0041".
    std::string id = line.substr(at + 8, colon - at - 8);
    const std::string_view rest = std::string_view(line).substr(colon + 2);
    if (rest.starts_with("new,")) live.insert(id);
    if (rest.starts_with("delete:")) live.erase(id);
  }
  return live.size();
}

void TurnServer::pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void TurnServer::resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

bool TurnServer::answers_stun(int timeout_ms) const {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port_);
  // A STUN binding request: type 0x0001, length 0, magic cookie, transaction id.
  std::array<unsigned char, 20> request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  for (std::size_t i = 8; i < request.size(); ++i) request[i] = static_cast<unsigned char>(i);
  bool answered = false;
  if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
      static_cast<ssize_t>(request.size())) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) == 1) {
      unsigned char reply[512];
      // 0x0101 is a binding success response, and a STUN header takes 20 bytes. The length is
      // tested first, so the type is read only from bytes that arrived.
      answered = recv(fd, reply, sizeof reply, 0) >= 20 && reply[0] == 0x01 && reply[1] == 0x01;
    }
  }
  close(fd);
  return answered;
}

void TurnServer::stop() {
  if (pid_ <= 0) return;
  // A process stopped by pause() would not act on SIGTERM until continued.
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  // About two seconds to end by itself, then SIGKILL, which cannot be caught, so the blocking wait
  // can follow.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace tarnel::test
