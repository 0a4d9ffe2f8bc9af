// A throwaway minisign key pair made with the minisign command line for one test, and
// signatures made with it. The key pair lives in a temporary folder removed at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::testing {

class TestSigner {
 public:
  TestSigner();  // makes the key pair; throws when minisign fails
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  // The public key in the form a build is configured with (152 base64 characters).
  const std::string& config_key() const { return config_key_; }
  // The public key file's text.
  const std::string& public_key_file() const { return public_file_; }
  const std::filesystem::path& dir() const { return dir_; }

  // A signature file for `data` with this trusted comment; `legacy` makes the "Ed" form.
  std::string sign(std::string_view data, const std::string& trusted_comment,
                   bool legacy = false) const;

 private:
  std::filesystem::path dir_;
  std::string config_key_;
  std::string public_file_;
};

// Runs a program (no shell) and answers its exit status.
int run_program(const std::vector<std::string>& args);

}  // namespace tarnel::testing
