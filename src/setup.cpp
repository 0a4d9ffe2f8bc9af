#include "setup.h"

#include <utility>

#include "base/runtime.h"
#include "listeners.h"

namespace tarnel {

bool started_minimized(const std::vector<std::string>& args) {
  for (const auto& arg : args)
    if (arg == "--minimized") return true;
  return false;
}

SetupResult setup_state(const Shell& shell, const ServiceFactories& factories) {
  auto fail = [](std::string error) { return SetupResult{nullptr, std::move(error)}; };
  if (!shell.paths) return fail("no path resolver");

  // Directories; either failing stops start-up.
  ResolvedPath config = shell.paths->config_dir();
  if (!config.path) return fail(config.error);
  ResolvedPath data = shell.paths->data_dir();
  if (!data.path) return fail(data.error);

  auto events = std::make_shared<EventEmitter>(shell.main_loop, shell.events);

  auto state = std::make_shared<AppState>();
  state->shell = shell;
  state->events = events;
  if (shell.runtime)
    state->keychain_jobs = std::make_shared<SerialJobs>(shell.runtime->blocking_pool());
  state->settings_path = *config.path / "settings.json";
  state->settings = load_settings(state->settings_path);
  state->base_url = factories.choose_base_url(state->settings.base_url_override);

  // One client, one connection pool, for every service built below.
  std::optional<HttpClient> http = factories.http_client();
  if (!http) return fail("http client");
  state->http = http;

  std::weak_ptr<EventEmitter> weak_events = events;
  EmitEvent emit = [weak_events](const std::string& name,
                                 const std::optional<json::Value>& payload) {
    auto e = weak_events.lock();
    return e && e->emit(name, payload);
  };
  ServiceContext ctx{state->base_url, std::move(emit), shell, std::move(*http),
                     state->startup_gate};
  state->auth = factories.sign_in(ctx);
  state->api = factories.api(ctx, state->auth);

  // The store makes the database's folder, readable by the pilot only.
  const std::filesystem::path db_path = *data.path / "acars.db";

  OpenedFlightService opened = factories.flight(ctx, db_path, state->api);
  if (!opened.service) return fail(opened.error);
  state->flight = std::move(opened.service);
  state->hub = factories.hub(ctx, state->flight);
  state->flight->set_sim_source([hub = std::weak_ptr<Hub>(state->hub)] {
    auto h = hub.lock();
    return h ? h->sim_snapshot() : std::nullopt;
  });
  state->crew = factories.crew(ctx, state->api, state->hub, state->flight);
  state->updates = factories.updates(ctx, state->flight);
  state->airline = factories.airline(ctx, state->api, state->auth, state->flight, state->updates);

  if (auto error = build_tray(*state)) return fail(*error);

  // Every slot is filled before any service task runs.
  install_listeners(state);

  state->flight->start_outbox_sender();
  state->flight->start_netfeed();
  state->hub->start_hub();
  state->auth->start_token_refresh();
  state->updates->start_updates();

  if (shell.deep_links) {
    std::weak_ptr<SignIn> auth = state->auth;
    shell.deep_links->on_open_urls([auth](const std::string& urls_json) {
      if (auto a = auth.lock()) a->handle_deep_link(urls_json);
    });
    if (auto urls = shell.deep_links->launch_urls()) {
      for (const auto& url : *urls) state->auth->handle_callback_url(url);
    }
  }

  // A flight reloaded from the store shows in the status line at once.
  update_tray_title(*state);

  if (shell.app) {
    if (!started_minimized(shell.args)) {
      shell.app->show_main_window();
    } else {
      // Started at log-in, the window stays hidden only where a tray host
      // shows the status item: without one nothing would lead back to the
      // window or to quitting. The first answer decides.
      std::weak_ptr<AppControl> app = shell.app;
      auto decided = std::make_shared<bool>(false);
      shell.tray->watch_host([app, decided](bool shown) {
        if (std::exchange(*decided, true)) return;
        if (auto a = app.lock(); a && !shown) a->show_main_window();
      });
    }
  }
  return {state, {}};
}

}  // namespace tarnel
