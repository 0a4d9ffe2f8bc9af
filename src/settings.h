#pragma once
// The pilot's settings: settings.json in the configuration directory and the
// copy in memory.
#include <filesystem>
#include <optional>
#include <string>

#include "base/json_strict.h"
#include "base/result.h"

namespace tarnel {

enum class SimChoice { auto_, msfs, xplane };
enum class Units { kg, lb };

struct Settings {
  SimChoice sim = SimChoice::auto_;
  bool launch_at_login = false;
  Units units = Units::kg;
  std::optional<std::string> base_url_override;
  bool radio = false;

  bool operator==(const Settings&) const = default;
};

// The settings, or why they were refused.
using SettingsRead = Result<Settings, std::string>;

// Reads a settings object: every key optional, unknown keys skipped, a wrong
// type or an unknown variant refuses the whole value. Duplicate keys must
// have been refused by the text reader already.
SettingsRead read_settings(const json::Value& value);

// The record in key order, as the front end receives it.
json::Value settings_to_json(const Settings& settings);

// Compact text: no spaces or line breaks.
std::string serialize_settings(const Settings& settings);

// The file form: one key per line, two-space indent, no final line break.
std::string settings_file_text(const Settings& settings);

// Never fails: a missing, unreadable or invalid file gives the defaults, and
// the file is left as it is.
Settings load_settings(const std::filesystem::path& path);

// settings.json.tmp beside the settings file.
std::filesystem::path settings_temp_path(const std::filesystem::path& settings_path);

// Creates the directory, writes the temporary file (mode 0600, flushed to
// disk) and renames it over the settings file. False on any failure.
bool write_settings_file(const std::filesystem::path& settings_path, const Settings& settings);

}  // namespace tarnel
