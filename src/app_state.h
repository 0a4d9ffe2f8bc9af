#pragma once
// The one application state, built at start-up and shared by every command
// and task until the process ends.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/airline_data_service.h"
#include "api/api_client.h"
#include "api/http_client.h"
#include "auth/sign_in_service.h"
#include "base/serial_jobs.h"
#include "base/startup_gate.h"
#include "crew/manager/crew_manager.h"
#include "event_emitter.h"
#include "flight/flight_service.h"
#include "hub/hub.h"
#include "ports/shell.h"
#include "settings.h"
#include "sim/finder/finder.h"
#include "tray.h"
#include "updates/update_service.h"

namespace tarnel {

struct AppState {
  std::string base_url;  // without a trailing "/"
  std::filesystem::path settings_path;
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<SignIn> auth;
  std::shared_ptr<FlightService> flight;
  std::shared_ptr<Hub> hub;
  std::shared_ptr<CrewManager> crew;
  std::shared_ptr<UpdateService> updates;
  std::shared_ptr<AirlineData> airline;
  // The one HTTP client every service holds a copy of; set before any service is built.
  std::optional<HttpClient> http;

  // Taken only to copy or replace the settings, never across file work.
  std::mutex settings_mutex;
  Settings settings;

  VariableFinder finder;  // the finding run, under its own mutex
  TrayStatus tray_status;

  // The app handle, and the front-end event sender built on it.
  Shell shell;
  std::shared_ptr<EventEmitter> events;

  // The commands that read or change the keychain run here, off the main thread, one after
  // another in the order they were called; none without a runtime (they then run in place).
  std::shared_ptr<SerialJobs> keychain_jobs;

  // Opened by the first bootstrap answer; the services' background checks wait for it at start.
  std::shared_ptr<StartupGate> startup_gate = std::make_shared<StartupGate>();

  Settings settings_copy() {
    std::lock_guard lock(settings_mutex);
    return settings;
  }
};

}  // namespace tarnel
