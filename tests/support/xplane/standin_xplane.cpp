/*
 * Serves X-Plane's web API from a table of named values: HTTP lookups turn names into ids,
 * websocket sessions subscribe to ids, and a pusher thread sends a session what differs from the
 * last values it was sent. New values enter through set_values_locked, whether set directly,
 * converted from a SimState or played as a flight. The player thread has no clock of its own: it
 * counts the pusher's passes, so a paced flight moves past its opening samples only after start().
 * Handlers, pusher, player and callers share the values and sessions under mu_, and changed_ wakes
 * those waiting for a pass, a subscription, a pong, a closed session or the end of a flight.
 */
#include "xplane/standin_xplane.h"

#include <algorithm>
#include <random>
#include <sstream>

namespace tarnel::standin {
namespace {

using nlohmann::json;

Reply error_reply(int status, const std::string& code, const std::string& message) {
  return Reply::json(status, json{{"error_code", code}, {"error_message", message}}.dump());
}

// Drogon, X-Plane's web server, answers unknown paths with an HTML page.
Reply html_not_found() {
  return Reply::html(404, "<html><body>404 Not Found</body></html>");
}

// An empty text gives no fields and a trailing comma adds none, but "id,,name" gives an empty
// field in the middle, which answer_lookup then refuses as invalid.
std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string field; std::getline(in, field, ',');) out.push_back(field);
  return out;
}

}  // namespace

// Only registers routes; nothing listens until start(). The handlers capture this and take mu_
// themselves.
StandinXplane::StandinXplane(StandinXplaneOptions options)
    : options_(std::move(options)), server_(ServerOptions{.port = options_.port}) {
  std::mt19937_64 random(std::random_device{}());
  // Real ids are large and change with every X-Plane run.
  const std::uint64_t base = (1ull << 32) + random() % (1ull << 38);
  const auto& catalogue = xplane_catalogue();
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    // The stride of 4099 exceeds the largest random offset, 3999, so ids stay unique and
    // ascending: entry 0 ends at base + 3999 at the latest and entry 1 begins at base + 4099 at
    // the earliest.
    const std::uint64_t id = base + i * 4099 + random() % 4000;
    ids_[catalogue[i].name] = id;
    names_[id] = catalogue[i].name;
  }

  capabilities_ = server_.route("GET", "/api/capabilities",
                                [this](const Request& r) { return answer_capabilities(r); });
  count_ = server_.route("GET", "/api/v1/datarefs/count",
                         [this](const Request& r) { return answer_count(r); });
  // A set, so that adding v1 below doesn't register its routes twice when the options already list
  // it. The capabilities answer still lists the options' versions as given.
  std::set<std::string> versions(options_.versions.begin(), options_.versions.end());
  versions.insert("v1");  // every X-Plane 12.1.1 or later has the v1 API
  for (const auto& v : versions) {
    lookup_[v] = server_.route("GET", "/api/" + v + "/datarefs",
                               [this](const Request& r) { return answer_lookup(r); });
    WebSocketOptions ws;
    ws.check = [this](const Request& r) { return check_upgrade(r); };
    ws.on_open = [this](const SessionPtr& s) {
      std::lock_guard lock(mu_);
      // A new session starts with no subscriptions and nothing sent, so the pusher passes it by
      // until it subscribes.
      sessions_[s->id()] = SessionState{s, {}, {}};
    };
    ws.on_message = [this](const SessionPtr& s, WsMessage m) { on_ws_message(s, m); };
    ws.on_close = [this](const SessionPtr& s) {
      std::lock_guard lock(mu_);
      sessions_.erase(s->id());
      // Wakes wait_taken, which stops waiting for a session once it is gone from the map.
      changed_.notify_all();
    };
    ws.on_pong = [this](const SessionPtr& s) { count_pong(s); };
    websocket_[v] = server_.websocket("/api/" + v, ws);
  }
  server_.set_not_found([](const Request&) { return html_not_found(); });
}

// The threads and handlers use this object's members, so they have to end before the members go.
StandinXplane::~StandinXplane() {
  stop();
}

