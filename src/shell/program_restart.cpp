/*
 * Builds a null-terminated argument vector and replaces the running process with the given
 * program.
 */
#include "shell/program_restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnel {

std::string restart_program(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
  if (program.empty()) return "the program's file is not known";
  const std::string path = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(const_cast<char*>(path.c_str()));
  // Starts at 1 because args[0] gives way to the path: {"old", "--minimized"} becomes {path,
  // "--minimized"}.
  for (size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  return std::strerror(errno);
}

}  // namespace tarnel
