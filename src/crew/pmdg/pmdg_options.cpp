/*
 * Works out from an aircraft title which 777 package is meant, finds that package's options file
 * and reads or edits its [SDK] section. Both pmdg_status and pmdg_enable go from pmdg_variant to
 * find_pmdg_options_file and share the same line and section parsing, so a file that one has
 * edited reads back as enabled in the other. The edit works on the lines in memory and touches the
 * disk in a fixed order: backup, temporary file, then rename over the original. A failure at any
 * step returns a sentence with the lines for the pilot to add by hand.
 */
#include "crew/pmdg/pmdg_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/utf8.h"

namespace tarnel {
namespace {

// pmdg_enable sets these in this order, and kBlock spells out the same four lines for the pilot,
// so a change to one list has to be made in the other too.
constexpr const char* kBroadcastKeys[] = {"EnableDataBroadcast", "EnableCDUBroadcast.0",
                                          "EnableCDUBroadcast.1", "EnableCDUBroadcast.2"};
constexpr const char* kBlock =
    "EnableDataBroadcast=1\nEnableCDUBroadcast.0=1\nEnableCDUBroadcast.1=1\nEnableCDUBroadcast.2=1";

// Changes A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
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

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  // Binary mode keeps carriage returns in the text, which pmdg_enable needs to detect the file's
  // line ending.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Lines end at a line feed; a carriage return before it belongs to the ending;
// a last line without a line feed still counts.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The loop stops once start reaches the end, so "a\n" gives one line and no empty second one,
  // and empty text gives no lines.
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

enum class Created { Written, Exists, Failed };

// Writes `text` to a file that must not exist yet. A link at the name is not followed: it
// counts as an existing file. A file this call created and could not fill is removed.
Created write_new_file(const std::filesystem::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? Created::Exists : Created::Failed;
  bool ok = true;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal interrupted the call before anything was written, so the same bytes are tried
    // again; a short write instead advances `done` and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so an error here also counts as a file
  // that was not filled.
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return Created::Failed;
  }
  return Created::Written;
}

// The dated copy of the file as it was. A backup is never replaced: a second one within
// the same second gets "-1", "-2", ... after the stamp.
bool write_backup(const std::filesystem::path& folder, const std::string& base,
                  const std::string& text) {
  constexpr int kMaxSuffix = 1000;
  // Tries the plain name and then "-1" to "-1000"; when all are taken the backup fails, and
  // pmdg_enable stops before changing the options file.
  for (int n = 0; n <= kMaxSuffix; ++n) {
    std::string name = n == 0 ? base : base + "-" + std::to_string(n);
    switch (write_new_file(folder / name, text)) {
      case Created::Written:
        return true;
      case Created::Failed:
        return false;
      case Created::Exists:
        break;
    }
  }
  return false;
}

// The temporary file next to the options file. One left behind by an interrupted run is
// removed first (removing a link removes only the link).
bool write_temporary(const std::filesystem::path& path, const std::string& text) {
  Created made = write_new_file(path, text);
  // The second attempt is made only once: if the name is taken again by then, the result is a
  // failure rather than a loop.
  if (made == Created::Exists && ::unlink(path.c_str()) == 0) made = write_new_file(path, text);
  return made == Created::Written;
}

// A data folder named by an environment variable, only when it holds an absolute path: a
// relative one would resolve against whatever folder the program runs in.
std::optional<std::filesystem::path> folder_from_env(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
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
  // "777" alone is not enough: the title must also carry a known variant spelling or "pmdg". A
  // plain "Boeing 777-300" gives none, while "PMDG 777-300" goes on to the 77w package.
  if (!contains(t, "777-300er") && !contains(t, "777-200er") && !contains(t, "777-200lr") &&
      !contains(t, "777f") && !contains(t, "pmdg"))
    return std::nullopt;
  if (contains(t, "777f") || contains(t, "777-f") || contains(t, "freighter"))
    return "pmdg-aircraft-77f";
  // Has to come before the plain "777-200" test, which also matches the LR titles and would send
  // them to the 77er package.
  if (contains(t, "777-200lr") || contains(t, "777-200 lr")) return "pmdg-aircraft-77l";
  if (contains(t, "777-200")) return "pmdg-aircraft-77er";
  return "pmdg-aircraft-77w";
}

std::filesystem::path options_file_path(const std::string& package) {
  return std::filesystem::path("WASM") / "MSFS2024" / package / "work" / "777_Options.ini";
}

std::optional<std::filesystem::path> find_pmdg_options_file(const std::string& package) {
  std::vector<std::filesystem::path> folders;
  if (auto local = folder_from_env("LOCALAPPDATA"))
    folders.push_back(*local / "Packages" / "Microsoft.Limitless_8wekyb3d8bbwe" / "LocalState");
  if (auto roaming = folder_from_env("APPDATA"))
    folders.push_back(*roaming / "Microsoft Flight Simulator 2024");
  for (const auto& folder : folders) {
    std::filesystem::path candidate = folder / options_file_path(package);
    std::error_code ec;
    // The error_code overload returns false on an unreadable or missing path instead of throwing,
    // so the search moves on to the next folder.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Drops everything before the "WASM" component, so "/data/WASM/MSFS2024/x" is shown as
// "WASM\MSFS2024\x". Without such a component only the last one is shown, and a path with no named
// components gives an empty string.
std::string normalize_windows_path(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    std::string text = part.string();
    if (text == "/" || text.empty()) continue;
    // Shown to the pilot: bytes that are not text are replaced.
    parts.push_back(to_valid_utf8(text));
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
  return out;
}

std::optional<std::string> ini_section_name(const std::string& line) {
  std::string text = line;
  // Leading byte-order marks (U+FEFF in UTF-8).
  while (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  text = trim(text);
  if (text.empty() || text[0] != '[') return std::nullopt;
  size_t close = text.find(']');
  if (close == std::string::npos) return std::nullopt;
  // Text after the bracket is ignored, so "[ SDK ] note" gives "sdk". "[]" gives an empty name
  // rather than none, and so still ends the section before it.
  return ascii_lower(trim(text.substr(1, close - 1)));
}

std::optional<std::pair<std::string, std::string>> ini_key_value(const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  // Splits at the first "=" only, so "a=b=c" gives "a" and "b=c". A leading comment character
  // stays in the key, which keeps ";EnableDataBroadcast=1" from matching the real key.
  return std::make_pair(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
}

PmdgStatus pmdg_status(const std::string& title) {
  std::optional<std::string> package = pmdg_variant(title);
  if (!package) return {"notPmdg", std::nullopt};
  std::optional<std::filesystem::path> file = find_pmdg_options_file(*package);
  if (!file) return {"notFound", normalize_windows_path(options_file_path(*package))};
  const std::string shown = normalize_windows_path(*file);
  std::optional<std::string> text = read_utf8_file(*file);
  // A file that exists but cannot be read, or is not UTF-8, is reported as disabled, with its
  // path.
  if (!text) return {"disabled", shown};
  bool in_sdk = false;
  for (const auto& line : split_lines(*text)) {
    if (auto section = ini_section_name(line)) {
      in_sdk = *section == "sdk";
      continue;
    }
    if (!in_sdk) continue;
    auto kv = ini_key_value(line);
    // The first matching key inside [SDK] decides, and only the exact value "1" means enabled; the
    // CDU keys are not looked at.
    if (kv && ascii_lower(kv->first) == "enabledatabroadcast")
      return {kv->second == "1" ? "enabled" : "disabled", shown};
  }
  return {"disabled", shown};
}

PmdgEnableResult pmdg_enable(const std::string& title) {
  return pmdg_enable(title, std::chrono::system_clock::now());
}

PmdgEnableResult pmdg_enable(const std::string& title, std::chrono::system_clock::time_point now) {
  std::optional<std::string> package = pmdg_variant(title);
  std::optional<std::filesystem::path> file;
  if (package) file = find_pmdg_options_file(*package);
  // A title that is not a PMDG 777 ends here too, with the same sentence as a missing file.
  if (!file) return {std::nullopt, not_found_sentence()};
  std::optional<std::string> text = read_utf8_file(*file);
  if (!text) return {std::nullopt, write_failed_sentence()};

  std::string name = file->filename().empty() ? "777_Options.ini" : file->filename().string();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The stamp takes 15 characters and a terminator, well within the buffer.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::filesystem::path folder = file->parent_path();
  if (!write_backup(folder, name + ".bak-" + stamp, *text))
    return {std::nullopt, write_failed_sentence()};

  // split_lines has removed the endings, so one is chosen for the whole output: a single CRLF
  // anywhere makes every line end in CRLF.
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
    // Leaves start just past the new header, so the section is empty and all four keys are
    // inserted there.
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
        // Replaces the whole line, including anything after the old value. Later duplicates stay
        // as they are, which is enough because pmdg_status also stops at the first match.
        lines[i] = std::string(key) + "=1";
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), std::string(key) + "=1");
      ++insert_at;
      // The insertion pushed the section's end down by one, so the bound must follow or the last
      // lines would be missed for the next key.
      ++end;
    }
  }
  std::string out;
  for (const auto& line : lines) out += line + eol;

  // Placed in the same folder so that the rename stays within one file system and replaces the
  // options file in one step; until then the original is unchanged.
  const std::filesystem::path tmp = folder / (name + ".tmp");
  if (!write_temporary(tmp, out)) return {std::nullopt, write_failed_sentence()};
  std::error_code ec;
  std::filesystem::rename(tmp, *file, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return {std::nullopt, write_failed_sentence()};
  }
  return {PmdgStatus{"enabled", normalize_windows_path(*file)}, {}};
}

}  // namespace tarnel
