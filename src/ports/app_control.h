#pragma once
#include <filesystem>
#include <string>

namespace tarnel {

// The program's window and life: the main window "main", exit and restart,
// and the version text.
class AppControl {
 public:
  virtual ~AppControl() = default;
  // The application version (the build's project version).
  virtual std::string package_version() = 0;
  // True while the window labelled "main" exists.
  virtual bool main_window_exists() = 0;
  // Un-minimises, shows and focuses the main window; any thread, never waits.
  virtual void show_main_window() = 0;
  // Asks the event loop to end the program with this status.
  virtual void exit_app(int code) = 0;
  // Ends the program and starts `program` in its place with the same arguments: the
  // file an update was just installed to, whose path was known before the update.
  virtual void restart_app(const std::filesystem::path& program) = 0;
};

}  // namespace tarnel
