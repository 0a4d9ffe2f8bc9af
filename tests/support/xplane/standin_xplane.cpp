#include "xplane/standin_xplane.h"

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

std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string field; std::getline(in, field, ',');) out.push_back(field);
  return out;
}

}  // namespace

StandinXplane::StandinXplane(StandinXplaneOptions options)
    : options_(std::move(options)), server_(ServerOptions{.port = options_.port}) {
  std::mt19937_64 random(std::random_device{}());
  // Real ids are large and change with every X-Plane run.
  const std::uint64_t base = (1ull << 32) + random() % (1ull << 38);
  const auto& catalogue = xplane_catalogue();
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const std::uint64_t id = base + i * 4099 + random() % 4000;
    ids_[catalogue[i].name] = id;
    names_[id] = catalogue[i].name;
  }

  capabilities_ = server_.route("GET", "/api/capabilities",
                                [this](const Request& r) { return answer_capabilities(r); });
  count_ = server_.route("GET", "/api/v1/datarefs/count",
                         [this](const Request& r) { return answer_count(r); });
  std::set<std::string> versions(options_.versions.begin(), options_.versions.end());
  versions.insert("v1");  // every X-Plane 12.1.1 or later has the v1 API
  for (const auto& v : versions) {
    lookup_[v] = server_.route("GET", "/api/" + v + "/datarefs",
                               [this](const Request& r) { return answer_lookup(r); });
    WebSocketOptions ws;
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
    websocket_[v] = server_.websocket("/api/" + v, ws);
  }
  server_.set_not_found([](const Request&) { return html_not_found(); });
}

StandinXplane::~StandinXplane() {
  stop();
}

std::uint16_t StandinXplane::start() {
  return server_.start();
}

void StandinXplane::stop() {
  stop_playing();
  server_.stop();
}

std::uint16_t StandinXplane::port() const {
  return server_.port();
}
std::string StandinXplane::host() const {
  return "127.0.0.1:" + std::to_string(server_.port());
}

Route StandinXplane::lookup_route(const std::string& version) const {
  return lookup_.at(version);
}
Route StandinXplane::websocket_route(const std::string& version) const {
  return websocket_.at(version);
}

void StandinXplane::set_blocked(bool on) {
  std::lock_guard lock(mu_);
  blocked_ = on;
}

void StandinXplane::set_too_old(bool on) {
  std::lock_guard lock(mu_);
  too_old_ = on;
}

void StandinXplane::forget(const std::string& name) {
  std::lock_guard lock(mu_);
  forgotten_.insert(name);
}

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
  return Reply::json(200, json{{"data", 7396}}.dump());
}

