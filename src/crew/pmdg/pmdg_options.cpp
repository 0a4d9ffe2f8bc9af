#include "crew/pmdg/pmdg_options.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

namespace tarnel {
namespace {

constexpr const char* kBroadcastKeys[] = {"EnableDataBroadcast", "EnableCDUBroadcast.0",
                                          "EnableCDUBroadcast.1", "EnableCDUBroadcast.2"};
constexpr const char* kBlock =
    "EnableDataBroadcast=1\nEnableCDUBroadcast.0=1\nEnableCDUBroadcast.1=1\nEnableCDUBroadcast.2=1";

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool contains(const std::string& hay, const char* needle) {
  return hay.find(needle) != std::string::npos;
}

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned cp;
    if ((c >> 5) == 6) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c >> 4) == 14) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c >> 3) == 30) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += len;
  }
  return true;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !valid_utf8(text)) return std::nullopt;
  return text;
}

// Lines end at a line feed; a carriage return before it belongs to the ending;
// a last line without a line feed still counts.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string not_found_sentence() {
  return std::string(
             "The 777 options file was not found. Add these lines to the [SDK] section of "
             "777_Options.ini yourself:\n") +
         kBlock;
}

std::string write_failed_sentence() {
  return std::string(
             "Could not write the 777 options file. Add these lines to its [SDK] section "
             "yourself:\n") +
         kBlock;
}

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

json::Value pmdg_status_json(const PmdgStatus& status) {
  json::Value j = json::Value::object();
  j["state"] = status.state;
  j["path"] = status.path ? json::Value(*status.path) : json::Value(nullptr);
  return j;
}

std::optional<std::string> pmdg_variant(const std::string& title) {
  const std::string t = ascii_lower(title);
  if (!contains(t, "777")) return std::nullopt;
  if (!contains(t, "777-300er") && !contains(t, "777-200er") && !contains(t, "777-200lr") &&
      !contains(t, "777f") && !contains(t, "pmdg"))
    return std::nullopt;
  if (contains(t, "777f") || contains(t, "777-f") || contains(t, "freighter"))
    return "pmdg-aircraft-77f";
  if (contains(t, "777-200lr") || contains(t, "777-200 lr")) return "pmdg-aircraft-77l";
  if (contains(t, "777-200")) return "pmdg-aircraft-77er";
  return "pmdg-aircraft-77w";
}

std::filesystem::path options_file_path(const std::string& package) {
  return std::filesystem::path("WASM") / "MSFS2024" / package / "work" / "777_Options.ini";
}

std::optional<std::filesystem::path> find_pmdg_options_file(const std::string& package) {
  std::vector<std::filesystem::path> folders;
  if (const char* local = std::getenv("LOCALAPPDATA"))
    folders.push_back(std::filesystem::path(local) / "Packages" /
                      "Microsoft.Limitless_8wekyb3d8bbwe" / "LocalState");
  if (const char* roaming = std::getenv("APPDATA"))
    folders.push_back(std::filesystem::path(roaming) / "Microsoft Flight Simulator 2024");
  for (const auto& folder : folders) {
    std::filesystem::path candidate = folder / options_file_path(package);
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::string normalize_windows_path(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    std::string text = part.string();
    if (text == "/" || text.empty()) continue;
    parts.push_back(text);
  }
  if (parts.empty()) return "";
  size_t first = parts.size();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (ascii_lower(parts[i]) == "wasm") {
      first = i;
      break;
    }
  }
  if (first == parts.size()) return parts.back();
  std::string out;
  for (size_t i = first; i < parts.size(); ++i) {
    if (i > first) out += '\\';
    out += parts[i];
  }
  // Shown to the pilot: never pass on bytes that are not text.
  return valid_utf8(out) ? out : json::Value(out).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::optional<std::string> ini_section_name(const std::string& line) {
  std::string text = line;
  // Leading byte-order marks (U+FEFF in UTF-8).
  while (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  text = trim(text);
  if (text.empty() || text[0] != '[') return std::nullopt;
  size_t close = text.find(']');
  if (close == std::string::npos) return std::nullopt;
  return ascii_lower(trim(text.substr(1, close - 1)));
}

std::optional<std::pair<std::string, std::string>> ini_key_value(const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return std::make_pair(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
}

PmdgStatus pmdg_status(const std::string& title) {
  std::optional<std::string> package = pmdg_variant(title);
  if (!package) return {"notPmdg", std::nullopt};
  std::optional<std::filesystem::path> file = find_pmdg_options_file(*package);
  if (!file) return {"notFound", normalize_windows_path(options_file_path(*package))};
  const std::string shown = normalize_windows_path(*file);
  std::optional<std::string> text = read_utf8_file(*file);
  if (!text) return {"disabled", shown};
  bool in_sdk = false;
  for (const auto& line : split_lines(*text)) {
    if (auto section = ini_section_name(line)) {
      in_sdk = *section == "sdk";
      continue;
    }
    if (!in_sdk) continue;
    auto kv = ini_key_value(line);
    if (kv && ascii_lower(kv->first) == "enabledatabroadcast")
      return {kv->second == "1" ? "enabled" : "disabled", shown};
  }
  return {"disabled", shown};
}

PmdgEnableResult pmdg_enable(const std::string& title) {
  std::optional<std::string> package = pmdg_variant(title);
  std::optional<std::filesystem::path> file;
  if (package) file = find_pmdg_options_file(*package);
  if (!file) return {std::nullopt, not_found_sentence()};
  std::optional<std::string> text = read_utf8_file(*file);
  if (!text) return {std::nullopt, write_failed_sentence()};

  // A dated copy of the file as it was.
  std::string name = file->filename().empty() ? "777_Options.ini" : file->filename().string();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::filesystem::path folder = file->parent_path();
  if (!write_file(folder / (name + ".bak-" + stamp), *text))
    return {std::nullopt, write_failed_sentence()};

  const std::string eol = text->find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines = split_lines(*text);
  size_t start = 0;
  bool found = false;
  for (size_t i = 0; i < lines.size() && !found; ++i) {
    auto section = ini_section_name(lines[i]);
    if (section && *section == "sdk") {
      start = i + 1;
      found = true;
    }
  }
  if (!found) {
    lines.push_back("[SDK]");
    start = lines.size();
  }
  size_t end = start;
  while (end < lines.size() && !ini_section_name(lines[end])) ++end;
  size_t insert_at = start;
  for (size_t i = start; i < end; ++i)
    if (!trim(lines[i]).empty()) insert_at = i + 1;
  for (const char* key : kBroadcastKeys) {
    const std::string wanted = ascii_lower(key);
    bool replaced = false;
    for (size_t i = start; i < end; ++i) {
      if (ini_section_name(lines[i])) continue;
      auto kv = ini_key_value(lines[i]);
      if (kv && ascii_lower(kv->first) == wanted) {
        lines[i] = std::string(key) + "=1";
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), std::string(key) + "=1");
      ++insert_at;
      ++end;
    }
  }
  std::string out;
  for (const auto& line : lines) out += line + eol;

  const std::filesystem::path tmp = folder / (name + ".tmp");
  if (!write_file(tmp, out)) return {std::nullopt, write_failed_sentence()};
  std::error_code ec;
  std::filesystem::rename(tmp, *file, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return {std::nullopt, write_failed_sentence()};
  }
  return {PmdgStatus{"enabled", normalize_windows_path(*file)}, {}};
}

}  // namespace tarnel
