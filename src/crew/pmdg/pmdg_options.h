#pragma once
// The PMDG 777's options file (777_Options.ini): is its data broadcast on,
// and switching it on.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/json_strict.h"

namespace tarnel {

struct PmdgStatus {
  std::string state;                // "notPmdg", "notFound", "enabled" or "disabled"
  std::optional<std::string> path;  // display path
};

json::Value pmdg_status_json(const PmdgStatus& status);

// The variant's package folder for an aircraft title, none when it is not a
// PMDG 777.
std::optional<std::string> pmdg_variant(const std::string& title);

// WASM/MSFS2024/<package>/work/777_Options.ini, relative to a data folder.
std::filesystem::path options_file_path(const std::string& package);

// The first existing options file in the simulator data folders named by
// LOCALAPPDATA and APPDATA (each only when it holds an absolute path).
std::optional<std::filesystem::path> find_pmdg_options_file(const std::string& package);

// The path from its first "WASM" component on, joined with backslashes.
std::string normalize_windows_path(const std::filesystem::path& path);

// The lower-cased section name of a header line, none when it is not one.
std::optional<std::string> ini_section_name(const std::string& line);

// Key and value around the first "=", both trimmed; none without "=".
std::optional<std::pair<std::string, std::string>> ini_key_value(const std::string& line);

PmdgStatus pmdg_status(const std::string& title);

struct PmdgEnableResult {
  std::optional<PmdgStatus> status;
  std::string error;
};
// Writes the broadcast lines into the file's [SDK] section, after a dated backup of the
// file as it was (`now` dates it, in local time).
PmdgEnableResult pmdg_enable(const std::string& title);
PmdgEnableResult pmdg_enable(const std::string& title, std::chrono::system_clock::time_point now);

}  // namespace tarnel
