/*
 * Parses the port strictly, so a malformed command line ends in the usage text, and stops the
 * server without a signal handler: the two stop signals are blocked first, then one is collected
 * with sigwait.
 */
#include "kit/standin_main.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

namespace tarnel::standin {

namespace {
std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it can't use, so "80x" fails on ptr != end; "65536"
  // parses but is out of range.
  if (ec != std::errc() || ptr != end || text.empty() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}
}  // namespace

std::optional<std::uint16_t> port_from_args(int argc, char** argv) {
  std::optional<std::uint16_t> port = 0;
  for (int i = 1; i < argc && port; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      // A trailing "--port" without a value misses this branch and is refused below.
      port = parse_port(argv[++i]);
    } else if (arg.starts_with("--port=")) {
      port = parse_port(arg.substr(7));
    } else {
      port.reset();
    }
  }
  if (!port)
    std::fprintf(stderr, "usage: %s [--port N]   (N = 0..65535, 0 = any free port)\n",
                 argc > 0 ? argv[0] : "standin");
  return port;
}

int serve_until_signal(Server& server, const char* name) {
  // Block the signals before the server's thread exists so only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    server.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  }
  std::printf("%s listening on %s\n", name, server.base_url().c_str());
  // Stdout to a pipe is buffered, so a waiting reader would not see the URL while sigwait blocks.
  std::fflush(stdout);
  int received = 0;
  // A signal that came during start() stayed pending and is taken here at once.
  sigwait(&signals, &received);
  server.stop();
  return 0;
}

}  // namespace tarnel::standin
