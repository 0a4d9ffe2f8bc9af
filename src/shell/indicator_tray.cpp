#include "shell/indicator_tray.h"

#include <gtk/gtk.h>

#include <map>
#include <system_error>

#include "base/c_callback.h"
#include "base/glib_handle.h"
#include "shell/compat.h"

namespace tarnel {
namespace {

constexpr const char* kIconName = "tarnel-didad-status";

class GtkTrayItem final : public TrayMenuItem {
 public:
  explicit GtkTrayItem(GtkWidget* item) : item_(ref_object(item)) {}
  bool set_label(const std::string& text) override {
    gtk_menu_item_set_label(GTK_MENU_ITEM(item_.get()), text.c_str());
    return true;
  }

 private:
  GObjectHandle<GtkWidget> item_;
};

// Checks that the bytes are a PNG of the expected size before anything is
// written, so a broken icon stops start-up with a clear error.
std::string check_icon(const std::vector<unsigned char>& png) {
  GObjectHandle<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return "The status-bar icon cannot be decoded.";
  GErrorHandle error;
  bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), out_ptr(error));
  if (ok) ok = gdk_pixbuf_loader_close(loader.get(), out_ptr(error));
  if (!ok) {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return std::string("The status-bar icon cannot be decoded: ") +
           error_message(error, "unknown error");
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != 64 || gdk_pixbuf_get_height(pixbuf) != 64) {
    return "The status-bar icon is not 64 x 64 pixels.";
  }
  return {};
}

class IndicatorTray final : public TrayHost {
 public:
  IndicatorTray(std::string indicator_id, std::filesystem::path icon_dir)
      : indicator_id_(std::move(indicator_id)), icon_dir_(std::move(icon_dir)) {}

  TrayBuild build_tray(const TraySpec& spec) override {
    if (indicator_) return {nullptr, "The status-bar item exists already."};
    if (std::string bad = check_icon(spec.icon_png); !bad.empty()) return {nullptr, bad};

    std::error_code ec;
    std::filesystem::create_directories(icon_dir_, ec);
    if (ec) return {nullptr, "The status-bar icon cannot be stored: " + ec.message()};
    std::filesystem::permissions(icon_dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    const std::string icon_path = (icon_dir_ / (std::string(kIconName) + ".png")).string();
    GErrorHandle error;
    // Written whole to a temporary file and renamed, so a host never reads half an icon.
    if (!g_file_set_contents(icon_path.c_str(), reinterpret_cast<const char*>(spec.icon_png.data()),
                             static_cast<gssize>(spec.icon_png.size()), out_ptr(error))) {
      return {nullptr, std::string("The status-bar icon cannot be stored: ") +
                           error_message(error, "unknown error")};
    }

    on_menu_event_ = spec.on_menu_event;
    menu_ = sink_object(gtk_menu_new());
    std::shared_ptr<TrayMenuItem> status_item;
    for (const auto& entry : spec.menu) {
      GtkWidget* item = entry.separator ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(entry.label.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      if (!entry.separator) {
        g_object_set_data_full(G_OBJECT(item), "tarnel-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                           guard_callback("the status-bar menu", [&] {
                             static_cast<IndicatorTray*>(self)->activated(item);
                           });
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
      if (entry.id == "status") status_item = std::make_shared<GtkTrayItem>(item);
    }
    gtk_widget_show_all(menu_.get());

    compat::disable_status_icon_fallback();
    indicator_.reset(app_indicator_new(indicator_id_.c_str(), kIconName,
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!indicator_) return {nullptr, "The status-bar item cannot be created."};
    AppIndicator* indicator = indicator_.get();
    app_indicator_set_icon_theme_path(indicator, icon_dir_.c_str());
    app_indicator_set_icon_full(indicator, kIconName, spec.tooltip.c_str());
    // AppIndicator has no tooltip: hosts show the title in its place.
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu_.get()));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    item_id_ = spec.id;
    if (!status_item) return {nullptr, "The status-bar menu has no status line."};
    return {status_item, {}};
  }

  bool set_tooltip(const std::string& item_id, const std::string& text) override {
    if (!indicator_ || item_id != item_id_) return false;
    app_indicator_set_title(indicator_.get(), text.c_str());
    return true;
  }

 private:
  void activated(GtkMenuItem* item) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tarnel-id"));
    if (id && on_menu_event_) on_menu_event_(id);
  }

  std::string indicator_id_;
  std::filesystem::path icon_dir_;
  std::string item_id_;
  std::function<void(const std::string&)> on_menu_event_;
  // The item goes before its menu.
  GObjectHandle<GtkWidget> menu_;
  GObjectHandle<AppIndicator> indicator_;
};

}  // namespace

std::shared_ptr<TrayHost> make_indicator_tray(std::string indicator_id,
                                              std::filesystem::path icon_dir) {
  return std::make_shared<IndicatorTray>(std::move(indicator_id), std::move(icon_dir));
}

}  // namespace tarnel
