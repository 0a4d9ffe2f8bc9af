/*
 * Builds four listeners that pass service changes on as front-end events, and installs them in the
 * flight service, the hub and the crew manager. Each locks its weak handle on the state first and
 * does nothing once the state is gone.
 */
#include "listeners.h"

#include <optional>
#include <string>

#include "app_state.h"
#include "crew/manager/crew_answers.h"

namespace tarnel {
void install_listeners(const std::shared_ptr<AppState>& state) {
  // The listeners hold the state weakly: the slots live inside services that
  // the state owns, and a strong handle would keep both alive for ever.
  std::weak_ptr<AppState> weak = state;
  std::shared_ptr<CrewManager> crew = state->crew;

  auto forward_flight =
      std::make_shared<const FlightListener>([weak, crew](std::optional<FlightView> view) {
        auto s = weak.lock();
        if (!s) return;
        // The crew manager learns the flight's pirep id, or that there is none, before the front
        // end hears of the change.
        if (crew) crew->attach_crew_pirep(view ? std::optional(view->ctx.pirep_id) : std::nullopt);
        // With no view the event still goes out, without a payload, so the front end hears that no
        // flight is active.
        s->events->emit("flight", view ? std::optional(view->to_json()) : std::nullopt);
        update_tray_title(*s);
      });
  auto forward_crew =
      std::make_shared<const CrewBannerListener>([weak](std::optional<CrewBanner> banner) {
        if (auto s = weak.lock())
          s->events->emit("crew", banner ? std::optional(banner->to_json()) : std::nullopt);
      });
  auto forward_sim = std::make_shared<const SimListener>([weak](const SimStatus& status) {
    if (auto s = weak.lock()) s->events->emit("sim", status.to_json());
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
