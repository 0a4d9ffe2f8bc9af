#pragma once
// The desktop portal's settings (org.freedesktop.portal.Desktop,
// interface org.freedesktop.portal.Settings) as the desktop answers them:
// org.freedesktop.appearance color-scheme (0 no preference, 1 prefer dark,
// 2 prefer light), ReadOne from version 2 on, the older Read with its value
// wrapped in a second variant, NotFound for any other key, and
// SettingChanged for every change, other namespaces' included.
#include <cstdint>
#include <memory>
#include <mutex>

namespace tarnel::standin {

class BusPeer;

class DesktopPortal {
 public:
  // `version` 1 answers only Read, as portals before ReadOne did.
  explicit DesktopPortal(uint32_t color_scheme, uint32_t version = 2);
  ~DesktopPortal();  // the portal leaves the bus

  // Changes the scheme and sends SettingChanged.
  void set_color_scheme(uint32_t scheme);

  // Sends SettingChanged for a key of another namespace.
  void change_other_setting();

 private:
  struct State {
    std::mutex mutex;
    uint32_t color_scheme = 0;
    uint32_t version = 2;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::unique_ptr<BusPeer> peer_;
};

}  // namespace tarnel::standin
