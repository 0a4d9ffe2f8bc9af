#pragma once
// The updater for the Linux build: asks an update endpoint for a newer release, downloads
// its package, verifies the package's minisign signature against the key the program was
// built with, and installs it for the current user.
//
//   auto updater = Updater::create(settings, {base + "/api/client/update/{{target}}/..."});
//   CheckResult c = updater->check();                 // neither set: no newer release
//   DownloadResult d = updater->download(*c.release); // verified bytes
//   updater->install(*c.release, *d.package);         // verified again, then replaced
//
// The endpoint answers 204 when there is no update, otherwise a JSON object
// {"version": "0.4.0", "url": "https://...", "signature": "<minisign signature file>"}.
// The release's version is bound to its signature: the signature's trusted comment must
// carry the field "version:<version>" (fields separated by tabs) naming the manifest's
// version, so an older package signed with the same key cannot be offered as a newer one.
// Only releases newer than the running version count. Endpoint and package addresses must
// be https; plain http is accepted only on the local machine (test servers).
//
// The package is the program file itself; installing replaces `install_path` atomically
// (a new file beside it, written, synced, verified once more as read back, then renamed).
//
// Every call blocks (run it on the blocking pool).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.h"
#include "base/bytes.h"
#include "base/program_version.h"
#include "base/result.h"
#include "updates/minisign.h"

namespace tarnel {

struct UpdaterSettings {
  // The minisign public key file in base64, one line of 152 characters.
  std::string public_key;
  std::string target = "linux";
  std::string arch;  // empty: the machine's ("x86_64", "aarch64", ...)
  std::string current_version = kProgramVersion;
  std::string user_agent = kUserAgent;
  // For the manifest and, separately, for the whole package download.
  std::chrono::milliseconds time_limit{60'000};
  std::size_t max_manifest_bytes = 64 * 1024;
  std::size_t max_package_bytes = 512 * 1024 * 1024;
  // The program file an installation replaces.
  std::filesystem::path install_path;
};

struct Release {
  std::string version;
  std::string url;
  std::string signature;  // the minisign signature file's text
};

enum class UpdaterError {
  unreachable,       // no answer, or the body could not be read to its end
  bad_status,        // an answer outside 200 to 299
  bad_manifest,      // not a readable manifest
  insecure_url,      // the package address is not https (or http on the local machine)
  bad_signature,     // the package does not verify against the configured key
  version_mismatch,  // the signed version is not the manifest's, or not newer
  install_failed,    // the package could not be written in place
};

std::string_view describe(UpdaterError error);

// The newer release, none when there is no newer release, or why the check failed.
using CheckResult = Result<std::optional<Release>, UpdaterError>;

// The verified package, or why there is none.
using DownloadResult = Result<Bytes, UpdaterError>;

class Updater {
 public:
  // None when the key is not a public key in the configured form, an endpoint does not give
  // an acceptable URL once its placeholders are filled, or no HTTP client can be made.
  static std::optional<Updater> create(UpdaterSettings settings,
                                       std::vector<std::string> endpoints);

  // Asks the endpoints in order; the first that answers decides.
  CheckResult check() const;
  DownloadResult download(const Release& release) const;
  // Verifies, writes and replaces the program file. None on success.
  std::optional<UpdaterError> install(const Release& release, ByteView package) const;

  // Checks `package` against the release: signature, trusted comment, version binding.
  std::optional<UpdaterError> verify(const Release& release, ByteView package) const;

  const std::vector<std::string>& endpoint_urls() const { return urls_; }

 private:
  Updater(UpdaterSettings settings, MinisignPublicKey key, std::vector<std::string> urls,
          HttpClient manifest_http, HttpClient package_http);

  CheckResult check_one(const std::string& url) const;

  UpdaterSettings settings_;
  MinisignPublicKey key_;
  std::vector<std::string> urls_;
  HttpClient manifest_http_;
  HttpClient package_http_;
};

// https with a host, or http on localhost, 127.0.0.1 or [::1]; no user information.
bool is_acceptable_update_url(std::string_view url);

// The endpoint text with {{target}}, {{arch}} and {{current_version}} filled in.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// The machine's processor architecture as uname reports it.
std::string machine_arch();

}  // namespace tarnel
