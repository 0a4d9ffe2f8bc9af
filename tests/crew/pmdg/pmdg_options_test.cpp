// The PMDG 777 options file: finding it, reading its [SDK] section and switching the data
// broadcast on, with LOCALAPPDATA and APPDATA pointed at temporary folders.
#include "crew/pmdg/pmdg_options.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// Maps to the package folder pmdg-aircraft-77w, the default of `local_file` and `roaming_file`, so
// tests using this title find the files those two name.
constexpr const char* kTitle = "PMDG 777-300ER";
// The path as the user sees it: from the WASM folder on, with backslashes, and without the
// temporary folder in front.
constexpr const char* kShown = "WASM\\MSFS2024\\pmdg-aircraft-77w\\work\\777_Options.ini";
// The messages are compared whole, so a changed word or line in the program's text has to be
// changed here too.
constexpr const char* kNotFound =
    "The 777 options file was not found. Add these lines to the [SDK] section of "
    "777_Options.ini yourself:\nEnableDataBroadcast=1\nEnableCDUBroadcast.0=1\n"
    "EnableCDUBroadcast.1=1\nEnableCDUBroadcast.2=1";
constexpr const char* kCouldNotWrite =
    "Could not write the 777 options file. Add these lines to its [SDK] section "
    "yourself:\nEnableDataBroadcast=1\nEnableCDUBroadcast.0=1\nEnableCDUBroadcast.1=1\n"
    "EnableCDUBroadcast.2=1";

