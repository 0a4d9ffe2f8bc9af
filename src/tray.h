#pragma once
// The status-bar item and its status line.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ports/main_loop.h"
#include "ports/tray_host.h"

namespace tarnel {

struct AppState;

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltip = "Tarnel DIDAD";

// The menu: open, the status line (disabled), a separator, quit.
TraySpec make_tray_spec(std::function<void(const std::string&)> on_menu_event);

// The 64 x 64 icon, as PNG bytes, and the same mark as a symbolic SVG.
const std::vector<unsigned char>& tray_icon_png();
const std::string& tray_icon_symbolic_svg();

// AppState's tray_status: the status line's menu item, and the coalesced
// hand-over of new texts to the main loop.
class TrayStatus {
 public:
  void set_item(std::shared_ptr<TrayMenuItem> item);
  std::shared_ptr<TrayMenuItem> item();

  // Posts the label and tooltip change to the main loop without waiting.
  // While one change is queued, later texts replace its text instead of
  // queueing more work, so the main loop only ever applies the latest text.
  void show(const std::string& text, const std::shared_ptr<MainLoop>& main_loop,
            const std::shared_ptr<TrayHost>& host);

 private:
  // Shared with the queued change, which may run after the state is gone.
  struct Shared {
    std::mutex item_mutex;
    std::shared_ptr<TrayMenuItem> item;
    std::mutex pending_mutex;
    std::optional<std::string> pending_text;
  };
  static void apply(const std::shared_ptr<Shared>& shared, const std::shared_ptr<TrayHost>& host);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Builds the item (start-up); the shell's error text on failure.
std::optional<std::string> build_tray(AppState& state);

// Reads the active flight and sets the status line and the tooltip. Any
// thread; never waits and never fails.
void update_tray_title(AppState& state);

}  // namespace tarnel
