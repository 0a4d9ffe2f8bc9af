// The yardstick for the desktop program's window: the least a WebKitGTK window can be, one
// web view showing one line of text, with the program's hardware-acceleration policy (never:
// the page is painted on the CPU), so that both are measured with the same rendering path.
// bench/run_pss_compare.sh runs it beside the program; with --first-paint it prints the time
// from its start to the window first showing the page (as bench_shell_figures does for the
// program's window) and ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "first_paint.h"

int main(int argc, char** argv) {
  const bool first_paint = argc > 1 && std::strcmp(argv[1], "--first-paint") == 0;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GtkWidget* view = webkit_web_view_new();
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (first_paint) {
    tarnel::bench::on_first_paint(window, WEBKIT_WEB_VIEW(view), [](double ms) {
      std::printf("start to first paint: %.0f ms\n", ms);
      std::fflush(stdout);
      gtk_main_quit();
    });
  }
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>One line of text.</p>", nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
