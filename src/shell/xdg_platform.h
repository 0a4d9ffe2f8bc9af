#pragma once
// Linux desktop facilities that need no window system: XDG directories, the
// XDG autostart entry as login item, and the default URL handler.
#include <filesystem>
#include <optional>
#include <string>

#include "ports/link_opener.h"
#include "ports/login_item.h"
#include "ports/path_resolver.h"

namespace tarnel {

// The program's identifier: folder names and the autostart file's name.
inline constexpr const char* kAppIdentifier = "ver.odezeruzirarod.udiva";

// $XDG_CONFIG_HOME and $XDG_DATA_HOME (absolute paths only), else
// ~/.config and ~/.local/share; each joined with the identifier.
class XdgPaths final : public PathResolver {
 public:
  ResolvedPath config_dir() override;
  ResolvedPath data_dir() override;
};

// One Exec argument quoted by the Desktop Entry rules, as it is written in
// the file; none for text that cannot be written there (control characters).
std::optional<std::string> desktop_exec_quote(const std::string& argument);

// The autostart entry that starts the program with "--minimized" at log-in:
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
class XdgAutostart final : public LoginItem {
 public:
  explicit XdgAutostart(std::filesystem::path program);
  bool set_enabled(bool enabled) override;
  static std::filesystem::path entry_path();  // empty when no home is known

 private:
  std::filesystem::path program_;
};

// Hands a URL to the desktop's default handler (xdg-open) as one argument of
// an argument vector; no shell is involved. The handler is reaped by a child
// watch on GLib's default main context (the shell's main loop).
class DefaultUrlHandler final : public LinkOpener {
 public:
  explicit DefaultUrlHandler(std::string program = "xdg-open") : program_(std::move(program)) {}
  bool open_url(const std::string& url) override;

 private:
  std::string program_;
};

// The running executable's path.
std::filesystem::path current_executable();

}  // namespace tarnel
