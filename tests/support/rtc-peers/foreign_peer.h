// Runs a foreign WebRTC peer program (pion-peer, chromium-peer) as a child process and talks
// to it one JSON object per line: descriptions and candidates both ways, events ("open",
// "kind", "pong", "closed", "error") from the peer.
//
//   tarnel::rtc_peers::ForeignPeer peer(tarnel::rtc_peers::pion_peer_program(),
//                                       {"--role", "answerer"});
//   peer.send({{"type", "description"}, {"sdp_type", "offer"}, {"sdp", sdp}});
//   auto answer = peer.next(std::chrono::seconds(30));   // nullopt: nothing in time
//
// The peer's stderr goes to this process's stderr. The destructor closes the peer's stdin
// (its cue to close the connection and exit), waits up to 10 s, then kills what is left of its
// process group. Any program can be run this way (tests run a TURN server with it too).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tarnel::rtc_peers {

// Paths of the peer programs built with the tests.
std::string pion_peer_program();
std::string chromium_peer_program();

// Waits until process `pid` (any process, not only a child) has ended; a zombie counts as
// ended. False when it still runs after `timeout`.
bool wait_for_process_end(pid_t pid, std::chrono::milliseconds timeout);

class ForeignPeer {
 public:
  // Starts `program` with `args` in a process group of its own. Throws std::runtime_error when
  // it cannot be started.
  ForeignPeer(std::string program, std::vector<std::string> args);
  ~ForeignPeer();
  ForeignPeer(const ForeignPeer&) = delete;
  ForeignPeer& operator=(const ForeignPeer&) = delete;

  // Writes one line (a newline is added). False once the peer's stdin is closed or gone.
  bool send_line(std::string_view line);
  bool send(const json::Value& message);

  // The next line the peer printed, waiting up to `timeout`; nullopt on time-out or once the
  // peer closed its stdout and every line was read.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout);
  // The next line as JSON; a line that is not JSON becomes {"type":"error","message":LINE}.
  std::optional<json::Value> next(std::chrono::milliseconds timeout);
  // Reads lines until one has "type" == `type`, handing every other one to `skipped` (when
  // given); nullopt on time-out.
  std::optional<json::Value> next_of_type(std::string_view type, std::chrono::milliseconds timeout,
                                          std::vector<json::Value>* skipped = nullptr);

  // Closes the peer's stdin: it should close its connection and exit.
  void close_stdin();
  // Waits for the peer to exit; its exit code (128 + signal when killed), nullopt on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Kills the peer's whole process group at once (SIGKILL): the peer vanishes without closing
  // anything, as a crashed or disconnected peer would. Returns once it is reaped.
  void kill();

  pid_t pid() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnel::rtc_peers
