#include "commands.h"

#include <utility>

#include "app_state.h"
#include "command_args.h"
#include "local_commands.h"

namespace tarnel {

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
  if (name.size() < 7 || name.size() > 17) return std::nullopt;
  for (const auto& info : command_table()) {
    if (info.name.size() == name.size() && info.name == name) return info;
  }
  return std::nullopt;
}

namespace {

// Takes the arguments and runs a command whose body answers at once.
Answer run_at_once(AppState& s, Command command, const CommandArgs& args) {
  using C = Command;
  switch (command) {
    case C::bootstrap:
      return bootstrap(s);
    case C::sign_in:
      return sign_in(s);
    case C::sign_out:
      return sign_out(s);
    case C::open_link:
      return open_link(s, args.required_text("url"));
    case C::get_sim:
      return Answer::success(s.hub->sim_status().to_json());
    case C::get_flight:
      return get_flight(s);
    case C::check_departure:
      return check_departure(s, args.required_text("depIcao"));
    case C::crew_status:
      return Answer::success(s.crew->crew_status_snapshot().value_or(json::Value(nullptr)));
    case C::crew_profile_info:
      return crew_profile_info(args.required_text("title"));
    case C::crew_pmdg_status:
      return crew_pmdg_status(args.required_text("title"));
    case C::crew_pmdg_enable:
      return crew_pmdg_enable(args.required_text("title"));
    case C::crew_action: {
      const json::Value& action = args.required_value("action");
      if (auto error = s.crew->check_crew_action(action)) args.invalid("action", *error);
      return crew_action(s, action);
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
      if (!read.settings) args.invalid("settings", read.error);
      return save_settings(s, *read.settings);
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

// Takes the arguments and starts a task command's body, which answers later.
void run_task(AppState& s, Command command, const CommandArgs& args, Responder done) {
  using C = Command;
  switch (command) {
    case C::get_pilot:
      return s.airline->get_pilot(std::move(done));
    case C::get_bids:
      return s.airline->get_bids(std::move(done));
    case C::get_fleet:
      return s.airline->get_fleet(args.optional_text("icaoType"), std::move(done));
    case C::get_latest_ofp:
      return s.airline->get_latest_ofp(std::move(done));
    case C::get_live_map:
      return s.airline->get_live_map(args.optional_bool("all"), std::move(done));
    case C::get_finance:
      return s.airline->get_finance(std::move(done));
    case C::deadhead: {
      std::string to = args.required_text("toIcao");
      return s.airline->deadhead(std::move(to), args.optional_text("icaoType"), std::move(done));
    }
    case C::check_updates:
      return s.updates->check_updates(std::move(done));
    case C::start_flight: {
      const json::Value& req = args.required_value("req");
      if (auto error = s.flight->check_start_request(req)) args.invalid("req", *error);
      return s.flight->start_flight(req, std::move(done));
    }
    case C::file_flight: {
      auto notes = args.optional_text("notes");
      auto delay = args.optional_text("delayCode");
      return s.flight->file_flight(std::move(notes), std::move(delay), std::move(done));
    }
    case C::cancel_flight:
      return s.flight->cancel_flight(std::move(done));
    case C::crew_create: {
      auto pirep = args.optional_text("pirepId");
      auto invites = args.optional_u64_list("invitePilotNumbers");
      return s.crew->crew_create(std::move(pirep), std::move(invites), std::move(done));
    }
    case C::crew_join:
      return s.crew->crew_join(args.required_text("code"), std::move(done));
    case C::crew_leave:
      return s.crew->crew_leave(std::move(done));
    case C::crew_invites:
      return s.crew->crew_invites(std::move(done));
    default:
      break;
  }
  done(Answer::failure("Something went wrong. Try again."));
}

}  // namespace

bool invoke_handler(const std::shared_ptr<AppState>& state, Call call) {
  std::optional<CommandInfo> info = match_command(call.name);
  if (!info) return false;
  Responder respond = std::move(call.respond);
  if (!state) {
    respond(Answer::failure("The application state is not ready."));
    return true;
  }
  if (!info->task) {
    try {
      CommandArgs args(call.name, call.payload);
      respond(run_at_once(*state, info->command, args));
    } catch (const ArgumentError& e) {
      respond(Answer::failure(e.what()));
    }
    return true;
  }
  // The whole call moves into the task; its arguments are taken there.
  state->shell.tasks->spawn([state, command = info->command, name = std::move(call.name),
                             payload = std::move(call.payload), respond]() mutable {
    try {
      CommandArgs args(name, payload);
      run_task(*state, command, args, respond);
    } catch (const ArgumentError& e) {
      respond(Answer::failure(e.what()));
    }
  });
  return true;
}

}  // namespace tarnel
