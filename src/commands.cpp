/*
 * Routes a named call from the shell to the code that answers it. invoke_handler() looks the name
 * up in the command table and picks one of three paths: keychain commands go to their own job
 * queue, commands marked as tasks take their arguments in a spawned task and run on the blocking
 * pool, and the rest are answered on the calling thread. On each path the responder is handed
 * along with the work, and a path that cannot start its work answers with a failure itself.
 */
#include "commands.h"

#include <functional>
#include <utility>

#include "app_state.h"
#include "base/runtime.h"
#include "command_args.h"
#include "crew/manager/crew_answers.h"
#include "local_commands.h"

namespace tarnel {

// Name, command and whether it runs as a task. Lookup is a linear scan, so the order carries no
// meaning. For bootstrap, sign_in and sign_out the task flag has no effect, because
// invoke_handler() branches on them before reading it.
const std::array<CommandInfo, kCommandCount>& command_table() {
  using C = Command;
  static const std::array<CommandInfo, kCommandCount> table = {{
      {"sign_in", C::sign_in, false},
      {"get_sim", C::get_sim, false},
      {"sign_out", C::sign_out, false},
      {"get_bids", C::get_bids, true},
      {"deadhead", C::deadhead, true},
      {"quit_app", C::quit_app, false},
      {"bootstrap", C::bootstrap, false},
      {"get_pilot", C::get_pilot, true},
      {"open_link", C::open_link, false},
      {"get_fleet", C::get_fleet, true},
      {"crew_join", C::crew_join, true},
      {"get_flight", C::get_flight, false},
      {"crew_leave", C::crew_leave, true},
      {"file_flight", C::file_flight, true},
      {"get_finance", C::get_finance, true},
      {"crew_create", C::crew_create, true},
      {"crew_action", C::crew_action, false},
      {"crew_status", C::crew_status, false},
      {"finder_stop", C::finder_stop, false},
      {"finder_poll", C::finder_poll, false},
      {"get_live_map", C::get_live_map, true},
      {"start_flight", C::start_flight, true},
      {"crew_invites", C::crew_invites, true},
      {"finder_start", C::finder_start, false},
      {"apply_update", C::apply_update, false},
      {"cancel_flight", C::cancel_flight, true},
      {"save_settings", C::save_settings, false},
      {"check_updates", C::check_updates, true},
      {"get_latest_ofp", C::get_latest_ofp, true},
      {"check_departure", C::check_departure, false},
      {"crew_pmdg_status", C::crew_pmdg_status, false},
      {"crew_pmdg_enable", C::crew_pmdg_enable, false},
      {"crew_profile_info", C::crew_profile_info, false},
  }};
  return table;
}

std::optional<CommandInfo> match_command(std::string_view name) {
  // These bounds mirror the table: the shortest names, such as "get_sim", have 7 characters and
  // the longest, "crew_profile_info", has 17. A new name outside the range would not be found
  // until they are widened.
  if (name.size() < 7 || name.size() > 17) return std::nullopt;
  for (const auto& info : command_table()) {
    if (info.name.size() == name.size() && info.name == name) return info;
  }
  return std::nullopt;
}

namespace {

// The answer of a call that comes while the program shuts down.
constexpr const char* kShutDownSentence = "Something went wrong. Try again.";

// Takes the arguments and runs a command whose body answers at once.
Answer run_at_once(AppState& s, Command command, const CommandArgs& args) {
  using C = Command;
  // A command with its task flag off needs a case here, unless it is a keychain command; one with
  // the flag on needs a case in take_task(). Otherwise the call gets the general failure sentence.
  switch (command) {
    case C::open_link:
      return open_link(s, args.required_text("url"));
    case C::get_sim:
      return Answer::success(s.hub->sim_status().to_json());
    case C::get_flight:
      return get_flight(s);
    case C::check_departure:
      return check_departure(s, args.required_text("depIcao"));
    case C::crew_status:
      return Answer::success(crew_status_json(s.crew->crew_status_snapshot()));
    case C::crew_profile_info:
      return crew_profile_info(args.required_text("title"));
    case C::crew_pmdg_status:
      return crew_pmdg_status(args.required_text("title"));
    case C::crew_pmdg_enable:
      return crew_pmdg_enable(args.required_text("title"));
    case C::crew_action: {
      auto action = read_crew_action(args.required_value("action"));
      // The reader returns either an error text or the action. invalid() throws, so the std::get
      // below runs only when an action is held.
      if (auto* error = std::get_if<std::string>(&action)) args.invalid("action", *error);
      return crew_action(s, std::get<CrewAction>(action));
    }
    case C::finder_start:
      s.finder.start();
      return Answer::success();
    case C::finder_stop:
      s.finder.stop();
      return Answer::success();
    case C::finder_poll:
      return Answer::success(finder_poll_json(s.finder.poll()));
    case C::save_settings: {
      SettingsRead read = read_settings(args.required_value("settings"));
      // This turns the reader's message into the same argument error as a missing key, so
      // save_settings() runs only with settings that were read in full.
      if (!read) args.invalid("settings", read.error());
      return save_settings(s, *read);
    }
    case C::apply_update:
      return apply_update(s);
    case C::quit_app:
      return quit_app(s);
    default:
      break;
  }
  return Answer::failure("Something went wrong. Try again.");
}

// The body of a task command with its arguments taken; it answers through the responder.
using TaskBody = std::function<void(AppState&, Responder)>;

// Takes the arguments of a task command (throwing ArgumentError) and binds its body.
TaskBody take_task(AppState& s, Command command, const CommandArgs& args) {
  using C = Command;
  // The closures must own what they use: args is destroyed before the body runs on the blocking
  // pool. Captures are initialised while the closure is built, so a bad argument throws here,
  // where the caller catches it, and not inside the pool job.
  switch (command) {
    case C::get_pilot:
      return [](AppState& app, Responder done) { app.airline->get_pilot(std::move(done)); };
    case C::get_bids:
      return [](AppState& app, Responder done) { app.airline->get_bids(std::move(done)); };
    case C::get_fleet:
      return [type = args.optional_text("icaoType")](AppState& app, Responder done) {
        app.airline->get_fleet(type, std::move(done));
      };
    case C::get_latest_ofp:
      return [](AppState& app, Responder done) { app.airline->get_latest_ofp(std::move(done)); };
    case C::get_live_map:
      return [all = args.optional_bool("all")](AppState& app, Responder done) {
        app.airline->get_live_map(all, std::move(done));
      };
    case C::get_finance:
      return [](AppState& app, Responder done) { app.airline->get_finance(std::move(done)); };
    case C::deadhead: {
      // Taken in its own statement ahead of the closure, so when both arguments are bad the error
      // names toIcao.
      std::string to = args.required_text("toIcao");
      return
          [to = std::move(to), type = args.optional_text("icaoType")](
              AppState& app, Responder done) { app.airline->deadhead(to, type, std::move(done)); };
    }
    case C::check_updates:
      return [](AppState& app, Responder done) { app.updates->check_updates(std::move(done)); };
    case C::start_flight: {
      const json::Value& req = args.required_value("req");
      // Checked before anything is queued, so a refused request is answered as an argument error
      // and start_flight() is not called.
      if (auto error = s.flight->check_start_request(req)) args.invalid("req", *error);
      // Capturing the reference by value copies the JSON, which otherwise lives inside args.
      return
          [req](AppState& app, Responder done) { app.flight->start_flight(req, std::move(done)); };
    }
    case C::file_flight: {
      auto notes = args.optional_text("notes");
      return [notes = std::move(notes), delay = args.optional_text("delayCode")](AppState& app,
                                                                                 Responder done) {
        app.flight->file_flight(notes, delay, std::move(done));
      };
    }
    case C::cancel_flight:
      return [](AppState& app, Responder done) { app.flight->cancel_flight(std::move(done)); };
    case C::crew_create: {
      auto pirep = args.optional_text("pirepId");
      // An absent or null invitePilotNumbers becomes an empty list, while an absent pirepId stays
      // an empty optional.
      return [pirep = std::move(pirep),
              invites = args.optional_i64_list("invitePilotNumbers").value_or(
                  std::vector<std::int64_t>{})](AppState& app, Responder done) {
        app.crew->crew_create(pirep, invites, answer_crew_status(std::move(done)));
      };
    }
    case C::crew_join:
      return [code = args.required_text("code")](AppState& app, Responder done) {
        app.crew->crew_join(code, answer_crew_status(std::move(done)));
      };
    case C::crew_leave:
      return [](AppState& app, Responder done) {
        app.crew->crew_leave(answer_crew_done(std::move(done)));
      };
    case C::crew_invites:
      return [](AppState& app, Responder done) {
        app.crew->crew_invites(answer_crew_mine(std::move(done)));
      };
    default:
      break;
  }
  return
      [](AppState&, Responder done) { done(Answer::failure("Something went wrong. Try again.")); };
}

// Runs `job` on the runtime's blocking pool (in place without a runtime). False when the
// runtime has shut down and the job was dropped.
bool submit_blocking(AppState& s, std::function<void()> job) {
  // Without a runtime the job has already finished when this returns true. With one, true only
  // means the pool took it. On false the job will not run, so the caller has to send the answer.
  if (!s.shell.runtime) {
    job();
    return true;
  }
  return s.shell.runtime->blocking_pool().submit(std::move(job));
}

// bootstrap and sign_out read or delete the keychain item, which waits on the session bus:
// they run off the main thread, after any keychain command called before them. sign_in
// keeps its place among them.
void run_keychain_command(const std::shared_ptr<AppState>& state, Command command,
                          Responder respond) {
  // Each job copies the responder instead of moving it, because the last line still needs it if
  // the queue refuses the job.
  std::function<void()> job;
  if (command == Command::bootstrap) {
    job = [state, version = app_version(*state), respond] {
      respond(bootstrap(*state, version));
    };
  } else if (command == Command::sign_out) {
    job = [state, respond] { respond(sign_out(*state)); };
  } else {
    // The pending sign-in is prepared in turn, so a sign-out called before it cannot
    // clear it; the browser is opened from the main thread.
    job = [state, respond] {
      // This runs in the queue's turn, but the answer comes later, from open_sign_in() on the main
      // loop. Without a main loop the browser step runs in place, on the thread of the job.
      std::string url = state->auth->authorize_url();
      auto open = [state, url = std::move(url), respond] { respond(open_sign_in(*state, url)); };
      if (state->shell.main_loop) {
        state->shell.main_loop->post(std::move(open));
      } else {
        open();
      }
    };
  }
  // With no queue the job runs on the calling thread, which then waits for the keychain.
  if (!state->keychain_jobs) return job();
  if (!state->keychain_jobs->submit(job)) respond(Answer::failure(kShutDownSentence));
}

}  // namespace

// True means the call was accepted and its answer goes through the responder, possibly after this
// returns. False means the name is unknown and nothing was answered, so the caller has to deal
// with it.
bool invoke_handler(const std::shared_ptr<AppState>& state, Call call) {
  std::optional<CommandInfo> info = match_command(call.name);
  if (!info) return false;
  Responder respond = std::move(call.respond);
  // A known command still counts as handled without a state; it is answered with a failure, not
  // reported as unknown.
  if (!state) {
    respond(Answer::failure("The application state is not ready."));
    return true;
  }
  if (info->command == Command::bootstrap || info->command == Command::sign_out ||
      info->command == Command::sign_in) {
    // Neither takes a payload argument.
    run_keychain_command(state, info->command, std::move(respond));
    return true;
  }
  if (!info->task) {
    try {
      CommandArgs args(call.name, call.payload);
      // The command runs before respond is entered, so when an argument throws, the responder is
      // still unused and the catch below gives the single answer.
      respond(run_at_once(*state, info->command, args));
    } catch (const ArgumentError& e) {
      respond(Answer::failure(e.what()));
    }
    return true;
  }
  // The whole call moves into the task; its arguments are taken there, and the body, which
  // waits on the network, runs on the blocking pool so no worker of the runtime waits with it.
  state->shell.tasks->spawn([state, command = info->command, name = std::move(call.name),
                             payload = std::move(call.payload), respond]() mutable {
    // Declared outside the try because args ends with that block while the body goes on to the
    // pool. For example, get_fleet with {"icaoType":"B738"} leaves the block as a closure holding
    // "B738", and the payload is no longer needed.
    TaskBody body;
    try {
      CommandArgs args(name, payload);
      body = take_task(*state, command, args);
    } catch (const ArgumentError& e) {
      return respond(Answer::failure(e.what()));
    }
    // The responder is copied into the job so that the original can still answer on the next line
    // if the pool refuses the job.
    auto job = [state, body = std::move(body), respond] { body(*state, respond); };
    if (!submit_blocking(*state, std::move(job))) respond(Answer::failure(kShutDownSentence));
  });
  return true;
}

}  // namespace tarnel
