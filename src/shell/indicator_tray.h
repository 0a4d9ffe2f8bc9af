#pragma once
// The status-bar item on libayatana-appindicator: a StatusNotifierItem with
// its menu exported over D-Bus. Where no tray host runs, the item and its
// menu still exist on the bus and the program works as before.
#include <filesystem>
#include <memory>
#include <string>

#include "ports/tray_host.h"

namespace tarnel {

// `indicator_id` names the item to tray hosts; the icon is written into
// `icon_dir` (AppIndicator takes icons by file, not by bytes).
std::shared_ptr<TrayHost> make_indicator_tray(std::string indicator_id,
                                              std::filesystem::path icon_dir);

}  // namespace tarnel
