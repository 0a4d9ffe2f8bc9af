#pragma once
// The command surface: the 33 commands the front end calls by name.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/answer.h"
#include "ports/call.h"

namespace tarnel {

struct AppState;

enum class Command {
  sign_in,
  get_sim,
  sign_out,
  get_bids,
  deadhead,
  quit_app,
  bootstrap,
  get_pilot,
  open_link,
  get_fleet,
  crew_join,
  get_flight,
  crew_leave,
  file_flight,
  get_finance,
  crew_create,
  crew_action,
  crew_status,
  finder_stop,
  finder_poll,
  get_live_map,
  start_flight,
  crew_invites,
  finder_start,
  apply_update,
  cancel_flight,
  save_settings,
  check_updates,
  get_latest_ofp,
  check_departure,
  crew_pmdg_status,
  crew_pmdg_enable,
  crew_profile_info,
};

inline constexpr size_t kCommandCount = 33;

struct CommandInfo {
  std::string_view name;
  Command command;
  bool task;  // runs on the asynchronous runtime (waits on the network)
};

// In matching order (by name length, then as listed).
const std::array<CommandInfo, kCommandCount>& command_table();

// The command of exactly this name (case-sensitive), or none.
std::optional<CommandInfo> match_command(std::string_view name);

// Answers the call exactly once (at once, or later from a task or the blocking
// pool) and returns true when the name is a command; returns false and answers
// nothing when it is not. Called on the main thread, which it never holds up on
// the keychain: bootstrap and sign_out answer from the blocking pool, in the
// order they were called.
bool invoke_handler(const std::shared_ptr<AppState>& state, Call call);

}  // namespace tarnel
