#include "listeners.h"

#include <optional>
#include <string>

#include "app_state.h"
#include "crew_answers.h"

namespace tarnel {
namespace {

std::optional<std::string> pirep_of(const std::optional<json::Value>& view) {
  if (!view || !view->is_object()) return std::nullopt;
  auto ctx = view->find("ctx");
  if (ctx == view->end() || !ctx->is_object()) return std::nullopt;
  auto id = ctx->find("pirepId");
  if (id == ctx->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace

void install_listeners(const std::shared_ptr<AppState>& state) {
  // The listeners hold the state weakly: the slots live inside services that
  // the state owns, and a strong handle would keep both alive for ever.
  std::weak_ptr<AppState> weak = state;
  std::shared_ptr<CrewManager> crew = state->crew;

  auto forward_flight =
      std::make_shared<const FlightListener>([weak, crew](std::optional<json::Value> view) {
        auto s = weak.lock();
        if (!s) return;
        if (crew) crew->attach_crew_pirep(pirep_of(view));
        s->events->emit("flight", view);
        update_tray_title(*s);
      });
  auto forward_crew =
      std::make_shared<const CrewBannerListener>([weak](std::optional<json::Value> banner) {
        if (auto s = weak.lock()) s->events->emit("crew", banner);
      });
  auto forward_sim = std::make_shared<const SimListener>([weak](json::Value status) {
    if (auto s = weak.lock()) s->events->emit("sim", status);
  });
  auto forward_crew_session =
      std::make_shared<const SessionListener>([weak](const std::optional<CrewStatus>& status) {
        if (auto s = weak.lock()) s->events->emit("crew-session", crew_status_json(status));
      });

  state->flight->set_flight_listener(forward_flight);
  state->flight->set_crew_listener(forward_crew);
  state->hub->set_sim_listener(forward_sim);
  state->crew->set_session_listener(forward_crew_session);
}

}  // namespace tarnel
