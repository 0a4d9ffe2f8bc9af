#pragma once
// Starting the program anew in place of the running process, once an update has been
// installed.
//
//   std::string why = restart_program(install_path, args);  // returns only on failure
//
// The file to run must be the path known before the update: the update renames the new file
// over the running one, after which /proc/self/exe names the replaced file ("<path>
// (deleted)"), which cannot be started.
#include <filesystem>
#include <string>
#include <vector>

namespace tarnel {

// Replaces the process image with `program`, given `args` with the first replaced by the
// program's path. Open descriptors without close-on-exec (standard input and output) stay
// with the new image. Returns only when that failed, with the system's reason.
std::string restart_program(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

}  // namespace tarnel
