#pragma once
// A started program on a headless shell over temporary directories, with
// every line the shell writes kept for inspection.
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app_state.h"
#include "commands.h"
#include "headless_shell.h"
#include "setup.h"
#include "temp_dir.h"

namespace tarnel::test {

// A login item that records its switches and can be told to fail.
class FakeLoginItem final : public LoginItem {
 public:
  bool set_enabled(bool enabled) override {
    std::lock_guard lock(mutex);
    calls.push_back(enabled);
    return !fail;
  }
  std::mutex mutex;
  std::vector<bool> calls;
  bool fail = false;
};

// The stored form of an active flight with the given callsign, phase and
// last sample (its pressAltFt and onGround; "null" for none).
std::string stored_flight_json(const std::string& callsign = "ABC123",
                               const std::string& phase = "CRUISE",
                               const std::string& last_sample = "null");

// Writes a row into table kv of a fresh acars.db (creating the schema).
void seed_kv(const std::filesystem::path& db_path, const std::string& key, const std::string& json);
std::optional<std::string> read_kv(const std::filesystem::path& db_path, const std::string& key);

// The program's services with a hub that starts no simulator source and an
// update service that checks nothing: the app core's tests see no event they did
// not cause.
ServiceFactories quiet_factories();

struct StartedApp {
  explicit StartedApp(std::vector<std::string> extra_args = {},
                      const ServiceFactories& factories = quiet_factories(),
                      std::filesystem::path config_dir = {}, std::filesystem::path data_dir = {});
  ~StartedApp();

  // Invokes a command and waits for its answer (tasks included).
  Answer call(const std::string& name, const std::string& args_json = "{}");
  // Runs what the main loop has queued; answers the lines written so far.
  std::vector<json::Value> lines();

  TempDir dir;
  std::filesystem::path config_dir, data_dir;
  std::shared_ptr<FakeLoginItem> login = std::make_shared<FakeLoginItem>();
  std::shared_ptr<HeadlessMainLoop> loop = std::make_shared<HeadlessMainLoop>();
  std::ostringstream text;
  std::shared_ptr<LineWriter> out = std::make_shared<LineWriter>(text);
  Shell shell;
  SetupResult setup;
  std::shared_ptr<AppState> state;
};

}  // namespace tarnel::test
