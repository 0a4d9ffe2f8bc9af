/*
 * Puts the status-bar item in place and keeps its status line current. At start-up the menu handle
 * returned by the tray host is stored under a lock. Later each new text goes into a one-place
 * slot, and a task posted to the main loop takes it out and writes it to the menu entry and the
 * tooltip. A text applied before the handle is stored reaches only the tooltip.
 */
#include "tray.h"

#include <utility>

#include "app_state.h"
#include "status_line.h"

namespace tarnel {

TraySpec make_tray_spec(std::function<void(const std::string&)> on_menu_event) {
  TraySpec spec;
  spec.id = kTrayId;
  spec.menu = {
      {"open", "Open Tarnel DIDAD", true, false},
      {"status", kNoActiveFlight, false, false},
      {"", "", true, true},
      {"quit", "Quit", true, false},
  };
  spec.icon_png = tray_icon_png();
  spec.icon_is_template = true;
  spec.icon_symbolic_svg = tray_icon_symbolic_svg();
  spec.tooltip = kTrayTooltip;
  spec.menu_on_left_click = true;
  spec.on_menu_event = std::move(on_menu_event);
  // A left click opens the menu, so a click on the icon needs no action of its own.
  spec.on_icon_event = [] {};
  return spec;
}

void TrayStatus::set_item(std::shared_ptr<TrayMenuItem> item) {
  std::lock_guard lock(shared_->item_mutex);
  shared_->item = std::move(item);
}

std::shared_ptr<TrayMenuItem> TrayStatus::item() {
  std::lock_guard lock(shared_->item_mutex);
  return shared_->item;
}

void TrayStatus::show(const std::string& text, const std::shared_ptr<MainLoop>& main_loop,
                      const std::shared_ptr<TrayHost>& host) {
  // This must come before the slot is filled: a text left there with no task posted would make
  // every later call believe that a change is already queued.
  if (!main_loop) return;
  {
    std::lock_guard lock(shared_->pending_mutex);
    const bool queued = shared_->pending_text.has_value();
    shared_->pending_text = text;
    if (queued) return;  // the queued change will pick up this text
  }
  main_loop->post([shared = shared_, host] { apply(shared, host); });
}

void TrayStatus::apply(const std::shared_ptr<Shared>& shared,
                       const std::shared_ptr<TrayHost>& host) {
  std::string text;
  {
    std::lock_guard lock(shared->pending_mutex);
    if (!shared->pending_text) return;
    text = std::move(*shared->pending_text);
    // Emptying the slot ends the queued state, so a show() from here on posts a task of its own.
    // Its text is then applied after this one and not lost.
    shared->pending_text.reset();
  }
  // Only the handle is copied under the lock; the label changes outside it.
  std::shared_ptr<TrayMenuItem> entry;
  {
    std::lock_guard lock(shared->item_mutex);
    entry = shared->item;
  }
  if (entry) entry->set_label(text);
  if (host) host->set_tooltip(kTrayId, std::string(kTrayTooltip) + " \u00b7 " + text);
}

std::optional<std::string> build_tray(AppState& state) {
  if (!state.shell.tray) return "The status-bar item is not available.";
  std::shared_ptr<AppControl> app = state.shell.app;
  std::shared_ptr<FlightService> flight = state.flight;
  std::shared_ptr<EventEmitter> events = state.events;
  auto on_menu = [app, flight, events](const std::string& id) {
    if (!app) return;
    if (id == "open") {
      app->show_main_window();
    } else if (id == "quit") {
      // With a flight active, quit does not exit: the window is brought up first, then the event
      // asks for confirmation. Without an active flight the program exits at once with code 0.
      if (flight && flight->flight_active()) {
        app->show_main_window();
        if (events) events->emit("confirm-quit", std::nullopt);
      } else {
        app->exit_app(0);
      }
    }
  };
  TrayBuild built = state.shell.tray->build_tray(make_tray_spec(std::move(on_menu)));
  if (!built.status_item)
    return built.error.empty() ? "The status-bar item could not be built." : built.error;
  state.tray_status.set_item(std::move(built.status_item));
  return std::nullopt;
}

void update_tray_title(AppState& state) {
  std::string text =
      compose_status_line(state.flight ? state.flight->status_line_flight() : std::nullopt);
  state.tray_status.show(text, state.shell.main_loop, state.shell.tray);
}

}  // namespace tarnel
