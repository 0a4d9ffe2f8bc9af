/*
 * Finds, downloads and installs a newer release of the program. A created Updater asks its
 * endpoints in turn for a manifest, fetches the package the manifest names, and swaps it in for
 * the program file. The manifest is only a claim: download and install both check package and
 * version against the signing key before they go on. The steps are const and leave no progress in
 * the object, so the caller carries the release and the package from one to the next.
 */
#include "updates/updater.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "base/json.h"
#include "base/json_reader.h"
#include "base/path_segment.h"
#include "base/url.h"
#include "updates/version.h"

namespace tarnel {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // expanded again. `from` must not be empty, as an empty text matches everywhere and the loop
  // would not end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::optional<Release> read_manifest(std::string_view body) {
  try {
    json::Value doc = json::parse(body);
    json::ObjectReader r(doc, "Manifest");
    Release release{r.required<std::string>("version"), r.required<std::string>("url"),
                    r.required<std::string>("signature")};
    // A version that does not parse cannot be compared with the running one, so the whole manifest
    // is refused.
    if (!Version::parse(release.version)) return std::nullopt;
    return release;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// Closes a descriptor and removes a half-written file unless released.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
  // Set once the rename has succeeded; until then every early return in install() removes the
  // temporary file.
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

bool write_all(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal that arrived before anything was written is no failure; the same bytes are tried
    // again. A short write just moves `done` forward.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<Bytes> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The rename is an entry in the directory, and syncing the directory is what makes it last through
// a power cut. Errors are ignored because the new file is already in place by then.
void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string_view describe(UpdaterError error) {
  switch (error) {
    case UpdaterError::unreachable:
      return "no complete answer";
    case UpdaterError::bad_status:
      return "unexpected status";
    case UpdaterError::bad_manifest:
      return "unreadable manifest";
    case UpdaterError::insecure_url:
      return "package address not allowed";
    case UpdaterError::bad_signature:
      return "signature verification failed";
    case UpdaterError::version_mismatch:
      return "signed version does not match";
    case UpdaterError::install_failed:
      return "installation failed";
  }
  return "update failed";
}

bool is_acceptable_update_url(std::string_view text) {
  std::optional<Url> url = parse_url(text);
  // An address with a user name or password part is refused, whatever its scheme.
  if (!url || !url->has_authority || url->host.empty() || url->userinfo) return false;
  if (url->scheme == "https") return true;
  // Plain http is accepted for the local machine only, and the host must match one of the three
  // spellings exactly.
  return url->scheme == "http" &&
         (url->host == "localhost" || url->host == "127.0.0.1" || url->host == "[::1]");
}

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string url(endpoint);
  // With target "linux" and arch "x86_64", "/{{target}}/{{arch}}" becomes "/linux/x86_64". A
  // placeholder may occur several times or not at all.
  url = replace_all(std::move(url), "{{target}}", encode_path_segment(target));
  url = replace_all(std::move(url), "{{arch}}", encode_path_segment(arch));
  url = replace_all(std::move(url), "{{current_version}}", encode_path_segment(current_version));
  return url;
}

std::string machine_arch() {
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  return names.machine;
}

Updater::Updater(UpdaterSettings settings, MinisignPublicKey key, std::vector<std::string> urls,
                 HttpClient manifest_http, HttpClient package_http)
    : settings_(std::move(settings)),
      key_(key),
      urls_(std::move(urls)),
      manifest_http_(std::move(manifest_http)),
      package_http_(std::move(package_http)) {}

std::optional<Updater> Updater::create(UpdaterSettings settings,
                                       std::vector<std::string> endpoints) {
  std::optional<MinisignPublicKey> key = MinisignPublicKey::from_config(settings.public_key);
  if (!key || endpoints.empty()) return std::nullopt;
  // The architecture has to be settled before the loop, which writes it into the addresses.
  if (settings.arch.empty()) settings.arch = machine_arch();
  std::vector<std::string> urls;
  for (const std::string& endpoint : endpoints) {
    std::string url =
        fill_endpoint(endpoint, settings.target, settings.arch, settings.current_version);
    // The filled address is checked, not the template, since that is what will be requested. One
    // bad endpoint refuses the whole configuration.
    if (!is_acceptable_update_url(url)) return std::nullopt;
    urls.push_back(std::move(url));
  }
  HttpSettings manifest{.user_agent = settings.user_agent,
                        .request_timeout = settings.time_limit,
                        .max_response_bytes = settings.max_manifest_bytes};
  HttpSettings package{.user_agent = settings.user_agent,
                       .request_timeout = settings.time_limit,
                       .max_response_bytes = settings.max_package_bytes};
  std::optional<HttpClient> manifest_http = HttpClient::create(manifest);
  std::optional<HttpClient> package_http = HttpClient::create(package);
  if (!manifest_http || !package_http) return std::nullopt;
  return Updater(std::move(settings), *key, std::move(urls), std::move(*manifest_http),
                 std::move(*package_http));
}

CheckResult Updater::check() const {
  CheckResult last = std::optional<Release>();
  for (const std::string& url : urls_) {
    last = check_one(url);
    // A result without an error ends the search, and "no update" is such a result. If the first
    // endpoint is unreachable and the second answers 204, the outcome is no update; only when all
    // fail does the last error come back.
    if (last) return last;
  }
  return last;
}

CheckResult Updater::check_one(const std::string& url) const {
  HttpRequest request{.method = "GET", .url = url};
  request.headers.emplace_back("Accept", "application/json");
  std::optional<HttpResponse> response = manifest_http_.perform(request);
  if (!response || !response->body_complete) return fail(UpdaterError::unreachable);
  // This comes before the range test: 204 lies within 200 to 299 but has no body, so it would
  // otherwise end as a bad manifest.
  if (response->status == 204) return std::optional<Release>();
  if (response->status < 200 || response->status > 299) return fail(UpdaterError::bad_status);
  std::optional<Release> release = read_manifest(response->body);
  if (!release) return fail(UpdaterError::bad_manifest);
  // Never a downgrade, nor the running version again.
  if (!is_newer_version(release->version, settings_.current_version)) {
    return std::optional<Release>();
  }
  // Tested after the version, so an old release with an unacceptable address counts as no update
  // and not as an error.
  if (!is_acceptable_update_url(release->url)) return fail(UpdaterError::insecure_url);
  return release;
}

std::optional<UpdaterError> Updater::verify(const Release& release, ByteView package) const {
  MinisignResult result = verify_minisign(key_, release.signature, package);
  if (!result) return UpdaterError::bad_signature;
  std::optional<std::string> signed_version = trusted_comment_version(*result);
  // The manifest itself is not signed, so its version must equal the signed one as text. A
  // manifest that offers 0.5.0 with a package signed as 0.4.0 is refused here. The comparison with
  // the running version is repeated for a release that did not come through check().
  if (!signed_version || *signed_version != release.version ||
      !is_newer_version(*signed_version, settings_.current_version)) {
    return UpdaterError::version_mismatch;
  }
  return std::nullopt;
}

DownloadResult Updater::download(const Release& release) const {
  if (!is_acceptable_update_url(release.url)) return fail(UpdaterError::insecure_url);
  HttpRequest request{.method = "GET", .url = release.url};
  std::optional<HttpResponse> response = package_http_.perform(request);
  if (!response || !response->body_complete) return fail(UpdaterError::unreachable);
  if (response->status < 200 || response->status > 299) return fail(UpdaterError::bad_status);
  Bytes package(response->body.begin(), response->body.end());
  response->body = {};
  // The bytes are handed out only after verify() accepts them.
  if (std::optional<UpdaterError> error = verify(release, package)) return fail(*error);
  return package;
}

std::optional<UpdaterError> Updater::install(const Release& release, ByteView package) const {
  // The package may have been held for a while since its download, so it is verified again. Any
  // failure, a version mismatch included, is reported as bad_signature.
  if (verify(release, package)) return UpdaterError::bad_signature;
  const std::filesystem::path& target = settings_.install_path;
  if (target.empty() || !target.has_filename()) return UpdaterError::install_failed;
  // A bare file name has no parent path, so the current directory stands in. The temporary file
  // must share the target's directory because rename() cannot move a file across file systems.
  const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();

  // The temporary file sits beside the target under a hidden name; that name
  // must fit in one directory entry, or the install fails before writing.
  constexpr std::string_view kTempSuffix = ".update-XXXXXX";
  const std::string target_name = target.filename().string();
  // The suffix has 14 characters and the leading dot makes 15, so with Linux's NAME_MAX of 255 a
  // program name of up to 240 characters fits.
  if (target_name.size() + 1 + kTempSuffix.size() > NAME_MAX) return UpdaterError::install_failed;
  std::string temp_name;
  temp_name.reserve(target_name.size() + 1 + kTempSuffix.size());
  temp_name.push_back('.');
  temp_name.append(target_name);
  temp_name.append(kTempSuffix);

  TempFile temp;
  std::string pattern = (dir / temp_name).string();
  // mkostemp() replaces the six X in `pattern` with the name it chose, so the path is taken from
  // there afterwards, and only when a file was really created.
  temp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (temp.fd < 0) return UpdaterError::install_failed;
  temp.path = pattern;
  // The data must reach the disk before the rename, or a power cut could leave the program's name
  // on an incomplete file. mkostemp() creates the file with mode 0600, hence the change to 0755 to
  // make it executable.
  if (!write_all(temp.fd, package) || ::fsync(temp.fd) != 0 || ::fchmod(temp.fd, 0755) != 0) {
    return UpdaterError::install_failed;
  }
  ::close(temp.fd);
  // Without this the destructor would close the same number again, which by then could belong to a
  // file opened elsewhere in the program.
  temp.fd = -1;

  // What lies on disk is what gets run: verify the written file, not the buffer.
  std::optional<Bytes> written = read_file(temp.path);
  if (!written) return UpdaterError::install_failed;
  if (verify(release, *written)) return UpdaterError::bad_signature;

  // The rename swaps the file in one step: the name leads to either the old program or the
  // complete new one. The running process keeps using the old file.
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return UpdaterError::install_failed;
  temp.keep = true;
  sync_directory(dir);
  return std::nullopt;
}

}  // namespace tarnel
