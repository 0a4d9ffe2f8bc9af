#pragma once
// The moment a web view's window first shows its page: the page has loaded, has rendered two
// animation frames (so its content is laid out and painted), and the window has then drawn a
// frame. The same rule for the program's window and for the trivial page, so the two figures
// can be read side by side.
#include <functional>

extern "C" {
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
}

namespace tarnel::bench {

// Milliseconds since this process was started by the kernel (its exec), now.
double ms_since_process_start();

// Calls `painted` once, with ms_since_process_start(), when `window` first shows the page of
// `view` (which must not have finished loading yet).
void on_first_paint(GtkWidget* window, WebKitWebView* view, std::function<void(double ms)> painted);

}  // namespace tarnel::bench