std::uint16_t StandinXplane::start() {
  const std::uint16_t port = server_.start();
  {
    std::lock_guard lock(mu_);
    // An earlier stop() leaves the flag set; without the reset a restarted pusher would end at
    // once.
    stop_pusher_ = false;
  }
  pusher_ = std::thread([this] {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(mu_);
    auto next = clock::now() + options_.push_interval;
    while (!stop_pusher_) {
      // The predicate ignores spurious wake-ups, so the wait ends at the due time or on stop().
      pusher_wake_.wait_until(lock, next, [&] { return stop_pusher_; });
      if (stop_pusher_) break;
      // On time, the passes keep the wall clock's pace; a pass that comes late (a starved
      // thread) takes up the pace again from now instead of making up for it in a burst.
      const auto now = clock::now();
      // With a 100 ms interval and a pass due at 1000 ms: waking at 1030 sets the next to 1100,
      // still on the grid, while waking at 1350 finds 1100 already past and sets it to 1450.
      next += options_.push_interval;
      if (next < now) next = now + options_.push_interval;
      // push_updates takes mu_ itself, so the lock is given up around the call.
      lock.unlock();
      push_updates();
      lock.lock();
    }
  });
  return port;
}

// Ends the player first, then the pusher that paces it, and the server last, so neither thread is
// still sending while the server shuts down. The joinable checks allow a call without a start()
// before it.
void StandinXplane::stop() {
  stop_playing();
  {
    std::lock_guard lock(mu_);
    stop_pusher_ = true;
  }
  pusher_wake_.notify_all();
  if (pusher_.joinable()) pusher_.join();
  server_.stop();
}

std::uint16_t StandinXplane::port() const {
  return server_.port();
}
std::string StandinXplane::host() const {
  return "127.0.0.1:" + std::to_string(server_.port());
}

// Throws std::out_of_range for a version that was not registered in the constructor.
Route StandinXplane::lookup_route(const std::string& version) const {
  return lookup_.at(version);
}
Route StandinXplane::websocket_route(const std::string& version) const {
  return websocket_.at(version);
}

// Affects new HTTP requests and websocket upgrades only; sessions already open keep getting
// updates.
void StandinXplane::set_blocked(bool on) {
  std::lock_guard lock(mu_);
  blocked_ = on;
}

void StandinXplane::set_too_old(bool on) {
  std::lock_guard lock(mu_);
  too_old_ = on;
}

// Hides the name from lookups and new subscriptions. Its id and value stay, so a session already
// subscribed to it still gets its changes, and id_of still finds it.
void StandinXplane::forget(const std::string& name) {
  std::lock_guard lock(mu_);
  forgotten_.insert(name);
}

// The stall flag is part of a route's options, so each websocket route is registered again with
// the full set of handlers. These must match the constructor's, or sessions opened afterwards
// would go untracked. Tests holding a Route from before need to ask websocket_route again, as the
// stored one is replaced.
void StandinXplane::set_stall_handshake(bool on) {
  for (auto& [version, route] : websocket_) {
    WebSocketOptions ws;
    ws.stall_handshake = on;
    ws.check = [this](const Request& r) { return check_upgrade(r); };
    ws.on_open = [this](const SessionPtr& s) {
      std::lock_guard lock(mu_);
      sessions_[s->id()] = SessionState{s, {}, {}};
    };
    ws.on_message = [this](const SessionPtr& s, WsMessage m) { on_ws_message(s, m); };
    ws.on_close = [this](const SessionPtr& s) {
      std::lock_guard lock(mu_);
      sessions_.erase(s->id());
      changed_.notify_all();
    };
    ws.on_pong = [this](const SessionPtr& s) { count_pong(s); };
    route = server_.websocket("/api/" + version, ws);
  }
}

