// console: the program's start-up without a window, for developers and tests.
//
//   console [--config-dir DIR] [--data-dir DIR] [--open-links] [--minimized]
//           [--xplane-host HOST:PORT] [--updater-key KEY] [--install-path FILE]
//           [--crew-address ADDR]... [--crew-relay-only]
//           [--time-scale X | --manual-clock] [--time-start MS] [URL...]
//
// --updater-key and --install-path replace the build's updater key and the program file
// that an update replaces (tests sign with keys of their own and install into a temporary
// folder). --crew-address keeps crew links on the given local addresses (tests keep them on
// 127.0.0.1) and --crew-relay-only lets them use relayed candidates only. --time-scale runs
// every service's clock X times faster than real time (a stand-in simulator playing a flight
// X times faster then looks like a flight at its own pace). --time-start gives the real moment
// (Unix ms) that faster time starts from, so a console started again with the same start
// carries on the timeline of the one before it. --manual-clock stops every service's clock
// until standard input moves it (below): a test then decides when each wait of the program is
// over, while the network and the WebRTC stack keep real time; with --time-start its wall
// time starts at that moment, so a console started again carries on where the one before it
// stood.
// Reads one command per line on standard input, {"cmd": "...", "args": {...}}
// with an optional "id" that is echoed back, and writes one JSON line per
// answer ({"answer": cmd, "ok": true, "value": ...} or {"answer": cmd, "ok":
// false, "error": ...}) and per event ({"event": name, "payload": ...}); tray
// texts, opened links and the window's appearance are written likewise. A line
// {"deepLink": "tarnel-acars://..."} hands the URL to the running program as a
// second launch would (a sign-in begun here finishes this way). With --manual-clock, a line
// {"clock": {"advanceMs": N}} moves the clock on N ms, waking every wait due by then in the
// order of their deadlines; wall time started at the real moment of start-up (or at the
// --time-start one) and moves with it. Given an "id", such a line is answered once the clock
// has moved: {"clock": {"nowMs": T, "sleepersMs": [D, ...]}, "id": ...}, T the ms the clock
// has moved since start-up, each D a pending wait's deadline on that scale (rounded up; waits
// for ever are left out), earliest first. Lines without an id are not answered, so a driver
// that moves the clock at a pace does not fill the output with answers nobody reads. It
// ends when standard input ends and every answer has been written, or with
// quit_app. After an installed update it starts the installed file in its place, as the
// program does.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock_manual.h"
#include "base/clock_scaled.h"
#include "commands.h"
#include "headless_shell.h"
#include "service_wiring.h"
#include "shell/program_restart.h"
#include "setup.h"
#include "updates/program_updates.h"

using namespace tarnel;

