#pragma once
// The desktop's light or dark preference, from the desktop portal's
// settings (org.freedesktop.appearance color-scheme: 1 prefers dark, 2
// prefers light, 0 has no preference): read when the portal is there and
// followed through its SettingChanged signal. GNOME's and KDE's dark style
// switches set it without touching the GTK 3 theme. GIO stays in the .cpp
// file.
#include <functional>
#include <memory>
#include <optional>

namespace tarnel {

class ColorSchemeWatch {
 public:
  // `on_change` runs on the thread-default main context of the caller (the
  // GTK thread) with the preference (true: dark, false: light) or nothing
  // (no portal, no preference, a value it cannot read), when first known and
  // at every change after.
  explicit ColorSchemeWatch(std::function<void(std::optional<bool> prefer_dark)> on_change);
  ~ColorSchemeWatch();
  ColorSchemeWatch(const ColorSchemeWatch&) = delete;
  ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnel
