#pragma once
// Version quirks of GTK, WebKitGTK and AppIndicator, in one place. Included
// only by .cpp files (it pulls in the C headers).
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

// The command bridge answers through script message replies, which came with
// WebKitGTK 2.40; call_async_javascript_function came with the same release.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is required (script message replies)"
#endif

namespace tarnel::compat {

// WebKitGTK 2.40 renamed the handler signal that carries a reply; older names
// do not exist here, so the name is kept in one place.
inline constexpr const char* kReplySignalPrefix = "script-message-with-reply-received::";

// The website data manager is deprecated in favour of network sessions only
// in the GTK 4 API; the 4.1 API still takes it.
inline WebKitWebContext* new_web_context(const char* data_dir, const char* cache_dir) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(manager);
  return context;
}

// Where no StatusNotifier host runs, AppIndicator falls back to a
// GtkStatusIcon (deprecated XEmbed tray). That fallback in
// libayatana-appindicator 0.5.92 reads past the icon theme's search path
// array (caught by AddressSanitizer), so it is switched off: without a host
// the item and its menu stay on the bus and the program works without an icon.
inline void disable_status_icon_fallback() {
  auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
  klass->fallback = nullptr;
  klass->unfallback = nullptr;
  g_type_class_unref(klass);
}

}  // namespace tarnel::compat
