// Internal to the kit: the shared state behind a Route handle, and the helpers the server uses
// to match paths and read queries. No Beast here.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/server.h"

namespace tarnel::standin::detail {

struct RouteState {
  std::string method;
  std::string pattern;
  std::vector<std::string> segments;  // pattern split at '/'
  bool exact = true;                  // no '*' or '**' segment
  bool websocket = false;

  mutable std::mutex mu;
  std::deque<Reply> queue;
  Handler handler;
  std::optional<Reply> fixed;
  WebSocketOptions ws_options;
  std::size_t calls = 0;

  RouteState(std::string method, std::string pattern, bool websocket);

  // Matches `path` against the pattern; fills `params` on success.
  bool matches(std::string_view path, std::vector<std::string>& params) const;
  bool method_matches(std::string_view m) const { return method == "*" || method == m; }

  // Counts the call and answers it: the next queued reply, else the handler or fixed reply.
  // A throwing handler is answered 500.
  // Counted when the request is logged, so a test that waited for the request
  // sees its call counted too.
  void count_call();
  Reply answer(const Request& request);
  // For WebSocket endpoints: counts the call and returns the next queued reply, if any.
  std::optional<Reply> take_queued();
  WebSocketOptions options() const;
};

std::vector<std::string> split_path(std::string_view path);
std::string percent_decode(std::string_view text, bool plus_is_space);
QueryMap parse_query(std::string_view query);
bool iequals(std::string_view a, std::string_view b);

}  // namespace tarnel::standin::detail