std::optional<std::uint64_t> StandinXplane::id_of(const std::string& name) const {
  std::lock_guard lock(mu_);
  const auto it = ids_.find(name);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

Reply StandinXplane::answer_capabilities(const Request&) {
  std::lock_guard lock(mu_);
  // Blocking is checked before age here and in the other handlers, so with both set the answer is
  // 403, not 404.
  if (blocked_) return error_reply(403, "forbidden", "Incoming traffic is disabled");
  if (too_old_ || !options_.capabilities_endpoint) return html_not_found();
  json caps{{"api", {{"versions", options_.versions}}}};
  if (options_.xplane_version) caps["x-plane"] = {{"version", *options_.xplane_version}};
  return Reply::json(200, caps.dump());
}

Reply StandinXplane::answer_count(const Request&) {
  std::lock_guard lock(mu_);
  if (blocked_) return error_reply(403, "forbidden", "Incoming traffic is disabled");
  if (too_old_) return html_not_found();
  // The number is fixed; it follows neither the catalogue nor forget().
  return Reply::json(200, json{{"data", 7396}}.dump());
}

Reply StandinXplane::answer_lookup(const Request& request) {
  std::lock_guard lock(mu_);
  if (blocked_) return error_reply(403, "forbidden", "Incoming traffic is disabled");
  if (too_old_) return html_not_found();
  std::vector<std::string> names = request.query_values("filter[name]");
  // Without a name filter the whole catalogue is listed, less the forgotten names, which would
  // otherwise turn the answer into a 404 below.
  if (names.empty()) {
    for (const auto& info : xplane_catalogue()) {
      if (!forgotten_.contains(info.name)) names.push_back(info.name);
    }
  }
  std::vector<std::string> fields{"id", "is_writable", "name", "value_type"};
  if (const auto f = request.query_value("fields")) fields = split_fields(*f);
  // X-Plane puts "is_writable" in every item, whatever "fields" asks for.
  if (std::find(fields.begin(), fields.end(), "is_writable") == fields.end()) {
    fields.push_back("is_writable");
  }
  auto data = json::array();
  for (const auto& name : names) {
    const auto id = ids_.find(name);
    // One unknown or forgotten name fails the whole request; the items gathered so far are
    // dropped.
    if (id == ids_.end() || forgotten_.contains(name)) {
      return error_reply(404, "invalid_dataref_name", "Dataref " + name + " doesn't exist");
    }
    const XplaneDatarefInfo* info = info_of(name);
    const std::string type = info ? info->value_type : std::string();
    json item = json::object();
    for (const auto& field : fields) {
      if (field == "id")
        item["id"] = id->second;
      else if (field == "name")
        item["name"] = name;
      else if (field == "value_type")
        item["value_type"] = type;
      else if (field == "is_writable")
        item["is_writable"] = false;
      else
        return error_reply(400, "invalid_field", "Invalid field " + field);
    }
    data.push_back(std::move(item));
  }
  return Reply::json(200, json{{"data", std::move(data)}}.dump());
}

// No reply means there is nothing to refuse.
std::optional<Reply> StandinXplane::check_upgrade(const Request&) {
  std::lock_guard lock(mu_);
  if (blocked_) return error_reply(403, "forbidden", "Incoming traffic is disabled");
  if (too_old_) return html_not_found();
  return std::nullopt;
}

// Null for a name outside the catalogue, so callers check before reading the type or size.
const XplaneDatarefInfo* StandinXplane::info_of(std::string_view name) const {
  for (const auto& info : xplane_catalogue()) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

// What a subscription sees of the current values; the caller holds mu_. Null means the value was
// never set. With indices the result is an array in the order asked for, and an element that isn't
// there reads as 0: indices 1 and 3 of [5, 6] give [6, 0].
json StandinXplane::view_of(const Subscribed& item) const {
  const auto value = values_.find(item.name);
  if (value == values_.end()) return nullptr;
  if (!item.index) return value->second;
  auto out = json::array();
  for (const auto i : *item.index) {
    out.push_back(value->second.is_array() && i < value->second.size() ? value->second[i]
                                                                       : json(0));
  }
  return out;
}

// Builds the message of changed values and records them as sent, so the caller must send what it
// gets or the session misses that change. Empty when nothing changed. The caller holds mu_.
std::string StandinXplane::update_for(SessionState& state) {
  json data = json::object();
  for (const auto& item : state.items) {
    json now = view_of(item);
    if (now.is_null()) continue;
    // A first look creates a null entry, which differs from a real value, so a fresh subscription
    // gets its current value on the next pass. The comparison is exact: the smallest change
    // counts, and one changed element sends the whole subscribed array again.
    auto& last = state.last_sent[item.id];
    if (last == now) continue;
    last = now;
    data[std::to_string(item.id)] = std::move(now);
  }
  if (data.empty()) return {};
  return json{{"type", "dataref_update_values"}, {"data", std::move(data)}}.dump();
}

void StandinXplane::push_updates() {
  std::lock_guard lock(mu_);
  // Counted in the same hold as the sending, so a pass counted after a change has sent it.
  ++update_passes_;
  changed_.notify_all();
  // A held pass still counts but leaves last_sent alone, so the first pass after the release sends
  // the latest values once and the steps in between are never seen.
  if (updates_held_) return;
  for (auto& [id, state] : sessions_) {
    if (!state.session || state.items.empty()) continue;
    if (auto update = update_for(state); !update.empty()) {
      state.session->send_text(std::move(update));
      ++updates_sent_;
    }
  }
}

// Keeps a copy for results() before sending; the caller holds mu_.
void StandinXplane::send_result(const SessionPtr& session, json result) {
  results_.push_back(result);
  session->send_text(result.dump());
}

// Gives either all the requested items or the refusal for the first bad one, so a request never
// subscribes in part. The caller holds mu_ and adds the req_id to a refusal.
std::variant<std::vector<StandinXplane::Subscribed>, json> StandinXplane::check_items(
    const json& request) {
  const auto refuse = [](const char* code, const std::string& message) {
    return json{
        {"type", "result"}, {"success", false}, {"error_code", code}, {"error_message", message}};
  };
  const json* datarefs = nullptr;
  if (const auto params = request.find("params"); params != request.end() && params->is_object()) {
    if (const auto d = params->find("datarefs"); d != params->end()) datarefs = &*d;
  }
  if (datarefs == nullptr || !datarefs->is_array()) {
    return refuse("invalid_params", "params.datarefs must be an array");
  }
  std::vector<Subscribed> items;
  for (const auto& d : *datarefs) {
    const auto id_field = d.is_object() ? d.find("id") : d.end();
    // Only a JSON non-negative integer passes: -5, 7.0 and "7" are refused.
    if (!d.is_object() || id_field == d.end() || !id_field->is_number_unsigned()) {
      return refuse("invalid_dataref_id", "Dataref id is missing or not a valid id");
    }
    const std::uint64_t id = id_field->get<std::uint64_t>();
    const auto name = names_.find(id);
    if (name == names_.end() || forgotten_.contains(name->second)) {
      return refuse("invalid_dataref_id", "Dataref id " + std::to_string(id) + " doesn't exist");
    }
    Subscribed item{id, name->second, std::nullopt};
    if (const auto index = d.find("index"); index != d.end()) {
      const XplaneDatarefInfo* info = info_of(name->second);
      const bool is_array =
          info && (info->value_type == "int_array" || info->value_type == "float_array");
      if (!is_array) {
        return refuse("not_an_array", "Dataref id " + std::to_string(id) + " is not an array");
      }
      // A single index is treated as a list of one, so index 3 also brings its value back as an
      // array.
      const json list = index->is_array() ? *index : json::array({*index});
      item.index.emplace();
      for (const auto& i : list) {
        // Indices count from 0: an array of size 8 takes 0 to 7.
        if (!i.is_number_unsigned() || i.get<std::uint64_t>() >= info->size) {
          return refuse(
              "index_out_of_range",
              "Index " + i.dump() + " is out of range for dataref id " + std::to_string(id));
        }
        item.index->push_back(i.get<std::uint64_t>());
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

void StandinXplane::on_ws_message(const SessionPtr& session, const WsMessage& message) {
  if (message.binary) return;
  // With exceptions off, bad text gives a discarded value, which is answered below instead of
  // throwing in the server's handler.
  const json request = json::parse(message.data, nullptr, false);
  std::lock_guard lock(mu_);
  auto& state = sessions_[session->id()];
  state.session = session;
  if (request.is_discarded() || !request.is_object()) {
    send_result(session, json{{"type", "result"},
                              {"success", false},
                              {"error_code", "invalid_json"},
                              {"error_message", "Invalid JSON"}});
    return;
  }
  // Echoed in the replies below so the client can match them; null when the request has none.
  const json req_id = request.value("req_id", json());
  const std::string type = request.value("type", "");
  if (type == "dataref_subscribe_values") {
    // Recorded before the check, so refused requests show up in subscriptions() and count for
    // wait_subscribed too.
    subscription_texts_.push_back(message.data);
    auto checked = check_items(request);
    if (auto* refused = std::get_if<json>(&checked)) {
      (*refused)["req_id"] = req_id;
      send_result(session, std::move(*refused));
    } else {
      auto& items = std::get<std::vector<Subscribed>>(checked);
      for (auto& item : items) {
        // Marks the current value as already sent, so the client first hears of it when it
        // changes. A value never set is recorded as null and still goes out once it is set.
        if (!options_.push_on_subscribe) state.last_sent[item.id] = view_of(item);
        state.items.push_back(std::move(item));
      }
      send_result(session, json{{"req_id", req_id}, {"type", "result"}, {"success", true}});
    }
    changed_.notify_all();
  } else if (type == "dataref_unsubscribe_values") {
    // Drops all of the session's subscriptions, whatever ids the request lists. Clearing last_sent
    // too makes a later subscription start again with full values.
    state.items.clear();
    state.last_sent.clear();
    send_result(session, json{{"req_id", req_id}, {"type", "result"}, {"success", true}});
  } else {
    send_result(session, json{{"req_id", req_id},
                              {"type", "result"},
                              {"success", false},
                              {"error_code", "unknown_type"},
                              {"error_message", "Unknown message type " + type}});
  }
}

// Counts subscribe messages since construction, not distinct sessions: two messages from one
// session satisfy a count of 2.
bool StandinXplane::wait_subscribed(std::chrono::milliseconds timeout, std::size_t sessions) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return subscription_texts_.size() >= sessions; });
}

std::vector<std::string> StandinXplane::subscriptions() const {
  std::lock_guard lock(mu_);
  return subscription_texts_;
}

std::size_t StandinXplane::open_sessions() const {
  std::lock_guard lock(mu_);
  std::size_t open = 0;
  for (const auto& [id, state] : sessions_) open += state.session && state.session->is_open();
  return open;
}

std::size_t StandinXplane::set_values(const XplaneValues& values) {
  std::lock_guard lock(mu_);
  return set_values_locked(values);
}

// Stores the values and returns how many sessions now have something to receive. It sends nothing
// itself, so a value that changes and changes back between two passes is never seen by a client.
// The caller holds mu_.
std::size_t StandinXplane::set_values_locked(const XplaneValues& values) {
  for (const auto& [name, value] : values) {
    json held = value;
    // Arrays are fitted to the catalogue's size: [1, 2] for a size of 4 becomes [1, 2, 0, 0], and
    // a longer one loses its tail.
    if (const XplaneDatarefInfo* info = info_of(name);
        info && held.is_array() &&
        (info->value_type == "int_array" || info->value_type == "float_array")) {
      while (held.size() < info->size) held.push_back(0);
      while (held.size() > info->size) held.erase(held.size() - 1);
    }
    values_[name] = std::move(held);
  }
  // The pause outlasts new values: a state that says it is running can't lift it, only
  // set_paused(false) can.
  if (paused_) values_["sim/time/paused"] = 1;
  std::size_t reached = 0;
  for (auto& [id, state] : sessions_) {
    if (!state.session || state.items.empty()) continue;
    for (const auto& item : state.items) {
      const json now = view_of(item);
      const auto last = state.last_sent.find(item.id);
      // The same test as in update_for but without recording anything; the break counts a session
      // once however many of its values changed.
      if (!now.is_null() && (last == state.last_sent.end() || last->second != now)) {
        ++reached;
        break;
      }
    }
  }
  return reached;
}

// Goes through even while paused, unlike play_state.
std::size_t StandinXplane::set_state(const SimState& state, const SimAircraft& aircraft) {
  return set_values(xplane_values_from_state(state, aircraft));
}

// Returns false and changes nothing while paused. The check and the storing share one hold, so a
// pause can't slip in between.
bool StandinXplane::play_state(const SimState& state, const SimAircraft& aircraft) {
  std::lock_guard lock(mu_);
  if (paused_) return false;
  set_values_locked(xplane_values_from_state(state, aircraft));
  return true;
}

// Sends the state at once instead of on the next pass, then pings the sessions that got an update,
// so that wait_taken can tell when they have read it. The pusher doesn't repeat these values, as
// update_for has recorded them. Returns false without any change while paused.
bool StandinXplane::send_in_step(const SimState& state, const SimAircraft& aircraft) {
  std::lock_guard lock(mu_);
  if (paused_) return false;
  set_values_locked(xplane_values_from_state(state, aircraft));
  in_step_.clear();
  step_round_ = 0;
  // With updates held nobody is pinged and the round stays 0, so wait_taken returns true at once.
  if (updates_held_) return true;
  for (auto& [id, session] : sessions_) {
    if (!session.session || session.items.empty()) continue;
    if (auto update = update_for(session); !update.empty()) {
      session.session->send_text(std::move(update));
      ++updates_sent_;
      in_step_.push_back(id);
    }
  }
  ping_in_step();
  step_round_ = in_step_.empty() ? 0 : 1;
  return true;
}

// The caller holds mu_. Sessions closed since the update are skipped, and the ping counts add up
// over a session's whole life.
void StandinXplane::ping_in_step() {
  for (const auto id : in_step_) {
    if (const auto it = sessions_.find(id); it != sessions_.end()) {
      it->second.session->send_ping();
      ++it->second.pings;
    }
  }
}

void StandinXplane::count_pong(const SessionPtr& session) {
  std::lock_guard lock(mu_);
  if (const auto it = sessions_.find(session->id()); it != sessions_.end()) ++it->second.pongs;
  changed_.notify_all();
}

// Waits for two rounds of pings. Websocket messages arrive in order, so the first pong shows the
// client has read past the update; the second ping goes out only after every first pong is in.
// step_round_ runs 1, 2, 0, and a closed session counts as having answered.
bool StandinXplane::wait_taken(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  const auto answered = [&] {
    for (const auto id : in_step_) {
      const auto it = sessions_.find(id);
      if (it != sessions_.end() && it->second.pongs < it->second.pings) return false;
    }
    return true;
  };
  // One deadline covers both rounds. After a timeout step_round_ stays as it is, so another call
  // carries on from the same round.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (step_round_ > 0) {
    if (!changed_.wait_until(lock, deadline, answered)) return false;
    if (step_round_ == 1) ping_in_step();
    step_round_ = step_round_ == 1 ? 2 : 0;
  }
  return true;
}

// Stores the flag and the value together; sessions learn of it on the next pass. A playing flight
// waits on its current sample until the pause is lifted.
void StandinXplane::set_paused(bool on) {
  std::lock_guard lock(mu_);
  paused_ = on;
  values_["sim/time/paused"] = on ? 1 : 0;
}

// Goes to sessions without subscriptions too, and leaves last_sent and the update count untouched.
void StandinXplane::send_raw(const std::string& text) {
  std::lock_guard lock(mu_);
  for (auto& [id, state] : sessions_) {
    if (state.session) state.session->send_text(text);
  }
}

void StandinXplane::send_ping() {
  std::lock_guard lock(mu_);
  for (auto& [id, state] : sessions_) {
    if (state.session) state.session->send_ping();
  }
}

void StandinXplane::hold_updates(bool on) {
  std::lock_guard lock(mu_);
  updates_held_ = on;
}

void StandinXplane::hang_sessions() {
  std::lock_guard lock(mu_);
  for (auto& [id, state] : sessions_) {
    if (state.session) state.session->hang();
  }
}

// A closed session leaves the map and takes its count with it, so the total can fall.
std::size_t StandinXplane::pings_received() const {
  std::lock_guard lock(mu_);
  std::size_t pings = 0;
  for (const auto& [id, state] : sessions_) {
    if (state.session) pings += state.session->pings_received();
  }
  return pings;
}

std::vector<json> StandinXplane::results() const {
  std::lock_guard lock(mu_);
  return results_;
}

std::size_t StandinXplane::updates_sent() const {
  std::lock_guard lock(mu_);
  return updates_sent_;
}

std::size_t StandinXplane::update_passes() const {
  std::lock_guard lock(mu_);
  return update_passes_;
}

// The count is the total since construction, not a number of further passes. To be sure a change
// was handled, read update_passes() after making it and wait for one more: 40 read, 41 awaited.
bool StandinXplane::wait_update_passes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return update_passes_ >= count; });
}