namespace {

int usage() {
  std::cerr << "usage: console [--config-dir DIR] [--data-dir DIR] [--open-links] [--minimized]"
               " [--xplane-host HOST:PORT] [--updater-key KEY] [--install-path FILE]"
               " [--crew-address ADDR]... [--crew-relay-only]"
               " [--time-scale X | --manual-clock] [--time-start MS]\n";
  return 2;
}

// Answers a {"clock": ...} line (see above); the error text for a line that is not one.
std::optional<std::string> move_clock(ManualClock* clock, Clock::TimePoint origin,
                                      const json::Value& line, LineWriter& out) {
  if (!clock) return "the clock moves by itself: start the console with --manual-clock";
  const json::Value& move = line["clock"];
  if (!move.is_object() || !move.contains("advanceMs") || !move["advanceMs"].is_number_integer() ||
      move["advanceMs"].get<std::int64_t>() < 0) {
    return "expected {\"clock\": {\"advanceMs\": whole number of ms, 0 or more}}";
  }
  clock->advance(std::chrono::milliseconds(move["advanceMs"].get<std::int64_t>()));
  if (!line.contains("id")) return std::nullopt;
  auto since_start = [origin](Clock::TimePoint t) {
    return std::chrono::ceil<std::chrono::milliseconds>(t - origin).count();
  };
  json::Value sleepers = json::Value::array();
  for (const Clock::TimePoint deadline : clock->deadlines()) {
    if (deadline != Clock::TimePoint::max()) sleepers.push_back(since_start(deadline));
  }
  json::Value reading = json::Value::object();
  reading["nowMs"] = since_start(clock->now());
  reading["sleepersMs"] = std::move(sleepers);
  json::Value answer = json::Value::object();
  answer["clock"] = std::move(reading);
  answer["id"] = line["id"];
  out.write(answer.dump(-1, ' ', false, json::Value::error_handler_t::replace));
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must not kill the program mid-answer.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> process_args(argv, argv + argc);
  HeadlessOptions options;
  UpdateServiceConfig update_config;
  LinkTransportOptions crew_links;
  double time_scale = 1.0;
  std::optional<std::int64_t> time_start_ms;
  bool manual_clock = false;
  options.args.push_back(argc > 0 ? argv[0] : "console");
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--config-dir" || arg == "--data-dir") && i + 1 < argc) {
      (arg == "--config-dir" ? options.config_dir : options.data_dir) = argv[++i];
    } else if (arg == "--updater-key" && i + 1 < argc) {
      update_config.public_key = argv[++i];
    } else if (arg == "--install-path" && i + 1 < argc) {
      update_config.install_path = argv[++i];
    } else if (arg == "--crew-address" && i + 1 < argc) {
      crew_links.local_addresses.push_back(argv[++i]);
    } else if (arg == "--time-scale" && i + 1 < argc) {
      char* end = nullptr;
      time_scale = std::strtod(argv[++i], &end);
      if (end == nullptr || *end != '\0' || !(time_scale > 0) || time_scale > 1e6) return usage();
    } else if (arg == "--time-start" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      const long long ms = std::strtoll(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || errno != 0 || ms < 0) return usage();
      time_start_ms = ms;
    } else if (arg == "--manual-clock") {
      manual_clock = true;
    } else if (arg == "--crew-relay-only") {
      crew_links.relay_only = true;
    } else if (arg == "--open-links") {
      options.launch_links = true;
    } else if (arg == "--help" || arg == "-h") {
      return usage();
    } else {
      options.args.push_back(arg);
    }
  }

  if (manual_clock && time_scale != 1.0) return usage();

  auto loop = std::make_shared<HeadlessMainLoop>();
  auto out = std::make_shared<LineWriter>(std::cout);
  Shell shell = make_headless_shell(options, loop, out);
  std::shared_ptr<ManualClock> moved_clock;
  if (manual_clock) {
    moved_clock = std::make_shared<ManualClock>(
        time_start_ms
            ? std::chrono::system_clock::time_point(std::chrono::milliseconds(*time_start_ms))
            : std::chrono::system_clock::now());
    shell.clock = moved_clock;
  } else if (time_start_ms) {
    shell.clock = std::make_shared<ScaledClock>(
        time_scale,
        std::chrono::system_clock::time_point(std::chrono::milliseconds(*time_start_ms)));
  } else if (time_scale != 1.0) {
    shell.clock = std::make_shared<ScaledClock>(time_scale);
  }
  const Clock::TimePoint clock_origin = moved_clock ? moved_clock->now() : Clock::TimePoint{};

  ServiceFactories factories = default_service_factories();
  factories.crew = crew_manager_factory(crew_links);
  if (update_config.public_key || update_config.install_path) {
    factories.updates = [update_config](const ServiceContext& c,
                                        std::shared_ptr<FlightService> flight) {
      return make_update_service(c, std::move(flight), update_config);
    };
  }
  SetupResult setup = setup_state(shell, factories);
  if (!setup.state) {
    std::cerr << "Failed to start: " << setup.error << "\n";
    return 1;
  }
  std::shared_ptr<AppState> state = setup.state;

  // Outstanding answers; the console ends once input is over and none is left.
  struct Progress {
    int pending = 0;
    bool input_done = false;
  };
  auto progress = std::make_shared<Progress>();  // touched on the main loop only
  auto maybe_finish = [loop, progress] {
    if (progress->input_done && progress->pending == 0) loop->stop(0);
  };

  auto handle_line = [&, maybe_finish](const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    ParsedJson parsed = parse_json_strict(line);
    if (parsed.value && parsed.value->is_object() && parsed.value->contains("deepLink") &&
        (*parsed.value)["deepLink"].is_string()) {
      hand_deep_link(shell, (*parsed.value)["deepLink"].get<std::string>());
      return;
    }
    if (parsed.value && parsed.value->is_object() && parsed.value->contains("clock")) {
      if (auto error = move_clock(moved_clock.get(), clock_origin, *parsed.value, *out)) {
        out->write("{\"inputError\":" + json::Value(*error).dump() + "}");
      }
      return;
    }
    if (!parsed.value || !parsed.value->is_object() || !parsed.value->contains("cmd") ||
        !(*parsed.value)["cmd"].is_string()) {
      out->write("{\"inputError\":" +
                 json::Value(parsed.value ? std::string("expected {\"cmd\": text, \"args\": {...}}")
                                          : parsed.error)
                     .dump(-1, ' ', false, json::Value::error_handler_t::replace) +
                 "}");
      return;
    }
    const json::Value& input = *parsed.value;
    std::string name = input["cmd"].get<std::string>();
    json::Value args = input.contains("args") ? input["args"] : json::Value::object();
    json::Value id = input.contains("id") ? input["id"] : json::Value(nullptr);
    auto write_answer = [out, name, id](const Answer& answer) {
      json::Value line = json::Value::object();
      line["answer"] = name;
      if (!id.is_null()) line["id"] = id;
      line["ok"] = answer.ok;
      line[answer.ok ? "value" : "error"] = answer.value;
      out->write(line.dump(-1, ' ', false, json::Value::error_handler_t::replace));
    };
    ++progress->pending;
    // Answers go through the main loop, so they keep their order with the
    // events and tray texts queued before them.
    Responder respond = [loop, write_answer, progress, maybe_finish](Answer answer) {
      loop->post([write_answer, answer = std::move(answer), progress, maybe_finish] {
        write_answer(answer);
        --progress->pending;
        maybe_finish();
      });
    };
    if (!invoke_handler(state, Call{name, to_compact(args), respond})) {
      // Not a command: the shell's own not-found answer.
      respond(Answer::failure("Unknown command \"" + name + "\"."));
    }
  };

  std::thread reader([loop, progress, maybe_finish, &handle_line] {
    std::string line;
    while (std::getline(std::cin, line)) {
      loop->post([line, &handle_line] { handle_line(line); });
    }
    loop->post([progress, maybe_finish] {
      progress->input_done = true;
      maybe_finish();
    });
  });
  int code = loop->run();
  if (std::optional<std::filesystem::path> program = requested_restart(shell)) {
    // As the program does after an update: the services end, then the installed file starts
    // in this process, on the same standard input and output.
    stop_runtime(shell);
    state.reset();
    setup.state.reset();
    std::cout.flush();
    const std::string why = restart_program(*program, process_args);
    std::cerr << "Could not restart: " << why << "\n";
    std::_Exit(1);
  }
  if (!progress->input_done) {
    // quit_app ended the program while input was still open; the reader is
    // blocked on it, so leave without unwinding.
    std::cout.flush();
    std::_Exit(code);
  }
  reader.join();
  stop_runtime(shell);
  loop->drain();
  state.reset();
  return code;
}
