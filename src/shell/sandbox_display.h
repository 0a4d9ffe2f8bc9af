#pragma once
// Whether the page's process can reach the X display from inside its sandbox. The sandboxed
// process has a network namespace of its own, so of the ways to an X server it keeps only
// the display's socket file, which the sandbox binds in for a display named ":N". A server
// that listens only on its abstract socket (one that lost the race to create the socket
// folder when several started at once), or a display over TCP (an SSH session's
// "localhost:10.0"), cannot be reached there, and a page process that cannot open its
// display ends the whole program.
//
//   if (x11 && !check_sandbox_display(g_getenv("DISPLAY")).usable) ... run without the sandbox
#include <filesystem>

#include "shell/web_sandbox.h"

namespace tarnel {

// Usable where `display` is a local display ":N" or ":N.S" and a server accepts connections
// on its socket file in `socket_dir`. Does not block: the socket is local.
WebSandboxCheck check_sandbox_display(const char* display,
                                      const std::filesystem::path& socket_dir = "/tmp/.X11-unix");

}  // namespace tarnel
