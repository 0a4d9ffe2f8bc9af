#pragma once
// Release versions "MAJOR.MINOR.PATCH", optionally with "-prerelease" and "+build", ordered
// by Semantic Versioning 2.0 (build metadata does not count).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers

  // None for anything but a strict version (no leading zeros, no "v", no blanks).
  static std::optional<Version> parse(std::string_view text);
};

// <0, 0, >0 as a is older than, as old as, or newer than b.
int compare(const Version& a, const Version& b);

// True when `candidate` and `running` both parse and the candidate is newer.
bool is_newer_version(std::string_view candidate, std::string_view running);

}  // namespace tarnel
