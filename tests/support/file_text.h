#pragma once
// Reads a whole file as bytes, for tests that check what the program wrote.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarnel::test {

// The file's bytes; empty when it cannot be opened.
inline std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tarnel::test
