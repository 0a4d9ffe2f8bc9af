#pragma once

namespace tarnel {

// Start at log-in, always with the launch argument "--minimized".
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // Switches it on or off; false when that failed.
  virtual bool set_enabled(bool enabled) = 0;
};

}  // namespace tarnel
