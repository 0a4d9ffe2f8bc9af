/*
 * Converts the settings between the in-memory record, JSON and the file on disk. Reading is all or
 * nothing: text passes the strict parser, then read_settings, and a refusal at either step makes
 * load_settings return the defaults. Writing goes through a temporary file that is flushed and
 * then renamed over the real one, so a failed write leaves the previous settings in place.
 */
#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tarnel {
namespace {

// These words must match the ones read_settings accepts, or a saved file would be refused on the
// next load.
const char* sim_text(SimChoice sim) {
  switch (sim) {
    case SimChoice::msfs:
      return "msfs";
    case SimChoice::xplane:
      return "xplane";
    default:
      return "auto";
  }
}

const char* units_text(Units units) {
  return units == Units::lb ? "lb" : "kg";
}

// Builds, for example, "radio" must be a boolean, not ..., ending with the kind of value found.
std::string type_error(const char* key, const char* expected, const json::Value& got) {
  return std::string("\"") + key + "\" must be " + expected + ", not " +
         std::string(json_kind(got));
}

}  // namespace

SettingsRead read_settings(const json::Value& value) {
  if (!value.is_object())
    return fail("settings must be an object, not " + std::string(json_kind(value)));
  // Starts from the defaults, so a key that is absent keeps its default value.
  Settings s;
  for (const auto& [key, v] : value.items()) {
    if (key == "sim") {
      if (!v.is_string()) return fail(type_error("sim", "a string", v));
      const auto& text = v.get_ref<const std::string&>();
      if (text == "auto")
        s.sim = SimChoice::auto_;
      else if (text == "msfs")
        s.sim = SimChoice::msfs;
      else if (text == "xplane")
        s.sim = SimChoice::xplane;
      else
        return fail(std::string("\"sim\" must be \"auto\", \"msfs\" or \"xplane\""));
    } else if (key == "launchAtLogin") {
      if (!v.is_boolean()) return fail(type_error("launchAtLogin", "a boolean", v));
      s.launch_at_login = v.get<bool>();
    } else if (key == "units") {
      if (!v.is_string()) return fail(type_error("units", "a string", v));
      const auto& text = v.get_ref<const std::string&>();
      if (text == "kg")
        s.units = Units::kg;
      else if (text == "lb")
        s.units = Units::lb;
      else
        return fail(std::string("\"units\" must be \"kg\" or \"lb\""));
    } else if (key == "baseUrlOverride") {
      // An explicit null means no override, the same as leaving the key out. A string is taken as
      // it is; whether it is a usable address is decided by choose_base_url.
      if (v.is_null())
        s.base_url_override.reset();
      else if (v.is_string())
        s.base_url_override = v.get<std::string>();
      else
        return fail(type_error("baseUrlOverride", "a string or null", v));
    } else if (key == "radio") {
      if (!v.is_boolean()) return fail(type_error("radio", "a boolean", v));
      s.radio = v.get<bool>();
    }
  }
  return s;
}

json::Value settings_to_json(const Settings& s) {
  json::Value j = json::Value::object();
  j["sim"] = sim_text(s.sim);
  j["launchAtLogin"] = s.launch_at_login;
  j["units"] = units_text(s.units);
  j["baseUrlOverride"] =
      s.base_url_override ? json::Value(*s.base_url_override) : json::Value(nullptr);
  j["radio"] = s.radio;
  return j;
}

std::string serialize_settings(const Settings& s) {
  return to_compact(settings_to_json(s));
}

std::string settings_file_text(const Settings& s) {
  // Text outside ASCII is written as UTF-8 and not escaped. Invalid bytes are replaced, where the
  // default handler would throw.
  return settings_to_json(s).dump(2, ' ', /*ensure_ascii=*/false,
                                  json::Value::error_handler_t::replace);
}

Settings load_settings(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  // The strict reader also refuses text that is not UTF-8.
  ParsedJson parsed = parse_json_strict(text);
  if (!parsed.value) return {};
  SettingsRead read = read_settings(*parsed.value);
  // One bad key discards the good ones too: {"units":"lb","sim":"other"} loads as kg and auto.
  return read ? *read : Settings{};
}

std::filesystem::path settings_temp_path(const std::filesystem::path& settings_path) {
  std::filesystem::path tmp = settings_path;
  // The extension is replaced, not appended to: settings.json loses .json and gains .json.tmp.
  // Staying in the same folder keeps the later rename within one file system.
  tmp.replace_extension("json.tmp");
  return tmp;
}

bool write_settings_file(const std::filesystem::path& settings_path, const Settings& settings) {
  std::error_code ec;
  if (settings_path.has_parent_path()) {
    // A directory that already exists is not an error.
    std::filesystem::create_directories(settings_path.parent_path(), ec);
    if (ec) return false;
  }
  const std::filesystem::path tmp = settings_temp_path(settings_path);
  const std::string text = settings_file_text(settings);
  // The file may carry a server override the pilot typed; keep it private.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open applies only when the file is created, so a temporary file left from an
  // earlier run is narrowed here before any text is written.
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t written = 0;
  // A write may take only part of the text: of 300 bytes, 200 may go first and the loop then sends
  // the other 100. An interrupted call is retried, and a result of zero counts as failure so the
  // loop cannot spin.
  while (ok && written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      written += static_cast<size_t>(n);
  }
  // Flushed before the rename, so a crash leaves the old file or the new one.
  if (ok && ::fsync(fd) != 0) ok = false;
  // Closed on failure as well, so the descriptor does not leak; an error reported by close also
  // cancels the rename.
  if (::close(fd) != 0) ok = false;
  // The temporary file may stay behind, and the next write truncates it.
  if (!ok) return false;
  return ::rename(tmp.c_str(), settings_path.c_str()) == 0;
}

}  // namespace tarnel
