#pragma once
// Whether a shared library is in this process's memory, for tests of what is loaded when.
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tarnel::test {

// True when a mapping's path holds `name` ("libcurl" matches libcurl.so.4).
inline bool library_is_mapped(std::string_view name) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(name) != std::string::npos;
}

}  // namespace tarnel::test
