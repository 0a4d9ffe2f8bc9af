// The Linux updater against the stand-in airline's update routes: manifest answers, package
// verification with its version binding, size caps, addresses, and the per-user install.
#include "updates/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "airline/client_updates.h"
#include "file_text.h"
#include "test_signer.h"

namespace tarnel {
namespace {

// The parts of a check or download result, none where absent.
std::optional<Release> release_of(const CheckResult& r) {
  // Nothing here can mean either "no update" or a failed check, so tests that expect no update
  // also look at error_of.
  return r.ok() ? *r : std::nullopt;
}
std::optional<Bytes> package_of(const DownloadResult& r) {
  return r.ok() ? std::optional<Bytes>(*r) : std::nullopt;
}
// A template because checks and downloads have different result types; it needs only ok() and
// error().
template <class R>
std::optional<UpdaterError> error_of(const R& r) {
  return r.ok() ? std::nullopt : std::optional<UpdaterError>(r.error());
}

using standin::Reply;
using testing::TestSigner;

// Gives each test a running server, a fresh key pair and an installed "old program". The install
// folder lies inside the signer's folder and is removed with it. A test publishes a release, makes
// an updater and then calls check, download and install, each step using what the one before
// returned.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    install_dir = signer.dir() / "install";
    std::filesystem::create_directories(install_dir);
    std::ofstream(install_dir / "tarnel-didad") << "old program";
  }

  // Fields not set here keep their defaults. Tests that need another size cap, time limit or
  // install path change the returned copy before they create the updater.
  UpdaterSettings settings(const std::string& key) {
    UpdaterSettings s;
    s.public_key = key;
    s.arch = "x86_64";
    s.install_path = install_dir / "tarnel-didad";
    return s;
  }
  std::optional<Updater> make(const std::string& key) {
    return Updater::create(settings(key), {endpoint()});
  }
  std::string endpoint() {
    // The placeholders stay in the text as they are; the updater fills them in when it asks. The
    // server must have been started, because its base URL is part of the address.
    return server.base_url() + "/api/client/update/{{target}}/{{arch}}/{{current_version}}";
  }
  // The manifest's version and the signed one are separate arguments, although the callers here
  // pass the same text for both. Tests of a mismatch publish through routes directly.
  void publish(const std::string& version, const std::string& package,
               const std::string& comment_version) {
    routes.publish(version, package, signer.sign(package, "version:" + comment_version));
  }

  // The order matters: routes is built on server, so server must be constructed before it and
  // destroyed after it.
  TestSigner signer;
  standin::Server server;
  standin::StandinClientUpdates routes{server};
  std::filesystem::path install_dir;
};

TEST_F(UpdaterTest, NoUpdateWhenTheEndpointAnswers204) {
  auto updater = make(signer.config_key());
  ASSERT_TRUE(updater);
  CheckResult r = updater->check();
  // No release and no error together mean a successful check that found nothing.
  EXPECT_FALSE(release_of(r));
  EXPECT_FALSE(error_of(r));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/api/client/update/linux/x86_64/0.3.13");
}

