/*
 * Decides whether an X display can be reached through its socket file. The display name is first
 * reduced to its number, the number gives the file name, and a trial connection shows whether a
 * server listens there. Either step can fail, and then the reason names the display.
 */
#include "shell/sandbox_display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel {
namespace {

// The display number of ":N" or ":N.S"; nothing for any other form.
std::optional<std::string> local_display_number(std::string_view display) {
  // ":0" gives "0" and ":10.0" gives "10". "localhost:10.0" fails on its first character, and
  // ":0." fails because a dot must be followed by digits.
  if (display.size() < 2 || display[0] != ':') return std::nullopt;
  std::string_view rest = display.substr(1);
  const size_t dot = rest.find('.');
  std::string_view number = rest.substr(0, dot);
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(number)) return std::nullopt;
  if (dot != std::string_view::npos && !digits(rest.substr(dot + 1))) return std::nullopt;
  return std::string(number);
}

// Whether a server listens on the socket file `path`. Non-blocking: a full backlog still
// means a server is there.
bool accepts_connections(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path and its terminating zero must both fit in sun_path; a longer one is refused, not cut,
  // as a cut path would name another file.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // errno is read before close, which could overwrite it.
  const bool listening = connected == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return listening;
}

}  // namespace

WebSandboxCheck check_sandbox_display(const char* display,
                                      const std::filesystem::path& socket_dir) {
  const std::string name = display ? display : "";
  const std::optional<std::string> number = local_display_number(name);
  if (!number) {
    return {false, "the display \"" + name + "\" is not a local one the sandbox can reach"};
  }
  // With the default folder, ":1.0" leads to /tmp/.X11-unix/X1; the screen number plays no part.
  const std::filesystem::path socket = socket_dir / ("X" + *number);
  if (!accepts_connections(socket)) {
    return {false, "the display " + name + " has no socket at " + socket.string() +
                       " that the sandbox can reach"};
  }
  return {true, {}};
}

}  // namespace tarnel
