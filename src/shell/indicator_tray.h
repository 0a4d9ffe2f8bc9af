#pragma once
// The status-bar item on libayatana-appindicator: a StatusNotifierItem with
// its menu exported over D-Bus. Where no tray host runs, the item and its
// menu still exist on the bus, and the shell knows that nobody shows them.
#include <filesystem>
#include <memory>
#include <string>

#include "ports/tray_host.h"

namespace tarnel {

class StatusItem : public TrayHost {
 public:
  // True while a tray host is known to show the item; false without one and
  // while that is not known yet.
  virtual bool shown_by_host() const = 0;
  // Runs a menu entry's action as a click on it would; false when the item
  // has no menu handler.
  virtual bool choose(const std::string& entry_id) = 0;
};

// `indicator_id` names the item to tray hosts; the icons are written into
// `icon_dir`, the item's icon theme path (AppIndicator takes icons by name or
// file, not by bytes).
std::shared_ptr<StatusItem> make_indicator_tray(std::string indicator_id,
                                                std::filesystem::path icon_dir);

}  // namespace tarnel
