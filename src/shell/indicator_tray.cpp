/*
 * Puts a status-bar item with a menu on the desktop through AppIndicator. build_tray checks the
 * icon, writes it to disk under a fixed name, builds the GTK menu, creates the indicator that
 * refers to both, and finally starts watching for a tray host. Menu clicks run through activated()
 * and programmatic ones through choose(); both end in the one handler kept from the spec. The host
 * watch feeds its answers to the listeners collected by watch_host and backs shown_by_host.
 */
#include "shell/indicator_tray.h"

#include <gtk/gtk.h>

#include <system_error>
#include <vector>

#include "base/c_callback.h"
#include "base/glib_handle.h"
#include "shell/compat.h"
#include "shell/tray_host_watch.h"

namespace tarnel {
namespace {

// Serves both as the name given to AppIndicator and as the stem of the file written to the icon
// folder, so the two uses must stay the same.
constexpr const char* kIconName = "tarnel-didad-status";
// Hosts recolour icons of this name to the panel's text colour.
constexpr const char* kSymbolicIconName = "tarnel-didad-status-symbolic";

// Lets the holder of build_tray's result relabel a menu entry later. It takes its own reference to
// the widget, so the widget's memory stays valid for as long as this handle is kept.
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
  // Naming the type restricts the loader to PNG; bytes in another image format fail here even if
  // GdkPixbuf could read them.
  GObjectHandle<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return "The status-bar icon cannot be decoded.";
  GErrorHandle error;
  bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), out_ptr(error));
  // Closing ends the decoding, and a file that was cut short may be reported only now, so a
  // successful write alone does not prove the image whole.
  if (ok) ok = gdk_pixbuf_loader_close(loader.get(), out_ptr(error));
  if (!ok) {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return std::string("The status-bar icon cannot be decoded: ") +
           error_message(error, "unknown error");
  }
  // The loader owns this pixbuf; it is only looked at while the loader lives and is not released
  // here.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != 64 || gdk_pixbuf_get_height(pixbuf) != 64) {
    return "The status-bar icon is not 64 x 64 pixels.";
  }
  return {};
}

// Writes one icon file whole (a temporary file, renamed), so a host never
// reads half an icon; an error text, or empty.
std::string store_icon(const std::filesystem::path& path, const void* bytes, std::size_t size) {
  GErrorHandle error;
  if (!g_file_set_contents(path.c_str(), static_cast<const char*>(bytes), static_cast<gssize>(size),
                           out_ptr(error))) {
    return std::string("The status-bar icon cannot be stored: ") +
           error_message(error, "unknown error");
  }
  return {};
}

class IndicatorTray final : public StatusItem {
 public:
  IndicatorTray(std::string indicator_id, std::filesystem::path icon_dir)
      : indicator_id_(std::move(indicator_id)), icon_dir_(std::move(icon_dir)) {}

