#include "console_station_process.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "auth/keychain.h"

namespace tarnel::test {

using SteadyClock = std::chrono::steady_clock;

ConsoleStationProcess::ConsoleStationProcess(standin::StandinAirline& airline,
                                             const std::string& pilot,
                                             ConsoleStationOptions options) {
  std::ofstream(dir_.path() / "settings.json")
      << R"({"baseUrlOverride":")" << airline.base_url() << "\"}\n";
  // The wrapper gives the console a keyring of its own; the pilot's refresh token is put
  // there before the console starts. The shell then becomes the console, so the process id
  // it notes is the console's (to stop, continue or kill it).
  std::vector<std::string> args{
      TARNEL_KEYRING_WRAPPER,
      "sh",
      "-c",
      "printf %s \"$1\" | secret-tool store --label=tarnel service \"$2\" account \"$3\" && "
      "echo $$ > \"$4\" && shift 4 && exec \"$@\"",
      "sh",
      airline.issue_refresh_token_for(pilot),
      kKeychainService,
      "refresh-token@127.0.0.1",
      (dir_.path() / "console.pid").string(),
      TARNEL_CONSOLE_PATH,
      "--config-dir",
      dir_.path().string(),
      "--data-dir",
      dir_.path().string(),
      "--minimized",
      "--crew-address",
      "127.0.0.1"};
  if (options.relay_only) args.push_back("--crew-relay-only");
  if (options.time_scale != 1.0) {
    args.push_back("--time-scale");
    args.push_back(std::to_string(options.time_scale));
  }
  if (options.manual_clock) args.push_back("--manual-clock");
  process_ = std::make_unique<ConsoleProcess>(args);
}

ConsoleStationProcess::~ConsoleStationProcess() {
  if (!finished_) finish();
}

pid_t ConsoleStationProcess::pid() {
  if (pid_ <= 0) {
    std::ifstream in(dir_.path() / "console.pid");
    in >> pid_;
  }
  return pid_;
}

std::optional<json::Value> ConsoleStationProcess::call(const std::string& cmd, json::Value args) {
  json::Value line = json::Value::object();
  line["cmd"] = cmd;
  line["args"] = std::move(args);
  send(json::dump(line));
  // A liveness bound only: a crew command may load the WebRTC stack and make the process's
  // first peer connection, seconds of work that a loaded machine stretches many times over.
  return process_->until(
      [&](const json::Value& l) {
        record(l);
        return l.contains("answer") && l["answer"] == cmd;
      },
      std::chrono::seconds(60));
}

bool ConsoleStationProcess::await_session(const std::function<bool(const json::Value&)>& pred,
                                          std::chrono::milliseconds limit) {
  if (!sessions_.empty() && pred(sessions_.back())) return true;
  const auto deadline = SteadyClock::now() + limit;
  while (SteadyClock::now() < deadline) {
    auto line = process_->next(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()));
    if (!line) return false;
    record(*line);
    if (line->contains("event") && (*line)["event"] == "crew-session" && pred((*line)["payload"]))
      return true;
  }
  return false;
}

bool ClockReading::has_sleeper_at(std::int64_t ms) const {
  return std::find(sleepers_ms.begin(), sleepers_ms.end(), ms) != sleepers_ms.end();
}

void ConsoleStationProcess::run_clock(double pace) {
  hold_clock();
  stopping_ = false;
  driver_ = std::thread([this, pace] {
    using Ms = std::chrono::duration<double, std::milli>;
    auto last = SteadyClock::now();
    double owed_ms = 0;
    std::unique_lock lock(driver_mutex_);
    while (!driver_stop_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopping_; })) {
      const auto now = SteadyClock::now();
      owed_ms += Ms(now - last).count() * pace;
      last = now;
      const auto step = static_cast<std::int64_t>(owed_ms);
      if (step == 0) continue;
      owed_ms -= static_cast<double>(step);
      try {
        send(R"({"clock":{"advanceMs":)" + std::to_string(step) + "}}");
      } catch (const std::exception&) {
        return;  // the console is gone; the test finds out from its output
      }
    }
  });
}

void ConsoleStationProcess::hold_clock() {
  if (!driver_.joinable()) return;
  {
    std::lock_guard lock(driver_mutex_);
    stopping_ = true;
  }
  driver_stop_.notify_all();
  driver_.join();
}

std::optional<ClockReading> ConsoleStationProcess::move_clock(std::chrono::milliseconds by) {
  const std::string id = "clock-" + std::to_string(++clock_moves_);
  json::Value line = json::Value::object();
  line["clock"]["advanceMs"] = by.count();
  line["id"] = id;
  send(json::dump(line));
  auto answer = process_->until(
      [&](const json::Value& l) {
        record(l);
        return l.contains("clock") && l.contains("id") && l["id"] == id;
      },
      std::chrono::seconds(60));
  if (!answer) return std::nullopt;
  ClockReading reading;
  reading.now_ms = (*answer)["clock"]["nowMs"].get<std::int64_t>();
  for (const json::Value& d : (*answer)["clock"]["sleepersMs"]) {
    reading.sleepers_ms.push_back(d.get<std::int64_t>());
  }
  return reading;
}

void ConsoleStationProcess::send(const std::string& line) {
  std::lock_guard lock(send_mutex_);
  process_->send(line);
}

int ConsoleStationProcess::finish() {
  hold_clock();
  finished_ = true;
  // The console ends once its input has ended; its wrapper then stops the keyring daemon,
  // and the output reaches its end. Stopping the wrapper sooner would leave the daemon
  // running with the caller's output open.
  process_->close_input();
  while (process_->next(std::chrono::seconds(15))) {
  }
  return process_->wait();
}

void ConsoleStationProcess::record(const json::Value& line) {
  if (line.contains("event") && line["event"] == "crew-session")
    sessions_.push_back(line["payload"]);
}

bool console_links_open(const json::Value& status, std::size_t count) {
  if (!status.is_object()) return false;
  const json::Value& links = status["runtime"]["links"];
  if (links.size() != count) return false;
  for (const json::Value& l : links) {
    if (l["open"] != true) return false;
  }
  return true;
}

}  // namespace tarnel::test
