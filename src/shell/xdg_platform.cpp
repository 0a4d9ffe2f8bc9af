/*
 * Covers the desktop services that work through environment variables, files and child processes.
 * The folder lookups and the autostart entry share one rule for finding the base directory.
 * Enabling autostart quotes the program's path for the Exec line and then writes the entry through
 * a temporary file, while links go to a separate handler program.
 */
#include "shell/xdg_platform.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/glib_handle.h"

namespace tarnel {
namespace {

// An unset, empty or relative variable is skipped, then HOME is tried under the same condition;
// with neither there is no answer, and callers must handle that.
std::optional<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/')
    return std::filesystem::path(value);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / fallback;
  return std::nullopt;
}

// Readers see either the old file or the complete new one. On failure the temporary file is
// removed and the old file stays as it was.
bool write_private_file_atomically(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return false;
  std::filesystem::path tmp = path;
  // Appending to the full name keeps the temporary file in the same folder, since rename cannot
  // cross file systems.
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  // write may take only part of the data, so the loop goes on from what is done; an interrupted
  // call is simply repeated.
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, otherwise a crash could leave the final name on an
  // empty or partial file.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

ResolvedPath XdgPaths::config_dir() {
  if (auto base = xdg_base("XDG_CONFIG_HOME", ".config")) return {*base / kAppIdentifier, {}};
  return {std::nullopt, "could not find the configuration directory: HOME is not set"};
}

ResolvedPath XdgPaths::data_dir() {
  if (auto base = xdg_base("XDG_DATA_HOME", ".local/share")) return {*base / kAppIdentifier, {}};
  return {std::nullopt, "could not find the data directory: HOME is not set"};
}

std::optional<std::string> desktop_exec_quote(const std::string& argument) {
  // Inside double quotes, '"', '`', '$' and '\' take a backslash; then the
  // file's string escaping doubles every backslash again. A '%' would start a
  // field code and is written "%%".
  std::string out = "\"";
  // Reading the bytes as unsigned keeps UTF-8 bytes from 0x80 upwards from looking negative and
  // being refused as control characters.
  for (unsigned char c : argument) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    switch (c) {
      case '"':
        out += "\\\\\"";
        break;
      case '`':
        out += "\\\\`";
        break;
      case '$':
        out += "\\\\$";
        break;
      case '\\':
        // One backslash becomes four in the file: string unescaping leaves two, and Exec unquoting
        // leaves one.
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

XdgAutostart::XdgAutostart(std::filesystem::path program) : program_(std::move(program)) {}

std::filesystem::path XdgAutostart::entry_path() {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base) return {};
  return *base / "autostart" / (std::string(kAppIdentifier) + ".desktop");
}

bool XdgAutostart::set_enabled(bool enabled) {
  const std::filesystem::path path = entry_path();
  if (path.empty()) return false;
  if (!enabled) {
    std::error_code ec;
    // Removing an entry that does not exist sets no error, so disabling twice succeeds both times.
    std::filesystem::remove(path, ec);
    return !ec;
  }
  std::optional<std::string> exec = desktop_exec_quote(program_.string());
  if (!exec) return false;
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tarnel DIDAD\n"
      "Exec=" +
      *exec +
      " --minimized\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return write_private_file_atomically(path, entry);
}

bool DefaultUrlHandler::open_url(const std::string& url) {
  gchar* argv[] = {program_.data(), const_cast<gchar*>(url.c_str()), nullptr};
  GPid pid = 0;
  GErrorHandle error;
  // The path search finds a bare name such as "xdg-open", and the child watch below requires
  // DO_NOT_REAP_CHILD. Success means that the handler was started, not that it opened the URL.
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, out_ptr(error)))
    return false;
  // The handler may stay until the browser has taken the URL: the main loop
  // reaps it when it ends, so the caller never waits and no zombie is left.
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return true;
}

std::filesystem::path current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty path stands for a link that could not be read.
  return ec ? std::filesystem::path() : path;
}

}  // namespace tarnel