TEST_F(UpdaterTest, ANewerSignedReleaseIsFoundDownloadedAndInstalled) {
  const std::string package = "new program " + std::string(200'000, 'p');
  publish("0.4.0", package, "0.4.0");
  auto updater = make(signer.config_key());
  ASSERT_TRUE(updater);
  CheckResult found = updater->check();
  ASSERT_TRUE(release_of(found)) << describe(*error_of(found));
  EXPECT_EQ(release_of(found)->version, "0.4.0");
  DownloadResult got = updater->download(*release_of(found));
  ASSERT_TRUE(package_of(got)) << describe(*error_of(got));
  EXPECT_EQ(package_of(got)->size(), package.size());

  // install answers an error or nothing, so false means success.
  EXPECT_FALSE(updater->install(*release_of(found), *package_of(got)));
  const auto program = install_dir / "tarnel-didad";
  EXPECT_EQ(test::read_file_text(program), package);
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds. The new file has to be executable,
  // or the program could not be started after an update.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Nothing left behind beside the program.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install_dir),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(UpdaterTest, OlderOrEqualVersionsAreNoUpdate) {
  // All are measured against the running 0.3.13. "0.3.13-rc.1" counts as older, because a
  // pre-release sorts before the release it leads to.
  for (const char* v : {"0.3.13", "0.3.12", "0.3.13-rc.1", "0.2.99"}) {
    publish(v, "pkg", v);
    CheckResult r = make(signer.config_key())->check();
    EXPECT_FALSE(release_of(r)) << v;
    EXPECT_FALSE(error_of(r)) << v;
  }
  // The version alone settles it: no package is requested for a release that is not newer.
  EXPECT_EQ(routes.package_route().calls(), 0u);
}

TEST_F(UpdaterTest, ThePackageMustVerifyAndItsSignedVersionMustBeTheManifests) {
  struct Case {
    const char* name;
    std::string comment;
    bool tamper;
    bool other_key;
    UpdaterError error;
  };
  const Case cases[] = {
      {"tampered package", "version:0.4.0", true, false, UpdaterError::bad_signature},
      {"another key", "version:0.4.0", false, true, UpdaterError::bad_signature},
      // An older package, signed for what it is, offered as 0.4.0.
      {"signed as older", "version:0.3.1", false, false, UpdaterError::version_mismatch},
      {"signed as the running version", "version:0.3.13", false, false,
       UpdaterError::version_mismatch},
      {"no version in the comment", "timestamp:1\tfile:x", false, false,
       UpdaterError::version_mismatch},
      {"version with a suffix", "version:0.4.0-rc.1", false, false, UpdaterError::version_mismatch},
  };
  TestSigner other;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string package = "package of " + std::string(c.name);
    const TestSigner& by = c.other_key ? other : signer;
    routes.publish("0.4.0", package, by.sign(package, c.comment));
    // The signature was made over the original package, so swapping the package afterwards leaves
    // a signature that no longer fits.
    if (c.tamper) routes.replace_package(package + "!");
    auto updater = make(signer.config_key());
    CheckResult found = updater->check();
    // Every case must get past check; it is download that has to refuse, once it has the package
    // to verify.
    ASSERT_TRUE(release_of(found));
    DownloadResult got = updater->download(*release_of(found));
    EXPECT_FALSE(package_of(got));
    EXPECT_EQ(error_of(got), c.error);
    // install refuses the same bytes, and the installed program stays.
    std::string bytes = c.tamper ? package + "!" : package;
    // install verifies again by itself and does not depend on an earlier download. It has one
    // answer for every case: a package signed as 0.3.1 gives version_mismatch from download but
    // bad_signature here.
    EXPECT_EQ(updater->install(*release_of(found), as_bytes(bytes)), UpdaterError::bad_signature);
    EXPECT_EQ(test::read_file_text(install_dir / "tarnel-didad"), "old program");
  }
}

