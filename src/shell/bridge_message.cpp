/*
 * Turns a page's raw message into a call or a refusal, checking the sender's origin first, then
 * the shape, then the command name, so text from a foreign page is not even parsed.
 */
#include "shell/bridge_message.h"

#include "base/json_strict.h"

namespace tarnel {

std::variant<BridgeCall, BridgeRefusal> read_bridge_message(const AppContext& context,
                                                            std::string_view page_uri,
                                                            std::string_view message_json) {
  if (url_origin(page_uri) != context.page_origin)
    return BridgeRefusal{"Commands are only accepted from the app's own page."};
  ParsedJson parsed = parse_json_strict(std::string(message_json));
  if (!parsed.value || !parsed.value->is_object())
    return BridgeRefusal{"A command message must be an object with a command name."};
  const json::Value& message = *parsed.value;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return BridgeRefusal{"A command message must be an object with a command name."};
  std::string name = cmd->get<std::string>();
  // The refusal quotes the name as JSON; the replace handler keeps invalid UTF-8 in it from
  // throwing.
  if (!page_command_allowed(context, name))
    return BridgeRefusal{"Command " +
                         json::Value(name).dump(-1, ' ', false, json::Value::error_handler_t::replace) +
                         " is not allowed."};
  auto args = message.find("args");
  std::string args_json = "{}";
  // A null "args" counts as absent. Other values pass in whatever JSON kind they have, so the
  // command itself must check for an object.
  if (args != message.end() && !args->is_null()) args_json = to_compact(*args);
  return BridgeCall{std::move(name), std::move(args_json)};
}

}  // namespace tarnel
