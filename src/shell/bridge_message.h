#pragma once
// What the page sends on its script message channel, and the checks every
// message passes before a command runs.
//
// The page calls
//   window.webkit.messageHandlers.tarnel.postMessage({cmd: "name", args: {...}})
// which answers a promise: resolved with the command's JSON value, or rejected
// with an Error whose message is the command's sentence. Events come the other
// way as calls of window.__tarnelEvent(name, payloadJsonText).
#include <string>
#include <string_view>
#include <variant>

#include "shell/app_context.h"

namespace tarnel {

struct BridgeCall {
  std::string name;
  std::string args_json;  // the "args" member as JSON text; "{}" when absent
};

struct BridgeRefusal {
  std::string message;
};

// Reads one message (its JSON text) sent by the page at `page_uri`. Refuses a
// page outside the app origin, a message that is not {cmd: text, args?}, and a
// command outside the page's table.
std::variant<BridgeCall, BridgeRefusal> read_bridge_message(const AppContext& context,
                                                            std::string_view page_uri,
                                                            std::string_view message_json);

}  // namespace tarnel