TEST_F(UpdaterTest, ManifestAnswersThatAreErrors) {
  publish("0.4.0", "pkg", "0.4.0");
  struct Case {
    const char* name;
    Reply reply;
    UpdaterError error;
  };
  // A repeated key is refused outright instead of letting the first or the last value win. The
  // oversized answer is 102,402 bytes of spaces and "{}", which is valid JSON, so its size is what
  // ends the check; that counts as unreachable, like a dropped connection.
  const Case cases[] = {
      {"server error", Reply::text(500, "oops"), UpdaterError::bad_status},
      {"not found", Reply::text(404, "no"), UpdaterError::bad_status},
      {"html", Reply::html(200, "<p>hi</p>"), UpdaterError::bad_manifest},
      {"empty 200", Reply::empty(200), UpdaterError::bad_manifest},
      {"version missing", Reply::json(200, R"({"url":"https://x/p","signature":"s"})"),
       UpdaterError::bad_manifest},
      {"version not text", Reply::json(200, R"({"version":4,"url":"https://x/p","signature":"s"})"),
       UpdaterError::bad_manifest},
      {"version not a version",
       Reply::json(200, R"({"version":"four","url":"https://x/p","signature":"s"})"),
       UpdaterError::bad_manifest},
      {"key twice",
       Reply::json(200,
                   R"({"version":"0.4.0","version":"9.0.0","url":"https://x/p","signature":"s"})"),
       UpdaterError::bad_manifest},
      {"plain http package elsewhere",
       Reply::json(200, R"({"version":"0.4.0","url":"http://example.org/p","signature":"s"})"),
       UpdaterError::insecure_url},
      {"other scheme",
       Reply::json(200, R"({"version":"0.4.0","url":"file:///etc/passwd","signature":"s"})"),
       UpdaterError::insecure_url},
      {"too large", Reply::json(200, std::string(100 * 1024, ' ') + "{}"),
       UpdaterError::unreachable},
      {"connection dropped", Reply::close_connection(), UpdaterError::unreachable},
  };
  // One updater serves all the cases, so a failed check must not affect the next one.
  auto updater = make(signer.config_key());
  for (const Case& c : cases) {
    // The queued reply answers the next request in place of the published manifest, so each case
    // queues one and checks once.
    routes.manifest_route().enqueue(c.reply);
    CheckResult r = updater->check();
    EXPECT_FALSE(release_of(r)) << c.name;
    EXPECT_EQ(error_of(r), c.error) << c.name;
  }
}

TEST_F(UpdaterTest, PackageDownloadsAreCappedAndNeedASuccessStatus) {
  const std::string package(4096, 'z');
  publish("0.4.0", package, "0.4.0");
  UpdaterSettings s = settings(signer.config_key());
  // One byte less than the 4096-byte package, the closest value that must still refuse it.
  s.max_package_bytes = 4095;
  auto small = Updater::create(s, {endpoint()});
  CheckResult found = small->check();
  ASSERT_TRUE(release_of(found));
  EXPECT_EQ(error_of(small->download(*release_of(found))), UpdaterError::unreachable);

  // The release found by the first updater is used again with this one, whose default cap lets
  // 4096 bytes through.
  auto updater = make(signer.config_key());
  routes.package_route().enqueue(Reply::text(404, "gone"));
  EXPECT_EQ(error_of(updater->download(*release_of(found))), UpdaterError::bad_status);
  // The queued 404 was used up by the call before, so the same updater now gets the published
  // package.
  EXPECT_TRUE(package_of(updater->download(*release_of(found))));
}

TEST_F(UpdaterTest, DownloadsEndAtTheTimeLimit) {
  publish("0.4.0", "pkg", "0.4.0");
  UpdaterSettings s = settings(signer.config_key());
  s.time_limit = std::chrono::milliseconds(300);
  auto updater = Updater::create(s, {endpoint()});
  CheckResult found = updater->check();
  ASSERT_TRUE(release_of(found));
  // No answer ever comes, so only the 300 ms limit can end this download. It is reported as
  // unreachable, the same as a lost connection.
  routes.package_route().enqueue(Reply::never_answer());
  EXPECT_EQ(error_of(updater->download(*release_of(found))), UpdaterError::unreachable);
}

TEST_F(UpdaterTest, CannotBePreparedWithABadKeyOrEndpoint) {
  EXPECT_FALSE(make(""));
  EXPECT_FALSE(make("RWTPFgcbDlQK+28oxrj+jahHtXF8xjQN8nm2gSWqUo1A/CrawOGO3b5m"));  // bare key line
  // An updater needs at least one endpoint, even when its key is good.
  EXPECT_FALSE(Updater::create(settings(signer.config_key()), {}));
  // In order: no scheme, plain http to a remote host, a scheme other than http and https even on
  // the local machine, and a user name in the address.
  for (const char* bad : {"not a url/{{target}}", "http://example.org/api/client/update/{{target}}",
                          "ftp://127.0.0.1/x", "https://user@example.org/x"}) {
    EXPECT_FALSE(Updater::create(settings(signer.config_key()), {bad})) << bad;
  }
  // An endpoint need not use all the placeholders.
  EXPECT_TRUE(Updater::create(settings(signer.config_key()), {"https://example.org/u/{{arch}}"}));
}

TEST_F(UpdaterTest, InstallFailsCleanlyWhenTheFolderIsMissing) {
  const std::string package = "new";
  publish("0.4.0", package, "0.4.0");
  UpdaterSettings s = settings(signer.config_key());
  // The missing folder does not stop the updater from being created or from checking. The package
  // is genuine and passes verification, so the failure comes from writing the file.
  s.install_path = install_dir / "missing" / "tarnel-didad";
  auto updater = Updater::create(s, {endpoint()});
  CheckResult found = updater->check();
  ASSERT_TRUE(release_of(found));
  EXPECT_EQ(updater->install(*release_of(found), as_bytes(package)), UpdaterError::install_failed);
}

TEST(UpdateEndpoint, PlaceholdersAreFilledAsPathSegments) {
  EXPECT_EQ(fill_endpoint("https://h/u/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64",
                          "0.3.13"),
            "https://h/u/linux/x86_64/0.3.13");
  // The slash in the value is escaped, so a filled-in value stays within one path segment and
  // cannot add another; dots are left as they are.
  EXPECT_EQ(fill_endpoint("https://h/u/{{arch}}", "linux", "../x", "1"), "https://h/u/..%2Fx");
  EXPECT_TRUE(is_acceptable_update_url("http://localhost:8080/x"));
  EXPECT_TRUE(is_acceptable_update_url("http://[::1]/x"));
  // Plain http is accepted for particular local hosts, not for the whole loopback range.
  EXPECT_FALSE(is_acceptable_update_url("http://127.0.0.2/x"));
}

}  // namespace
}  // namespace tarnel