// Binary mode keeps CR LF and a byte-order mark as they are on disk. A file that cannot be opened
// reads as an empty string, which no expected text in these tests equals.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the folders on the way and replaces what was there. The stream is closed on return, so
// the text is on disk before the code under test looks.
void write_all(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The environment of one test: both data folders under a temporary folder, the local
// time zone fixed to UTC, the variables put back afterwards.
class PmdgOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old values must be saved before any setenv below, or TearDown would put the test's own
    // values back.
    save("LOCALAPPDATA");
    save("APPDATA");
    save("TZ");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::setenv("LOCALAPPDATA", (dir_.path() / "Local").c_str(), 1);
    ::setenv("APPDATA", (dir_.path() / "Roaming").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was not set is removed again, since an empty value is not the same as
      // none. The tzset after the loop makes the C library take up the restored TZ.
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    ::tzset();
  }

  // The folder searched first. Neither this function nor `roaming_file` creates anything; a file
  // exists only where a test wrote it.
  fs::path local_file(const std::string& package = "pmdg-aircraft-77w") const {
    return dir_.path() / "Local" / "Packages" / "Microsoft.Limitless_8wekyb3d8bbwe" / "LocalState" /
           options_file_path(package);
  }
  fs::path roaming_file(const std::string& package = "pmdg-aircraft-77w") const {
    return dir_.path() / "Roaming" / "Microsoft Flight Simulator 2024" / options_file_path(package);
  }
  // Every name in the file's folder, the file's own included.
  std::set<std::string> folder_names() const {
    // The folder must exist, or the iterator throws: a test has to write the options file before
    // it asks.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(local_file().parent_path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  static std::chrono::system_clock::time_point at(std::time_t seconds) {
    return std::chrono::system_clock::from_time_t(seconds);
  }

  // New for each test, because gtest builds a fixture object per test; files never carry over from
  // one to the next.
  test::TempDir dir_;

 private:
  void save(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once the variable is set anew.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// 2026-03-04 05:06:07 UTC.
constexpr std::time_t kStamp = 1772600767;
// Backup names carry the local time to the second. With TZ set to UTC in SetUp, `kStamp` gives
// exactly this name on any machine.
constexpr const char* kBackup = "777_Options.ini.bak-20260304-050607";

TEST(PmdgVariantTest, TitlesGiveTheirPackageFolder) {
  struct Case {
    const char* title;
    std::optional<std::string> package;
  };
  // The maker's name and "777" must both be there, in any case and order; the last three titles
  // lack one of them. "Freighter" outweighs the 777-200LR in the same title, and a plain 777 falls
  // back to the 77w package.
  const std::vector<Case> cases = {
      {"PMDG 777-300ER", "pmdg-aircraft-77w"},
      {"PMDG 777F", "pmdg-aircraft-77f"},
      {"Boeing 777-200LR PMDG", "pmdg-aircraft-77l"},
      {"PMDG 777-200ER", "pmdg-aircraft-77er"},
      {"PMDG 777", "pmdg-aircraft-77w"},
      {"pmdg 777 Freighter 777-200LR", "pmdg-aircraft-77f"},
      {"Boeing 777-200", std::nullopt},
      {"Boeing 737", std::nullopt},
      {"PMDG 737", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pmdg_variant(c.title), c.package) << c.title;
}

TEST(PmdgPathTest, DisplayPathStartsAtWasm) {
  // The folder is found in any case but shown as written. Without such a folder only the file name
  // is shown, so the home folder's name never appears.
  EXPECT_EQ(normalize_windows_path("/home/a/wasm/MSFS2024/x/work/777_Options.ini"),
            "wasm\\MSFS2024\\x\\work\\777_Options.ini");
  EXPECT_EQ(normalize_windows_path("/home/a/other/777_Options.ini"), "777_Options.ini");
  EXPECT_EQ(normalize_windows_path(""), "");
  // A component that is not text is shown with replacement characters, nothing else.
  EXPECT_EQ(normalize_windows_path("/x/WASM/a\xff/f.ini"), "WASM\\a\xEF\xBF\xBD\\f.ini");
}

TEST_F(PmdgOptionsTest, StatusWithoutFileOrVariables) {
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("APPDATA");
  // The text is compared as dumped, so the order of the keys counts too. JSON doubles each
  // backslash of the path and the C++ literal doubles it again. The path is given although no file
  // exists: it is built from the title alone.
  EXPECT_EQ(pmdg_status_json(pmdg_status(kTitle)).dump(),
            std::string(R"({"state":"notFound","path":")") +
                "WASM\\\\MSFS2024\\\\pmdg-aircraft-77w\\\\work\\\\777_Options.ini\"}");
  EXPECT_EQ(pmdg_status_json(pmdg_status("Boeing 737")).dump(),
            R"({"state":"notPmdg","path":null})");
  auto enabled = pmdg_enable(kTitle, at(kStamp));
  // A failure is an empty status with the reason in `error`; a success is read from the status.
  EXPECT_FALSE(enabled.status);
  EXPECT_EQ(enabled.error, kNotFound);
}

TEST_F(PmdgOptionsTest, RelativeDataFolderIsNotUsed) {
  // A relative value would be taken from wherever the program runs.
  const fs::path cwd = fs::current_path();
  // The working folder belongs to the whole process, so it is put back right after the one call
  // and before the check. The file written below is enabled and reachable through "rel", so a
  // search that accepted the relative value would answer "enabled".
  fs::current_path(dir_.path());
  write_all(dir_.path() / "rel" / "Microsoft Flight Simulator 2024" /
                options_file_path("pmdg-aircraft-77w"),
            "[SDK]\nEnableDataBroadcast=1\n");
  ::unsetenv("LOCALAPPDATA");
  ::setenv("APPDATA", "rel", 1);
  PmdgStatus status = pmdg_status(kTitle);
  fs::current_path(cwd);
  EXPECT_EQ(status.state, "notFound");
}

TEST_F(PmdgOptionsTest, FirstFolderWinsAndOnlyRegularFilesCount) {
  write_all(roaming_file(), "[SDK]\nEnableDataBroadcast=1\n");
  // Local comes first, but a folder is not a regular file, so the search goes on and finds the
  // enabled file under Roaming.
  fs::create_directories(local_file());  // a folder at the file's name
  EXPECT_EQ(pmdg_status(kTitle).state, "enabled");
  fs::remove(local_file());
  // Now both files exist and disagree: "disabled" can only have come from the local one.
  write_all(local_file(), "[SDK]\nEnableDataBroadcast=0\n");
  EXPECT_EQ(pmdg_status(kTitle).state, "disabled");
}

TEST_F(PmdgOptionsTest, StatusReadsTheSdkSection) {
  struct Case {
    const char* text;
    const char* state;
  };
  // Only a value of exactly 1 counts once the blanks around it are gone: 01, true and "1 ;on" do
  // not. Repeated [SDK] sections are read as one, and the first occurrence of the key decides, so
  // 0 followed by 1 in a later section is disabled.
  const std::vector<Case> cases = {
      {"[sdk]\nenabledatabroadcast = 1\n", "enabled"},
      {"\xEF\xBB\xBF[ Sdk ]\r\nEnableDataBroadcast=1\r\n", "enabled"},
      {"[SDK]\nEnableDataBroadcast=  1  ", "enabled"},
      {"[SDK]\nEnableDataBroadcast=01\n", "disabled"},
      {"[SDK]\nEnableDataBroadcast=true\n", "disabled"},
      {"[SDK]\nEnableDataBroadcast=1 ;on\n", "disabled"},
      {"[Other]\nEnableDataBroadcast=1\n", "disabled"},
      {"[SDK]\n;EnableDataBroadcast=1\nEnableCDUBroadcast.0=1\n", "disabled"},
      {"[SDK]\nFoo=1\n[Other]\nEnableDataBroadcast=1\n[sdk]\nEnableDataBroadcast=1\n", "enabled"},
      {"[SDK]\nEnableDataBroadcast=0\n[SDK]\nEnableDataBroadcast=1\n", "disabled"},
      {"[SDK]\nEnableDataBroadcast=1\xff\n", "disabled"},  // not UTF-8: unreadable
  };
  for (const auto& c : cases) {
    write_all(local_file(), c.text);
    PmdgStatus status = pmdg_status(kTitle);
    EXPECT_EQ(status.state, c.state) << c.text;
    // The path is the same in every state, even for the file that cannot be read as text: it
    // counts as found but disabled.
    EXPECT_EQ(status.path, kShown);
  }
}

TEST_F(PmdgOptionsTest, EnableRewritesTheSection) {
  struct Case {
    std::string before;
    std::string after;
  };
  // In the first case the 0 becomes 1 in its place, and the three missing keys go after Foo=2,
  // ahead of the blank line that parts the sections. A single CR LF is enough to turn all endings
  // into CR LF, as the third case shows; there the "; old" after the value is lost with the rest
  // of the line.
  const std::vector<Case> cases = {
      // CR LF throughout; the old value replaced, missing keys after the last non-empty line.
      {"[SDK]\r\nEnableDataBroadcast=0\r\nFoo=2\r\n\r\n[Other]\r\n",
       "[SDK]\r\nEnableDataBroadcast=1\r\nFoo=2\r\nEnableCDUBroadcast.0=1\r\n"
       "EnableCDUBroadcast.1=1\r\nEnableCDUBroadcast.2=1\r\n\r\n[Other]\r\n"},
      // The key only under another section: a new [SDK] section at the end; no final
      // line ending before.
      {"[Other]\nEnableDataBroadcast=1",
       "[Other]\nEnableDataBroadcast=1\n[SDK]\nEnableDataBroadcast=1\nEnableCDUBroadcast.0=1\n"
       "EnableCDUBroadcast.1=1\nEnableCDUBroadcast.2=1\n"},
      // A byte-order mark and a lower-case header stay; keys of any case and spacing are
      // rewritten as written in the table; mixed endings come out CR LF.
      {"\xEF\xBB\xBF[sdk]\n enablecdubroadcast.1 = 0 ; old\r\nX=1\n",
       "\xEF\xBB\xBF[sdk]\r\nEnableCDUBroadcast.1=1\r\nX=1\r\nEnableDataBroadcast=1\r\n"
       "EnableCDUBroadcast.0=1\r\nEnableCDUBroadcast.2=1\r\n"},
      // Already enabled: the same lines again.
      {"[SDK]\nEnableDataBroadcast=1\nEnableCDUBroadcast.0=1\nEnableCDUBroadcast.1=1\n"
       "EnableCDUBroadcast.2=1\n",
       "[SDK]\nEnableDataBroadcast=1\nEnableCDUBroadcast.0=1\nEnableCDUBroadcast.1=1\n"
       "EnableCDUBroadcast.2=1\n"},
      // Only the first [SDK] section is edited.
      {"[SDK]\n[SDK]\nEnableDataBroadcast=0\n",
       "[SDK]\nEnableDataBroadcast=1\nEnableCDUBroadcast.0=1\nEnableCDUBroadcast.1=1\n"
       "EnableCDUBroadcast.2=1\n[SDK]\nEnableDataBroadcast=0\n"},
  };
  std::time_t stamp = kStamp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    write_all(local_file(), c.before);
    // A second later for each case, so every backup gets a name of its own without a number at the
    // end.
    ++stamp;
    auto result = pmdg_enable(kTitle, at(stamp));
    ASSERT_TRUE(result.status) << result.error;
    EXPECT_EQ(pmdg_status_json(*result.status).dump(),
              pmdg_status_json(PmdgStatus{"enabled", kShown}).dump());
    EXPECT_EQ(read_all(local_file()), c.after);
    EXPECT_EQ(pmdg_status(kTitle).state, "enabled");
  }
  // One backup per enable, each the text as it was; no temporary file left.
  const auto names = folder_names();
  // Five backups and the options file make six names. The case that was already enabled is counted
  // too: enabling writes a backup even when the text does not change.
  EXPECT_EQ(names.size(), cases.size() + 1);
  EXPECT_FALSE(names.count("777_Options.ini.tmp"));
}

TEST_F(PmdgOptionsTest, BackupsAreNeverReplaced) {
  write_all(local_file(), "[SDK]\nEnableDataBroadcast=0\n");
  ASSERT_TRUE(pmdg_enable(kTitle, at(kStamp)).status);
  ASSERT_TRUE(pmdg_enable(kTitle, at(kStamp)).status);  // the same second
  // Takes the next free name, so the third enable has to step over two backups of its own and this
  // file to reach -3.
  write_all(local_file().parent_path() / (std::string(kBackup) + "-2"), "someone else's");
  ASSERT_TRUE(pmdg_enable(kTitle, at(kStamp)).status);
  const fs::path folder = local_file().parent_path();
  EXPECT_EQ(read_all(folder / kBackup), "[SDK]\nEnableDataBroadcast=0\n");  // the original
  // The second enable backed up what the first had written. Enabling again changes nothing, so the
  // file still holds that text at the end.
  EXPECT_EQ(read_all(folder / (std::string(kBackup) + "-1")),
            read_all(local_file()));  // the edited text
  EXPECT_EQ(read_all(folder / (std::string(kBackup) + "-2")), "someone else's");
  EXPECT_TRUE(fs::exists(folder / (std::string(kBackup) + "-3")));
}

TEST_F(PmdgOptionsTest, LinksAtTheBackupOrTemporaryNameAreNotFollowed) {
  const fs::path folder = local_file().parent_path();
  const fs::path victim = dir_.path() / "victim.txt";
  write_all(victim, "keep");
  write_all(local_file(), "[SDK]\n");
  // Writing through either link would overwrite the victim. The backup name is taken even though
  // what stands there is a link, so the backup goes to -1; the link at the temporary name is
  // removed instead.
  fs::create_symlink(victim, folder / kBackup);
  fs::create_symlink(victim, folder / "777_Options.ini.tmp");
  auto result = pmdg_enable(kTitle, at(kStamp));
  ASSERT_TRUE(result.status) << result.error;
  EXPECT_EQ(read_all(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(folder / kBackup));  // the link stays; the backup moved on
  EXPECT_EQ(read_all(folder / (std::string(kBackup) + "-1")), "[SDK]\n");
  // symlink_status looks at the name itself and not at where a link leads, so a link left behind
  // would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "777_Options.ini.tmp")));
  EXPECT_EQ(read_all(local_file()),
            "[SDK]\nEnableDataBroadcast=1\nEnableCDUBroadcast.0=1\nEnableCDUBroadcast.1=1\n"
            "EnableCDUBroadcast.2=1\n");
}

TEST_F(PmdgOptionsTest, StaleTemporaryFileIsReplaced) {
  write_all(local_file(), "[SDK]\n");
  // Nothing but the options file's own writer uses this name, so a leftover must not block
  // enabling for good.
  write_all(local_file().parent_path() / "777_Options.ini.tmp", "left by a crash");
  ASSERT_TRUE(pmdg_enable(kTitle, at(kStamp)).status);
  EXPECT_FALSE(fs::exists(local_file().parent_path() / "777_Options.ini.tmp"));
  EXPECT_EQ(pmdg_status(kTitle).state, "enabled");
}

// Writes beyond `limit` bytes fail (EFBIG) while it is set.
class FileSizeLimit {
 public:
  // Going over the limit raises SIGXFSZ, which ends the process by default; ignored, it lets the
  // write fail with an error instead. The signal stays ignored afterwards. The limit holds for
  // every file the process writes, so keep the object's scope small.
  explicit FileSizeLimit(rlim_t limit) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Only the soft limit is lowered. The hard one is kept, because an ordinary process could not
    // raise it again in the destructor.
    rlimit small = saved_;
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(PmdgOptionsTest, FailedWritesLeaveNothingBehind) {
  const fs::path folder = local_file().parent_path();
  // The new text is 97 bytes: 6 for the header, 22 for the first key and 23 for each of the other
  // three. A limit of 20 lets the 6-byte backup through and stops the temporary file; a limit of 3
  // stops the backup.
  const std::string original = "[SDK]\n";  // 6 bytes; the new text is longer
  struct Case {
    const char* what;
    rlim_t limit;
  };
  // The temporary file fails part-way (the backup fits), then the backup itself fails.
  for (const Case& c : {Case{"temporary", 20}, Case{"backup", 3}}) {
    SCOPED_TRACE(c.what);
    write_all(local_file(), original);
    // Declared outside the block so that it outlives the limit, which must be lifted before the
    // checks run and the next case writes its file.
    PmdgEnableResult result;
    {
      FileSizeLimit limit(c.limit);
      result = pmdg_enable(kTitle, at(kStamp));
    }
    EXPECT_FALSE(result.status);
    EXPECT_EQ(result.error, kCouldNotWrite);
    EXPECT_EQ(read_all(local_file()), original);
    EXPECT_FALSE(fs::exists(folder / "777_Options.ini.tmp"));
    for (const auto& name : folder_names()) {
      // Both cases use the same time stamp; without this the second would find the backup name
      // taken. The names are a copy, so removing files while going through them is fine.
      if (name != "777_Options.ini") fs::remove(folder / name);  // the first case's backup
    }
  }
}

TEST_F(PmdgOptionsTest, FolderAtTheTemporaryNameIsLeftAlone) {
  const fs::path tmp = local_file().parent_path() / "777_Options.ini.tmp";
  write_all(local_file(), "[SDK]\n");
  // A folder with something in it cannot be removed by a plain remove, only by a recursive one.
  // The check at the end shows that none was used.
  fs::create_directories(tmp / "x");
  auto result = pmdg_enable(kTitle, at(kStamp));
  EXPECT_FALSE(result.status);
  EXPECT_EQ(result.error, kCouldNotWrite);
  EXPECT_EQ(read_all(local_file()), "[SDK]\n");
  EXPECT_TRUE(fs::is_directory(tmp / "x"));
}

TEST_F(PmdgOptionsTest, UnreadableFileIsNotWritten) {
  write_all(local_file(), "[SDK]\n\xff\n");
  auto result = pmdg_enable(kTitle, at(kStamp));
  EXPECT_FALSE(result.status);
  EXPECT_EQ(result.error, kCouldNotWrite);
  // No backup and no temporary file: the text is refused before anything is written.
  EXPECT_EQ(folder_names(), std::set<std::string>{"777_Options.ini"});
}

}  // namespace
}  // namespace tarnel
