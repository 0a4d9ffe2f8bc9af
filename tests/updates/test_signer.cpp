/*
 * Runs the minisign command line as a child process to make a key pair and to sign with it. The
 * constructor reads the new public key into memory in both forms; sign passes data and signature
 * through files in the same folder. Both rely on run_program and throw when its answer is not 0.
 */
#include "test_signer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "base/base64.h"
#include "base/secure_random.h"
#include "file_text.h"

extern char** environ;

namespace tarnel::testing {
namespace {

void write(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
  // The pointers refer into args, which outlives the call, and posix_spawnp needs a null pointer
  // at the end.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // minisign asks nothing with -W, but keep it away from the terminal and quiet.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt waitpid, so the wait is repeated.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by a signal gives -1, as does one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TestSigner::TestSigner() {
  // The random part keeps two signers in one process apart.
  dir_ = std::filesystem::temp_directory_path() / ("tarnel-signer-" + std::to_string(::getpid()) +
                                                   "-" + base64url_encode(secure_random_bytes(9)));
  std::filesystem::create_directories(dir_);
  const auto pub = dir_ / "key.pub";
  const auto sec = dir_ / "key.sec";
  if (run_program({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
  public_file_ = test::read_file_text(pub);
  config_key_ = base64_encode(public_file_);
}

TestSigner::~TestSigner() {
  // With an error code, remove_all reports a file system failure without throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TestSigner::sign(std::string_view data, const std::string& trusted_comment,
                             bool legacy) const {
  // Each call overwrites the same two files, so calls on one signer must not overlap.
  const auto file = dir_ / "data";
  const auto sig = dir_ / "data.minisig";
  write(file, data);
  std::vector<std::string> args = {"minisign", "-S",           "-s", (dir_ / "key.sec").string(),
                                   "-m",       file.string(),  "-x", sig.string(),
                                   "-t",       trusted_comment};
  if (legacy) args.push_back("-l");
  if (run_program(args) != 0) throw std::runtime_error("minisign -S failed");
  return test::read_file_text(sig);
}

}  // namespace tarnel::testing