  TrayBuild build_tray(const TraySpec& spec) override {
    // One object carries one item: a second call is refused before it touches the icon files, the
    // handler or the menu.
    if (indicator_) return {nullptr, "The status-bar item exists already."};
    if (std::string bad = check_icon(spec.icon_png); !bad.empty()) return {nullptr, bad};

    std::error_code ec;
    std::filesystem::create_directories(icon_dir_, ec);
    if (ec) return {nullptr, "The status-bar icon cannot be stored: " + ec.message()};
    std::filesystem::permissions(icon_dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    // The files are written before the indicator exists, because a host looks the icon up by name
    // as soon as the item appears. The PNG is stored even when the symbolic form is the one used.
    if (std::string bad = store_icon(icon_dir_ / (std::string(kIconName) + ".png"),
                                     spec.icon_png.data(), spec.icon_png.size());
        !bad.empty())
      return {nullptr, bad};
    // A template icon follows the panel: its symbolic form, which hosts recolour.
    const bool symbolic = spec.icon_is_template && !spec.icon_symbolic_svg.empty();
    // Both conditions count: a template icon that comes without an SVG falls back to the PNG and
    // its plain name.
    if (symbolic) {
      if (std::string bad =
              store_icon(icon_dir_ / (std::string(kSymbolicIconName) + ".svg"),
                         spec.icon_symbolic_svg.data(), spec.icon_symbolic_svg.size());
          !bad.empty())
        return {nullptr, bad};
    }
    const char* icon_name = symbolic ? kSymbolicIconName : kIconName;

    on_menu_event_ = spec.on_menu_event;
    // A new GTK widget starts with a floating reference; menu_ has to own the menu because nothing
    // else holds it until the indicator gets it.
    menu_ = sink_object(gtk_menu_new());
    std::shared_ptr<TrayMenuItem> status_item;
    for (const auto& entry : spec.menu) {
      GtkWidget* item = entry.separator ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(entry.label.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      if (!entry.separator) {
        // The item carries its own copy of the id, since the spec need not outlive this call; GLib
        // frees the copy with the item. activated() reads it back under the same key. Separators
        // get neither id nor handler.
        g_object_set_data_full(G_OBJECT(item), "tarnel-id", g_strdup(entry.id.c_str()), g_free);
        // The plus sign turns the captureless lambda into a plain function pointer, which the
        // G_CALLBACK cast needs; the object itself travels as the user data.
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                           guard_callback("the status-bar menu", [&] {
                             static_cast<IndicatorTray*>(self)->activated(item);
                           });
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
      // The entry whose id is "status" becomes the handle returned to the caller. If several have
      // that id, the last one wins.
      if (entry.id == "status") status_item = std::make_shared<GtkTrayItem>(item);
    }
    // GTK 3 widgets start hidden, so without this the entries would be missing from the menu.
    gtk_widget_show_all(menu_.get());

    compat::disable_status_icon_fallback();
    indicator_.reset(app_indicator_new(indicator_id_.c_str(), icon_name,
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!indicator_) return {nullptr, "The status-bar item cannot be created."};
    AppIndicator* indicator = indicator_.get();
    // The icon name is resolved in this folder, which no icon theme of the system knows about.
    app_indicator_set_icon_theme_path(indicator, icon_dir_.c_str());
    app_indicator_set_icon_full(indicator, icon_name, spec.tooltip.c_str());
    // AppIndicator has no tooltip: hosts show the title in its place.
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu_.get()));
    // A new indicator is passive, which hosts keep out of sight; making it active comes last, once
    // icon, title and menu are set.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    item_id_ = spec.id;
    if (!status_item) return {nullptr, "The status-bar menu has no status line."};
    // Listeners added before this point hear the first answer through this callback; those added
    // later may be told directly by watch_host.
    host_watch_ = std::make_unique<TrayHostWatch>([this](bool present) {
      // Listeners may add listeners: call over a copy.
      auto listeners = host_listeners_;
      for (auto& listener : listeners) listener(present);
    });
    return {status_item, {}};
  }

  // If an answer is known already, the listener gets it at once, before it joins the list;
  // otherwise its first call comes with the first answer. An empty function is ignored. Listeners
  // stay for the life of the object.
  void watch_host(std::function<void(bool)> on_change) override {
    if (!on_change) return;
    if (host_watch_) {
      if (auto present = host_watch_->present()) on_change(*present);
    }
    host_listeners_.push_back(std::move(on_change));
  }

  bool shown_by_host() const override {
    // An answer that is still outstanding counts as not shown, hence value_or(false).
    return indicator_ && host_watch_ && host_watch_->present().value_or(false);
  }

  // The id goes to the handler as given, without a look at the menu, so true says only that a
  // handler was called.
  bool choose(const std::string& entry_id) override {
    if (!on_menu_event_) return false;
    on_menu_event_(entry_id);
    return true;
  }

  bool set_tooltip(const std::string& item_id, const std::string& text) override {
    // item_id_ is filled in by build_tray, so only the id from its spec matches.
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
  std::vector<std::function<void(bool)>> host_listeners_;
  // Members are destroyed in reverse order, so the watch goes before host_listeners_, which its
  // callback reads.
  std::unique_ptr<TrayHostWatch> host_watch_;
  // The item goes before its menu.
  GObjectHandle<GtkWidget> menu_;
  GObjectHandle<AppIndicator> indicator_;
};

}  // namespace

std::shared_ptr<StatusItem> make_indicator_tray(std::string indicator_id,
                                                std::filesystem::path icon_dir) {
  return std::make_shared<IndicatorTray>(std::move(indicator_id), std::move(icon_dir));
}

}  // namespace tarnel
