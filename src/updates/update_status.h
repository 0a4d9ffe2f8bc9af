#pragma once
// Where the update cycle stands, as the front end sees it.
#include <string>
#include <utility>

#include "base/json.h"

namespace tarnel {

inline constexpr const char* kUpdateCheckFailedSentence =
    "Could not check for updates. Try again later.";
// A build made without the maker's update key cannot verify a package, so it never
// checks; trying later would not change that.
inline constexpr const char* kNoUpdateKeySentence = "This build does not update itself.";
inline constexpr const char* kNoUpdateReadySentence = "No update is ready.";
inline constexpr const char* kUpdateInstallFailedSentence =
    "The update could not be installed. It will be retried on the next launch.";

struct UpdateStatus {
  enum class State { idle, checking, up_to_date, downloading, ready, failed };
  State state = State::idle;
  std::string version;  // downloading, ready
  std::string message;  // failed

  static UpdateStatus idle() { return {}; }
  static UpdateStatus checking() { return {State::checking, {}, {}}; }
  static UpdateStatus up_to_date() { return {State::up_to_date, {}, {}}; }
  static UpdateStatus downloading(std::string v) { return {State::downloading, std::move(v), {}}; }
  static UpdateStatus ready(std::string v) { return {State::ready, std::move(v), {}}; }
  static UpdateStatus failed(std::string m) { return {State::failed, {}, std::move(m)}; }

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// {"state": "idle" | "checking" | "upToDate" | "downloading" | "ready" | "failed"}, with
// "version" for downloading and ready, "message" for failed.
json::Value serialize_update_status(const UpdateStatus& status);

}  // namespace tarnel
