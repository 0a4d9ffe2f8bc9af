// Plain parts of the kit: header fields, requests, replies, routes and path patterns.
#include <algorithm>
#include <cstdio>
#include <exception>

#include "kit/route_state.h"
#include "kit/server.h"

namespace tarnel::standin {

namespace detail {

// ASCII-only folding that ignores the locale, enough for HTTP field names; bytes outside A-Z
// compare exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Keeps empty pieces, so the result has at least one: "/a/b" gives "", "a", "b", "/a/" ends with
// an empty piece, and "" gives one empty piece. RouteState::matches relies on this to tell "/a"
// from "/a/".
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.emplace_back(path.substr(start));
      return out;
    }
    out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Malformed escapes are copied through unchanged rather than rejected: "%2Fa" becomes "/a", while
// "%zz" and a trailing "%4" stay as they are. Decoding is a single pass, so "%2541" yields "%41".
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

// Splits on '&' and '=' before decoding, so an escaped %26 or %3D stays part of its name or value.
// Empty pieces, as in "a=1&&b=2", are skipped, a piece without '=' gets an empty value, and only
// the first '=' divides, so "k=a=b" gives k the value "a=b".
QueryMap parse_query(std::string_view query) {
  QueryMap out;
  std::size_t start = 0;
  // With no '&' left, amp is the size, so start becomes size + 1 and the loop ends; an empty query
  // makes one pass and adds nothing.
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const auto piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        out.emplace(percent_decode(piece, true), std::string());
      } else {
        out.emplace(percent_decode(piece.substr(0, eq), true),
                    percent_decode(piece.substr(eq + 1), true));
      }
    }
    start = amp + 1;
  }
  return out;
}

RouteState::RouteState(std::string m, std::string p, bool ws)
    : method(std::move(m)), pattern(std::move(p)), websocket(ws) {
  // Reads the member, since p has been moved from. Only a whole segment counts as a wildcard, so
  // "/a*" remains exact.
  segments = split_path(pattern);
  exact = std::none_of(segments.begin(), segments.end(),
                       [](const std::string& s) { return s == "*" || s == "**"; });
}

// Walks pattern and path segments in step, collecting captures in a local so that params stays
// untouched on failure. An exact pattern leaves params untouched on success too, having nothing to
// capture.
bool RouteState::matches(std::string_view path, std::vector<std::string>& params) const {
  if (exact) return path == pattern;
  const auto parts = split_path(path);
  std::vector<std::string> found;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& seg = segments[i];
    if (seg == "**" && i + 1 == segments.size()) {
      std::string rest;
      for (std::size_t j = i; j < parts.size(); ++j) {
        if (j > i) rest += '/';
        rest += parts[j];
      }
      found.push_back(std::move(rest));
      params = std::move(found);
      return true;
    }
    if (i >= parts.size()) return false;
    if (seg == "*") {
      if (parts[i].empty()) return false;
      found.push_back(parts[i]);
    } else if (seg != parts[i]) {
      return false;
    }
  }
  if (parts.size() != segments.size()) return false;
  params = std::move(found);
  return true;
}

// A queued reply wins over the handler, which wins over the fixed reply. Does not touch calls;
// count_call does that separately.
Reply RouteState::answer(const Request& request) {
  Handler h;
  {
    std::lock_guard lock(mu);
    if (!queue.empty()) {
      Reply r = std::move(queue.front());
      queue.pop_front();
      return r;
    }
    if (!handler) return fixed ? *fixed : Reply::text(500, "route has no answer\n");
    // Copied so that it runs after mu is released: the handler may then use this route's handle,
    // for example to enqueue, without deadlocking, and a slow one does not hold up other users of
    // the lock.
    h = handler;
  }
  try {
    return h(request);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stand-in handler for %s %s threw: %s\n", method.c_str(), pattern.c_str(),
                 e.what());
    return Reply::text(500, std::string("handler failed: ") + e.what() + "\n");
  }
}

void RouteState::count_call() {
  std::lock_guard lock(mu);
  ++calls;
}

std::optional<Reply> RouteState::take_queued() {
  std::lock_guard lock(mu);
  if (queue.empty()) return std::nullopt;
  Reply r = std::move(queue.front());
  queue.pop_front();
  return r;
}

WebSocketOptions RouteState::options() const {
  std::lock_guard lock(mu);
  return ws_options;
}

}  // namespace detail

Headers::Headers(std::initializer_list<std::pair<std::string, std::string>> fields)
    : fields_(fields) {}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// Replaces every field of that name, whatever its case, and puts the new one last. The removal
// must come first, while name still holds its text.
void Headers::set(std::string name, std::string value) {
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return detail::iequals(f.first, name); });
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (detail::iequals(f.first, name)) return f.second;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (detail::iequals(f.first, name)) out.push_back(f.second);
  }
  return out;
}

bool Headers::contains(std::string_view name) const {
  return get(name).has_value();
}

std::optional<std::string> Request::query_value(std::string_view name) const {
  const auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Request::query_values(std::string_view name) const {
  std::vector<std::string> out;
  const auto [first, last] = query.equal_range(name);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

namespace {
Reply make_reply(int status, std::string body, const char* content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  if (content_type) r.headers.add("Content-Type", content_type);
  return r;
}
}  // namespace

Reply Reply::json(int status, std::string body) {
  return make_reply(status, std::move(body), "application/json");
}
Reply Reply::text(int status, std::string body) {
  return make_reply(status, std::move(body), "text/plain; charset=utf-8");
}
Reply Reply::html(int status, std::string body) {
  return make_reply(status, std::move(body), "text/html; charset=utf-8");
}
Reply Reply::empty(int status) {
  return make_reply(status, {}, nullptr);
}
Reply Reply::close_connection() {
  Reply r;
  r.action = Action::close_connection;
  return r;
}
Reply Reply::never_answer() {
  Reply r;
  r.action = Action::never_answer;
  return r;
}
// Callable only on an rvalue, so it chains onto a factory call such as Reply::json. Goes through
// set, so a given Content-Type replaces the factory's.
Reply Reply::with_header(std::string name, std::string value) && {
  headers.set(std::move(name), std::move(value));
  return std::move(*this);
}
Reply Reply::with_delay(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}

namespace {
// Route::method and Route::pattern return references, so a handle without state needs a string
// that outlives the call.
const std::string& empty_string() {
  static const std::string s;
  return s;
}
}  // namespace

void Route::enqueue(Reply reply) {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->queue.push_back(std::move(reply));
}
void Route::fail_once(Reply failure) {
  enqueue(std::move(failure));
}
void Route::clear_queue() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->queue.clear();
}
std::size_t Route::queued() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mu);
  return state_->queue.size();
}
// Handler and fixed reply exclude each other. Passing a null handler leaves neither, and
// RouteState::answer then gives its 500.
void Route::set_handler(Handler handler) {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->handler = std::move(handler);
  state_->fixed.reset();
}
void Route::set_reply(Reply reply) {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  // RouteState::answer checks the handler first, so one left in place would hide the fixed reply.
  state_->handler = nullptr;
  state_->fixed = std::move(reply);
}
std::size_t Route::calls() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mu);
  return state_->calls;
}
void Route::reset_calls() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->calls = 0;
}
const std::string& Route::method() const {
  return state_ ? state_->method : empty_string();
}
const std::string& Route::pattern() const {
  return state_ ? state_->pattern : empty_string();
}

}  // namespace tarnel::standin
