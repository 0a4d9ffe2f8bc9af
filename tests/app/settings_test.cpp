/*
 * Checks how settings are read, written to disk and saved by command. Reading is all or nothing: a
 * fault anywhere in the text gives the full defaults, never a mix. Writing goes through a
 * temporary file that is renamed into place. The save_settings tests follow the login item, the
 * file and the settings in memory, which must still agree when one of the steps fails.
 */
#include "settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app_fixture.h"
#include "file_text.h"

namespace tarnel {
namespace {

using test::TempDir;

// Creates missing parent folders first, and writes in binary mode so that broken bytes reach the
// file unchanged.
void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct LoadCase {
  const char* name;
  const char* text;  // nullptr: no file
  Settings expected;
};

TEST(Settings, LoadReadsStrictlyAndFallsBackToAllDefaults) {
  Settings defaults;
  Settings lb;
  lb.units = Units::lb;
  Settings msfs;
  msfs.sim = SimChoice::msfs;
  Settings full{SimChoice::xplane, true, Units::lb, std::string("http://localhost:8080/"), true};
  // Several faulty rows also hold a valid "units":"lb", so expecting the defaults shows that a
  // good key is not kept beside a bad one. Unknown keys are skipped even when their value is
  // nested, but a repeated key, a wrong type or text after the object rejects the whole file.
  const LoadCase cases[] = {
      {"missing file", nullptr, defaults},
      {"only units", R"({"units":"lb"})", lb},
      {"extra key skipped", R"({"units":"lb","theme":{"dark":[1,2]}})", lb},
      {"sim msfs kept as read", R"({"sim":"msfs"})", msfs},
      {"every key",
       R"({"sim":"xplane","launchAtLogin":true,"units":"lb","baseUrlOverride":"http://localhost:8080/","radio":true})",
       full},
      {"white space around", " \n{\"units\":\"lb\"}\n\t ", lb},
      {"null override", R"({"units":"lb","baseUrlOverride":null})", lb},
      {"duplicate key", R"({"units":"lb","radio":true,"radio":false})", defaults},
      {"wrong-case variant", R"({"units":"LB"})", defaults},
      {"unknown variant", R"({"sim":"fs9"})", defaults},
      {"boolean as text", R"({"units":"lb","launchAtLogin":"true"})", defaults},
      {"number for override", R"({"units":"lb","baseUrlOverride":5})", defaults},
      {"trailing text", R"({"units":"lb"} x)", defaults},
      {"two objects", R"({"units":"lb"}{})", defaults},
      {"not an object", R"(["lb"])", defaults},
      {"broken JSON", R"({"units":)", defaults},
      {"empty file", "", defaults},
      {"not UTF-8", "{\"units\":\"lb\",\"baseUrlOverride\":\"\xff\"}", defaults},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir.path() / "settings.json";
    // A null text leaves the file out altogether, while an empty string creates an empty file;
    // both rows must end in the defaults.
    if (c.text) write_text(path, c.text);
    EXPECT_EQ(load_settings(path), c.expected) << c.name;
    // The file is never created or changed by reading.
    EXPECT_EQ(std::filesystem::exists(path), c.text != nullptr) << c.name;
    if (c.text) {
      EXPECT_EQ(test::read_file_text(path), c.text) << c.name;
    }
  }
}

TEST(Settings, FileFormHasSevenLinesAndNoFinalLineBreak) {
  Settings s;
  s.sim = SimChoice::xplane;
  EXPECT_EQ(settings_file_text(s),
            "{\n"
            "  \"sim\": \"xplane\",\n"
            "  \"launchAtLogin\": false,\n"
            "  \"units\": \"kg\",\n"
            "  \"baseUrlOverride\": null,\n"
            "  \"radio\": false\n"
            "}");
  // The compact form has the same keys in the same order, without line breaks or blanks.
  EXPECT_EQ(
      serialize_settings(s),
      R"({"sim":"xplane","launchAtLogin":false,"units":"kg","baseUrlOverride":null,"radio":false})");
  // The value contains a quote, a backslash and an é. In the file the first two are escaped, while
  // é stays as its UTF-8 character.
  s.base_url_override = "https://x.example/\"q\\\u00e9";
  EXPECT_EQ(settings_to_json(s)["baseUrlOverride"], "https://x.example/\"q\\\u00e9");
  EXPECT_NE(settings_file_text(s).find(R"("baseUrlOverride": "https://x.example/\"q\\é")"),
            std::string::npos);
}

TEST(Settings, WrittenFileIsPrivateReadsBackAndLeavesNoTemporary) {
  TempDir dir;
  // Neither folder level exists yet, so the write has to create both.
  auto path = dir.path() / "nested" / "deeper" / "settings.json";
  Settings s{SimChoice::xplane, true, Units::lb, std::string("https://a.example"), true};
  ASSERT_TRUE(write_settings_file(path, s));
  EXPECT_EQ(load_settings(path), s);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. What remains must let the owner read and write and give no
  // access to others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nested" / "deeper" / "settings.json.tmp"));
}

TEST(Settings, RenameFailureKeepsTheOldFile) {
  TempDir dir;
  // A directory where the file should be: the rename cannot replace it.
  auto path = dir.path() / "settings.json";
  std::filesystem::create_directories(path / "inside");
  EXPECT_FALSE(write_settings_file(path, Settings{}));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  // The temporary file is complete before the rename is tried, and it stays behind when the rename
  // fails.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "settings.json.tmp"));
}

// save_settings through the command surface.
class SaveSettings : public ::testing::Test {
 protected:
  test::StartedApp app;
  std::filesystem::path file() { return app.config_dir / "settings.json"; }
};

TEST_F(SaveSettings, EmptyObjectSavesDefaultsWithXplaneAndSwitchesLoginItemOff) {
  write_text(file(), R"({"launchAtLogin":true,"sim":"msfs"})");
  // Settings are read at start-up, and the fixture's app was already running when the file was
  // written. A second app on the same folders picks it up.
  test::StartedApp started({}, test::quiet_factories(), app.config_dir, app.data_dir);
  EXPECT_EQ(started.state->settings_copy().sim, SimChoice::msfs);
  // Missing keys take their defaults and are not merged with the current settings. launchAtLogin
  // therefore goes from true to false, a real change that calls the login item once.
  Answer a = started.call("save_settings", R"({"settings":{}})");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(
      a.value.dump(),
      R"({"sim":"xplane","launchAtLogin":false,"units":"kg","baseUrlOverride":null,"radio":false})");
  EXPECT_EQ(started.login->calls, std::vector<bool>{false});
  EXPECT_EQ(load_settings(file()).sim, SimChoice::xplane);
  EXPECT_EQ(started.call("bootstrap").value["settings"], a.value);
}

TEST_F(SaveSettings, SameLaunchAtLoginLeavesLoginItemAlone) {
  // launchAtLogin is absent and so reads as false, the value already in force; with nothing to
  // switch, the login item is not called.
  Answer a = app.call("save_settings", R"({"settings":{"units":"lb","radio":true}})");
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(app.login->calls.empty());
  EXPECT_EQ(app.state->settings_copy().units, Units::lb);
}

TEST_F(SaveSettings, LoginItemFailureChangesNothing) {
  // The login item is switched before the file is written, so its failure ends the save with no
  // file and with memory unchanged.
  app.login->fail = true;
  Answer a = app.call("save_settings", R"({"settings":{"launchAtLogin":true}})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Could not change the launch at login setting.");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(app.state->settings_copy().launch_at_login);
}

TEST_F(SaveSettings, WriteFailureSwitchesTheLoginItemBack) {
  // The configuration folder is a file: it cannot hold settings.json.
  write_text(app.dir.path() / "blocker", "x");
  test::StartedApp started({}, test::quiet_factories(), app.dir.path() / "blocker", app.data_dir);
  // Start-up gets through with such a folder, because settings that cannot be read count as
  // defaults.
  ASSERT_TRUE(started.state) << started.setup.error;
  Answer a = started.call("save_settings", R"({"settings":{"launchAtLogin":true}})");
  EXPECT_EQ(a.value, "Could not save settings.");
  // Switched on for the save, then back off: the login item keeps matching
  // the settings in memory.
  EXPECT_EQ(started.login->calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(started.state->settings_copy().launch_at_login);
  // A later save with the same value therefore still switches it.
  started.login->calls.clear();
  started.call("save_settings", R"({"settings":{"launchAtLogin":true}})");
  // Had the failed save left true in memory, this request would count as no change and the list
  // would stay empty.
  EXPECT_EQ(started.login->calls.front(), true);
}

TEST_F(SaveSettings, InvalidArgumentIsTheShellsArgumentErrorAndChangesNothing) {
  // In a settings file such faults quietly give the defaults, but in a command they are refused,
  // so a bad request cannot overwrite good settings.
  const char* bad[] = {R"({"settings":{"units":"LB"}})",
                       R"({"settings":{"radio":1}})",
                       R"({"settings":{"radio":true,"radio":false}})",
                       R"({"settings":null})",
                       R"({"settings":[]})",
                       R"({})"};
  for (const char* args : bad) {
    Answer a = app.call("save_settings", args);
    EXPECT_FALSE(a.ok) << args;
    // The message has to name both the argument and the command.
    EXPECT_NE(a.value.get<std::string>().find("\"settings\""), std::string::npos) << a.value;
    EXPECT_NE(a.value.get<std::string>().find("save_settings"), std::string::npos) << a.value;
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(app.login->calls.empty());
}

}  // namespace
}  // namespace tarnel
