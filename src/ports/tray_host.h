#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnel {

struct TrayMenuEntry {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = true;
  bool separator = false;
};

// Everything the shell needs to build the status-bar item.
struct TraySpec {
  std::string id;  // "main"
  std::vector<TrayMenuEntry> menu;
  std::vector<unsigned char> icon_png;  // 64 x 64 RGBA, drawn to read on any panel
  // A template icon follows the panel's colours: the shell then shows the
  // symbolic SVG below, which hosts recolour to the panel's text colour.
  bool icon_is_template = true;
  std::string icon_symbolic_svg;
  std::string tooltip;
  bool menu_on_left_click = true;
  std::function<void(const std::string& entry_id)> on_menu_event;  // main thread
  std::function<void()> on_icon_event;                             // main thread
};

// A menu entry whose label can change; only touched on the main thread.
class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  virtual bool set_label(const std::string& text) = 0;
};

struct TrayBuild {
  // The entry whose id is "status", when the item was built.
  std::shared_ptr<TrayMenuItem> status_item;
  std::string error;  // the shell's text when the item could not be built
};

// The shell's status-bar facility. Called on the main thread only.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Builds the menu, the icon and the item, and keeps the item under its id.
  virtual TrayBuild build_tray(const TraySpec& spec) = 0;
  // Sets the tooltip of the item with this id; false when there is none.
  virtual bool set_tooltip(const std::string& item_id, const std::string& text) = 0;
  // Whether a tray host shows the item: `on_change` runs on the main thread
  // once that is known (at once when it is known already) and again at every
  // change while the program runs.
  virtual void watch_host(std::function<void(bool shown)> on_change) = 0;
};

}  // namespace tarnel
