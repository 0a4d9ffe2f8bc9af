#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tarnel {

struct ResolvedPath {
  std::optional<std::filesystem::path> path;  // none on failure
  std::string error;                          // the resolver's text on failure
};

// Where the program keeps its configuration (settings.json) and its data
// (acars.db). The two are used independently.
class PathResolver {
 public:
  virtual ~PathResolver() = default;
  virtual ResolvedPath config_dir() = 0;
  virtual ResolvedPath data_dir() = 0;
};

}  // namespace tarnel