void StandinXplane::close_sessions() {
  // The sessions are copied under the lock and closed after it is released, because on_close takes
  // mu_ too.
  std::vector<SessionPtr> open;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, state] : sessions_) {
      if (state.session) open.push_back(state.session);
    }
  }
  for (const auto& s : open) s->close();
}

void StandinXplane::abort_sessions() {
  std::vector<SessionPtr> open;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, state] : sessions_) {
      if (state.session) open.push_back(state.session);
    }
  }
  for (const auto& s : open) s->abort();
}

void StandinXplane::play(std::vector<SimState> states, SimAircraft aircraft, double speed,
                         bool loop) {
  stop_playing();
  // The flags are set before the thread starts, so a wait_played right after play() doesn't
  // mistake the new flight for a finished one.
  stop_player_ = false;
  played_ = 0;
  playing_ = true;
  player_ =
      std::thread([this, states = std::move(states), aircraft = std::move(aircraft), speed, loop] {
        // Flight time per pass of the update loop.
        const double per_pass =
            speed * std::chrono::duration<double>(options_.push_interval).count();
        do {
          // Each round of a loop measures its due passes from its own beginning.
          std::size_t start = update_passes();
          for (std::size_t i = 0; i < states.size() && !stop_player_; ++i) {
            if (speed > 0) {
              // At speed 4 with 100 ms passes, one pass covers 0.4 s of flight, so a sample 9 s in
              // is due at pass 22 (22.5 rounded down). Samples sharing a pass overwrite one
              // another and the client sees only the last. The floor of 0 keeps a time before the
              // first sample from wrapping around in the unsigned cast.
              const double offset = std::max(states[i].t - states.front().t, 0.0);
              const auto due = start + static_cast<std::size_t>(offset / per_pass);
              std::unique_lock lock(mu_);
              while (!stop_player_ && update_passes_ < due) {
                // stop_playing sets its flag without signalling changed_, so the short timeout
                // limits how long a stop waits here.
                changed_.wait_for(lock, std::chrono::milliseconds(20));
              }
            }
            // Paused, the flight stands still and what is left of it comes as much later.
            std::optional<std::size_t> paused_at;
            while (!stop_player_ && !play_state(states[i], aircraft)) {
              if (!paused_at) paused_at = update_passes();
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (stop_player_) break;
            // Paused at pass 300 and resumed at 350, start moves on by 50, and with it the due
            // pass of the remaining samples. Without this they would rush out to catch up.
            if (paused_at) start += update_passes() - *paused_at;
            ++played_;
          }
        } while (loop && !stop_player_);
        {
          // Changed under mu_ so that wait_played can't test the flag just before the change and
          // then miss the wake-up.
          std::lock_guard lock(mu_);
          playing_ = false;
        }
        changed_.notify_all();
      });
}

// Call it without holding mu_: the player needs that lock to finish, and the join would wait for
// ever.
void StandinXplane::stop_playing() {
  stop_player_ = true;
  if (player_.joinable()) player_.join();
  playing_ = false;
}

// True once the player has ended, whether the flight ran out or was stopped; a looping flight ends
// only by being stopped.
bool StandinXplane::wait_played(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return !playing_.load(); });
}

}  // namespace tarnel::standin