Reply StandinXplane::answer_lookup(const Request& request) {
  std::lock_guard lock(mu_);
  if (blocked_) return error_reply(403, "forbidden", "Incoming traffic is disabled");
  if (too_old_) return html_not_found();
  std::vector<std::string> names = request.query_values("filter[name]");
  if (names.empty()) {
    for (const auto& info : xplane_catalogue()) {
      if (!forgotten_.contains(info.name)) names.push_back(info.name);
    }
  }
  std::vector<std::string> fields{"id", "is_writable", "name", "value_type"};
  if (const auto f = request.query_value("fields")) fields = split_fields(*f);
  auto data = json::array();
  for (const auto& name : names) {
    const auto id = ids_.find(name);
    if (id == ids_.end() || forgotten_.contains(name)) {
      return error_reply(404, "invalid_dataref_name", "Dataref " + name + " doesn't exist");
    }
    std::string type;
    for (const auto& info : xplane_catalogue()) {
      if (info.name == name) type = info.value_type;
    }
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

std::optional<Reply> StandinXplane::check_upgrade(const Request&) {
  std::lock_guard lock(mu_);
  if (blocked_) return error_reply(403, "forbidden", "Incoming traffic is disabled");
  if (too_old_) return html_not_found();
  return std::nullopt;
}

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

std::string StandinXplane::update_for(SessionState& state) {
  json data = json::object();
  for (const auto& item : state.items) {
    json now = view_of(item);
    if (now.is_null()) continue;
    auto& last = state.last_sent[item.id];
    if (last == now) continue;
    last = now;
    data[std::to_string(item.id)] = std::move(now);
  }
  if (data.empty()) return {};
  return json{{"type", "dataref_update_values"}, {"data", std::move(data)}}.dump();
}

void StandinXplane::on_ws_message(const SessionPtr& session, const WsMessage& message) {
  if (message.binary) return;
  const json request = json::parse(message.data, nullptr, false);
  std::lock_guard lock(mu_);
  auto& state = sessions_[session->id()];
  state.session = session;
  if (request.is_discarded() || !request.is_object()) {
    session->send_text(json{
        {"type", "result"},
        {"success", false},
        {"error_code", "invalid_json"},
        {"error_message",
         "Invalid JSON"}}.dump());
    return;
  }
  const json req_id = request.value("req_id", json());
  const std::string type = request.value("type", "");
  json result{{"req_id", req_id}, {"type", "result"}, {"success", true}};
  if (type == "dataref_subscribe_values") {
    subscription_texts_.push_back(message.data);
    std::vector<Subscribed> items;
    const json datarefs =
        request.contains("params") ? request["params"].value("datarefs", json()) : json();
    for (const auto& d : datarefs.is_array() ? datarefs : json::array()) {
      const std::uint64_t id = d.value("id", std::uint64_t{0});
      const auto name = names_.find(id);
      if (name == names_.end() || forgotten_.contains(name->second)) {
        result["success"] = false;
        result["error_code"] = "invalid_dataref_id";
        result["error_message"] = "Dataref id " + std::to_string(id) + " doesn't exist";
        break;
      }
      Subscribed item{id, name->second, std::nullopt};
      if (d.contains("index")) {
        item.index.emplace();
        if (d["index"].is_array()) {
          for (const auto& i : d["index"]) item.index->push_back(i.get<std::uint64_t>());
        } else {
          item.index->push_back(d["index"].get<std::uint64_t>());
        }
      }
      items.push_back(std::move(item));
    }
    if (result["success"].get<bool>()) {
      state.items.insert(state.items.end(), items.begin(), items.end());
    }
    session->send_text(result.dump());
    if (options_.push_on_subscribe) {
      if (auto update = update_for(state); !update.empty()) session->send_text(std::move(update));
    }
    changed_.notify_all();
  } else if (type == "dataref_unsubscribe_values") {
    state.items.clear();
    state.last_sent.clear();
    session->send_text(result.dump());
  } else {
    result["success"] = false;
    result["error_code"] = "invalid_type";
    result["error_message"] = "Unknown request type";
    session->send_text(result.dump());
  }
}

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
  for (const auto& [name, value] : values) values_[name] = value;
  std::size_t sent = 0;
  for (auto& [id, state] : sessions_) {
    if (!state.session || state.items.empty()) continue;
    if (auto update = update_for(state); !update.empty()) {
      state.session->send_text(std::move(update));
      ++sent;
    }
  }
  return sent;
}

std::size_t StandinXplane::set_state(const SimState& state, const SimAircraft& aircraft) {
  return set_values(xplane_values_from_state(state, aircraft));
}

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

void StandinXplane::close_sessions() {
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
  stop_player_ = false;
  played_ = 0;
  playing_ = true;
  player_ =
      std::thread([this, states = std::move(states), aircraft = std::move(aircraft), speed, loop] {
        using clock = std::chrono::steady_clock;
        do {
          const auto start = clock::now();
          for (std::size_t i = 0; i < states.size() && !stop_player_; ++i) {
            if (speed > 0) {
              const double offset = (states[i].t - states.front().t) / speed;
              const auto due = start + std::chrono::duration_cast<clock::duration>(
                                           std::chrono::duration<double>(std::max(offset, 0.0)));
              while (!stop_player_ && clock::now() < due) {
                std::this_thread::sleep_for(
                    std::min<clock::duration>(due - clock::now(), std::chrono::milliseconds(20)));
              }
            }
            if (stop_player_) break;
            set_state(states[i], aircraft);
            ++played_;
          }
        } while (loop && !stop_player_);
        {
          std::lock_guard lock(mu_);
          playing_ = false;
        }
        changed_.notify_all();
      });
}

void StandinXplane::stop_playing() {
  stop_player_ = true;
  if (player_.joinable()) player_.join();
  playing_ = false;
}

bool StandinXplane::wait_played(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return !playing_.load(); });
}

}  // namespace tarnel::standin
