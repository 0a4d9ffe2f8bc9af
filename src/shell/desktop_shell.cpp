#include "shell/desktop_shell.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <unordered_map>

#include "base/c_callback.h"
#include "base/glib_handle.h"
#include "base/json_strict.h"
#include "base/runtime.h"
#include "shell/bridge_message.h"
#include "shell/color_scheme_watch.h"
#include "shell/compat.h"
#include "shell/glib_main_loop.h"
#include "shell/indicator_tray.h"
#include "shell/runtime_tasks.h"
#include "shell/sandbox_display.h"
#include "shell/shell_icons.h"
#include "shell/xdg_platform.h"

namespace tarnel {
namespace {

// Delivers one event to the page. The name and the payload's JSON text arrive
// as arguments of the function, never spliced into script text. Events wait
// in the shell until the page has loaded; a page without the receiver drops
// them.
constexpr const char* kEventScript =
    "if (typeof window.__tarnelEvent === 'function') window.__tarnelEvent(name, payload);";

// Events kept for a page that has not loaded yet. A page that never loads
// must not make the program grow without end: past this many the oldest go.
constexpr std::size_t kMaxWaitingEvents = 4096;

using ScriptReplyHandle = CHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

struct PendingReply {
  ScriptReplyHandle reply;
  GObjectHandle<JSCContext> js;
};

struct PageEvent {
  std::string name;
  std::string payload;
};

std::vector<std::string> deep_link_urls(const std::vector<std::string>& args,
                                        const std::string& scheme) {
  std::vector<std::string> urls;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() > scheme.size() && arg[scheme.size()] == ':' &&
        g_ascii_strncasecmp(arg.c_str(), scheme.c_str(), scheme.size()) == 0)
      urls.push_back(arg);
  }
  return urls;
}

}  // namespace

struct DesktopShell::Impl : std::enable_shared_from_this<DesktopShell::Impl> {
  ShellOptions options;
  ShellHooks hooks;
  Shell ports;
  std::shared_ptr<GlibMainLoop> loop = std::make_shared<GlibMainLoop>();
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<StatusItem> status_item;
  std::unique_ptr<ColorSchemeWatch> color_scheme;

  GObjectHandle<GtkApplication> app;
  GtkWidget* window = nullptr;    // a toplevel: GTK holds it until it is destroyed
  WebKitWebView* view = nullptr;  // inside the window
  GObjectHandle<WebKitWebContext> web_context;
  // Whether the page's process can be sandboxed here: tried from the start of the instance
  // that opens the window (a second launch only hands on its arguments), and taken when the
  // window is built.
  std::unique_ptr<WebSandboxTrial> web_sandbox_trial;
  GObjectHandle<WebKitUserContentManager> content_manager;
  std::vector<guint> signal_sources;

  // True while the program's page is loaded; events wait here otherwise.
  bool page_ready = false;
  std::deque<PageEvent> waiting_events;

  std::atomic<bool> window_alive{false};
  bool started = false;
  std::optional<int> exit_code;
  // Set by a restart request: the file to start once the loop has ended.
  std::optional<std::filesystem::path> restart_program;
  std::vector<std::string> launch_args;
  std::function<void(const std::string&)> deep_link_receiver;

  uint64_t next_reply = 1;
  std::unordered_map<uint64_t, PendingReply> replies;

  // ---- window ----
  void show_window() {
    if (!window) return;
    gtk_window_deiconify(GTK_WINDOW(window));
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  // The window's close button or the desktop's close command. Where a tray
  // host shows the status item the window only hides and the program runs on
  // there; without one nothing would lead back to it, so closing follows the
  // status-bar menu's Quit (during a flight the page asks first).
  void close_requested() {
    if (status_item && status_item->shown_by_host()) {
      gtk_widget_hide(window);
      return;
    }
    if (!status_item || !status_item->choose("quit")) request_exit(0);
  }

  // Follows the desktop's light or dark preference. GTK's prefer-dark setting
  // is what WebKit reads for the page's prefers-color-scheme; with no
  // preference (or no portal) it goes back to what it was at start.
  void follow_color_scheme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    gboolean at_start = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &at_start, nullptr);
    color_scheme = std::make_unique<ColorSchemeWatch>([at_start](std::optional<bool> dark) {
      if (GtkSettings* s = gtk_settings_get_default()) {
        g_object_set(s, "gtk-application-prefer-dark-theme",
                     static_cast<gboolean>(dark.value_or(at_start)), nullptr);
      }
    });
  }

  bool request_exit(std::optional<int> code) {
    if (!code) return false;
    if (!exit_code) exit_code = *code;
    if (app) g_application_quit(G_APPLICATION(app.get()));
    return true;
  }

  // Ctrl+Q ends the program at once, as the application menu's Quit does on
  // other systems: nobody is asked, also during a flight, which stays in the
  // local store and resumes at the next start.
  void add_quit_shortcut() {
    GObjectHandle<GSimpleAction> quit(g_simple_action_new("quit", nullptr));
    g_signal_connect(quit.get(), "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                       static_cast<Impl*>(data)->request_exit(0);
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(quit.get()));
    const char* accels[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(app.get(), "app.quit", accels);
  }

  // ---- page ----
  void build_window();
  static void serve_asset(WebKitURISchemeRequest* request, gpointer data);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  void finish_reply(uint64_t id, const Answer& answer);

  bool deliver_event(const std::string& name, const std::string& payload) {
    if (!view) return false;
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
        !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr))
      return false;
    if (!page_ready) {
      if (waiting_events.size() == kMaxWaitingEvents) waiting_events.pop_front();
      waiting_events.push_back({name, payload});
      return true;
    }
    send_event(name, payload);
    return true;
  }

  void send_event(const std::string& name, const std::string& payload) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", name.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    webkit_web_view_call_async_javascript_function(view, kEventScript, -1,
                                                   g_variant_dict_end(&dict), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }

  // The page has loaded: what waited goes first, in the order it came.
  void page_loaded() {
    page_ready = true;
    std::deque<PageEvent> events;
    events.swap(waiting_events);
    for (const auto& event : events) send_event(event.name, event.payload);
  }

  // ---- application ----
  void command_line(const std::vector<std::string>& args, bool remote) {
    if (!remote) {
      if (!started) start(args);
      return;
    }
    // A second launch. One carrying links of the program's scheme is how the
    // desktop delivers deep links: those go to the deep-link listener first.
    // Every second launch then brings the window forward, "--minimized" and
    // links that are not a sign-in's included: launching the program again
    // is always a way back to its window. Shown here, inside the launch's
    // own handler, so the desktop lets the window take the focus.
    std::vector<std::string> urls = deep_link_urls(args, options.context.deep_link_scheme);
    if (!urls.empty() && deep_link_receiver) {
      json::Value list = json::Value::array();
      for (auto& url : urls) list.push_back(url);
      deep_link_receiver(to_compact(list));
    }
    show_window();
  }

  void start(const std::vector<std::string>& args) {
    started = true;
    launch_args = args;
    ports.args = args;
    std::optional<std::string> error;
    if (hooks.setup) error = hooks.setup(ports);
    if (error) {
      std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
      exit_code = 1;
      g_application_quit(G_APPLICATION(app.get()));
      return;
    }
    if (hooks.started) hooks.started();
  }

  void teardown() {
    web_sandbox_trial.reset();
    color_scheme.reset();
    for (guint id : signal_sources) g_source_remove(id);
    signal_sources.clear();
    loop->close();
    // Tasks end before the state they use goes away.
    if (runtime) {
      runtime->stop();
      runtime->join();
    }
    for (auto& [id, pending] : replies) {
      webkit_script_message_reply_return_error_message(pending.reply.get(),
                                                       "The program is ending.");
    }
    replies.clear();
    window_alive = false;
    page_ready = false;
    waiting_events.clear();
    if (window) gtk_widget_destroy(window);
    window = nullptr;
    view = nullptr;
    content_manager.reset();
    web_context.reset();
  }
};

namespace {

class ShellAppControl final : public AppControl {
 public:
  ShellAppControl(std::weak_ptr<DesktopShell::Impl> impl, std::shared_ptr<GlibMainLoop> loop,
                  std::string version)
      : impl_(std::move(impl)), loop_(std::move(loop)), version_(std::move(version)) {}
  std::string package_version() override { return version_; }
  bool main_window_exists() override {
    auto impl = impl_.lock();
    return impl && impl->window_alive;
  }
  void show_main_window() override {
    loop_->post([impl = impl_] {
      if (auto i = impl.lock()) i->show_window();
    });
  }
  void exit_app(int code) override {
    on_main([code](DesktopShell::Impl& i) { i.request_exit(code); });
  }
  void restart_app(const std::filesystem::path& program) override {
    on_main([program](DesktopShell::Impl& i) {
      i.restart_program = program;
      i.request_exit(0);
    });
  }

 private:
  template <typename F>
  void on_main(F job) {
    if (g_main_context_is_owner(g_main_context_default())) {
      if (auto i = impl_.lock()) job(*i);
      return;
    }
    loop_->post([impl = impl_, job] {
      if (auto i = impl.lock()) job(*i);
    });
  }
  std::weak_ptr<DesktopShell::Impl> impl_;
  std::shared_ptr<GlibMainLoop> loop_;
  std::string version_;
};

class PageEvents final : public EventSink {
 public:
  explicit PageEvents(std::weak_ptr<DesktopShell::Impl> impl) : impl_(std::move(impl)) {}
  bool deliver(const std::string& name, const std::string& payload_json) override {
    auto impl = impl_.lock();
    return impl && impl->deliver_event(name, payload_json);
  }

 private:
  std::weak_ptr<DesktopShell::Impl> impl_;
};

class LaunchDeepLinks final : public DeepLinks {
 public:
  explicit LaunchDeepLinks(std::weak_ptr<DesktopShell::Impl> impl) : impl_(std::move(impl)) {}
  void on_open_urls(std::function<void(const std::string&)> receiver) override {
    if (auto impl = impl_.lock()) impl->deep_link_receiver = std::move(receiver);
  }
  std::optional<std::vector<std::string>> launch_urls() override {
    auto impl = impl_.lock();
    if (!impl) return std::nullopt;
    return deep_link_urls(impl->launch_args, impl->options.context.deep_link_scheme);
  }

 private:
  std::weak_ptr<DesktopShell::Impl> impl_;
};

// Answers a command once, from any thread: the reply itself is touched only
// on the main thread. A responder dropped without an answer rejects the call.
class ReplySlot {
 public:
  ReplySlot(std::weak_ptr<DesktopShell::Impl> impl, std::shared_ptr<GlibMainLoop> loop, uint64_t id)
      : impl_(std::move(impl)), loop_(std::move(loop)), id_(id) {}
  ~ReplySlot() {
    if (!answered_.exchange(true)) send(Answer::failure("The command ended without an answer."));
  }
  void answer(Answer answer) {
    if (answered_.exchange(true)) return;
    send(std::move(answer));
  }

 private:
  void send(Answer answer) {
    loop_->post([impl = impl_, id = id_, answer = std::move(answer)] {
      if (auto i = impl.lock()) i->finish_reply(id, answer);
    });
  }
  std::weak_ptr<DesktopShell::Impl> impl_;
  std::shared_ptr<GlibMainLoop> loop_;
  uint64_t id_;
  std::atomic<bool> answered_{false};
};

// The 32 x 32 window icon, decoded from the compiled-in PNG; null when it
// does not decode (the window then keeps the theme's icon).
GObjectHandle<GdkPixbuf> window_icon_pixbuf() {
  auto icon = make_asset_lookup(shell_icons())("/window-32.png");
  if (!icon) return nullptr;
  GObjectHandle<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  if (gdk_pixbuf_loader_write(loader.get(), icon->bytes.data(), icon->bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return ref_object(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  }
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  return nullptr;
}

std::filesystem::path runtime_dir(const std::string& identifier) {
  const char* runtime = g_get_user_runtime_dir();
  return std::filesystem::path(runtime ? runtime : g_get_user_cache_dir()) / identifier;
}

}  // namespace

void DesktopShell::Impl::build_window() {
  const AppContext& ctx = options.context;
  std::string data_dir;
  if (auto data = ports.paths->data_dir(); data.path) data_dir = (*data.path / "webkit").string();
  const std::string cache_dir =
      (std::filesystem::path(g_get_user_cache_dir()) / ctx.identifier / "webkit").string();
  web_context.reset(data_dir.empty()
                        ? webkit_web_context_new_ephemeral()
                        : compat::new_web_context(data_dir.c_str(), cache_dir.c_str()));
  // The page's process decodes the radio stream and holds the command bridge: it runs in
  // WebKit's sandbox wherever the system can run it, and without it rather than not at all.
  if (!web_sandbox_trial)
    web_sandbox_trial = std::make_unique<WebSandboxTrial>(options.web_sandbox);
  WebSandboxCheck sandbox = web_sandbox_trial->result();
  web_sandbox_trial.reset();
  // Inside the sandbox the page's process reaches an X display only through its socket file.
  if (sandbox.usable && GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    sandbox = check_sandbox_display(g_getenv("DISPLAY"));
  }
  if (sandbox.usable) {
    webkit_web_context_set_sandbox_enabled(web_context.get(), TRUE);
  } else {
    std::fprintf(stderr, "The page runs without its sandbox: %s.\n", sandbox.reason.c_str());
  }
  webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (!ctx.development) {
    webkit_web_context_register_uri_scheme(web_context.get(), ctx.page_scheme.c_str(), serve_asset,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, ctx.page_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ctx.page_scheme.c_str());
  }

  content_manager.reset(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_manager.get(), ctx.bridge_channel.c_str(), nullptr);
  const std::string signal = compat::kReplySignalPrefix + ctx.bridge_channel;
  g_signal_connect(content_manager.get(), signal.c_str(), G_CALLBACK(on_message), this);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                      "user-content-manager", content_manager.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, ctx.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is forms, lists and one 2D canvas: painting it on the CPU is quick, while
  // compositing on the GPU keeps a GL context, its driver and layer buffers in the page's
  // process (about 80 MB there with Mesa's software GL) and takes video memory that the
  // simulator running beside the program needs.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  // No other window: window.open and target=_blank get nothing.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // A crashed page process comes back with the page, which loads its state again.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                     webkit_web_view_reload(v);
                   }),
                   nullptr);
  if (!ctx.window.file_drops) gtk_drag_dest_unset(GTK_WIDGET(view));

  window = gtk_application_window_new(app.get());
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, ctx.window.title.c_str());
  gtk_window_set_default_size(win, ctx.window.width, ctx.window.height);
  GdkGeometry geometry{};
  geometry.min_width = ctx.window.min_width;
  geometry.min_height = ctx.window.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (ctx.window.centred) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (auto icon = window_icon_pixbuf()) gtk_window_set_icon(win, icon.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // The close is always refused here; what it does instead depends on the tray.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     guard_callback("the window's close",
                                    [data] { static_cast<Impl*>(data)->close_requested(); });
                     return TRUE;
                   }),
                   this);
  window_alive = true;
  webkit_web_view_load_uri(view, ctx.page_url.c_str());
}

void DesktopShell::Impl::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<AssetBody> body;
  guard_callback("the page's asset request", [&] {
    if (uri && url_origin(uri) == self->options.context.page_origin) {
      const char* path = webkit_uri_scheme_request_get_path(request);
      if (path) body = self->options.assets(path);
    }
  });
  GObjectHandle<GInputStream> stream;
  gint64 size = 0;
  if (body) {
    size = static_cast<gint64>(body->bytes.size());
    GBytesHandle bytes(g_bytes_new_static(body->bytes.data(), body->bytes.size()));
    stream.reset(g_memory_input_stream_new_from_bytes(bytes.get()));
  } else {
    stream.reset(g_memory_input_stream_new());
  }
  GObjectHandle<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), size));
  if (body) {
    webkit_uri_scheme_response_set_content_type(response.get(), body->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  } else {
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  }
  // The response takes the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              self->options.context.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean DesktopShell::Impl::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only the app's own page may be shown, in the window and in any frame:
  // the command channel belongs to the view, not to an origin. A check that
  // cannot finish refuses.
  const bool own_page = guard_callback(
      "the navigation check",
      [&] { return uri && url_origin(uri) == self->options.context.page_origin; }, false);
  if (own_page) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void DesktopShell::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                         gpointer data) {
  guard_callback("the page's load", [&] {
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      // A reload (the page process came back) or a refused navigation: hold events until the
      // page is there again.
      self->page_ready = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
      const char* uri = webkit_web_view_get_uri(view);
      if (uri && url_origin(uri) == self->options.context.page_origin) self->page_loaded();
    }
  });
}

// No exception may cross WebKit's frames: whatever the command's handler
// throws answers the page's call with its error, and the program runs on.
gboolean DesktopShell::Impl::on_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // Held until the handler has returned, so a throw can still answer through it.
  ScriptReplyHandle held(webkit_script_message_reply_ref(reply));
  try {
    self->handle_message(value, reply);
  } catch (...) {
    const std::string what = current_exception_text();
    report_stopped_exception("a command of the page", what);
    guard_callback("a command's error answer", [&] {
      webkit_script_message_reply_return_error_message(held.get(),
                                                       ("The command failed: " + what).c_str());
    });
  }
  return TRUE;
}

void DesktopShell::Impl::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  GCharHandle json(jsc_value_to_json(value, 0));
  auto read = read_bridge_message(options.context, uri ? uri : "", json ? json.get() : "");
  if (auto* refusal = std::get_if<BridgeRefusal>(&read)) {
    webkit_script_message_reply_return_error_message(reply, refusal->message.c_str());
    return;
  }
  auto& call = std::get<BridgeCall>(read);
  const uint64_t id = next_reply++;
  replies[id] = {ScriptReplyHandle(webkit_script_message_reply_ref(reply)),
                 ref_object(jsc_value_get_context(value))};
  auto slot = std::make_shared<ReplySlot>(weak_from_this(), loop, id);
  Responder respond = [slot](Answer answer) { slot->answer(std::move(answer)); };
  const std::string name = call.name;
  bool known = false;
  try {
    known = hooks.invoke &&
            hooks.invoke(Call{std::move(call.name), std::move(call.args_json), respond});
  } catch (...) {
    // The pending reply is answered through its slot: a handler that answered before it
    // threw keeps that answer.
    const std::string what = current_exception_text();
    report_stopped_exception(("the command \"" + name + "\"").c_str(), what);
    respond(Answer::failure("The command \"" + name + "\" failed: " + what));
    return;
  }
  if (!known) respond(Answer::failure("Unknown command \"" + name + "\"."));
}

void DesktopShell::Impl::finish_reply(uint64_t id, const Answer& answer) {
  auto it = replies.find(id);
  if (it == replies.end()) return;
  PendingReply pending = std::move(it->second);
  replies.erase(it);
  if (answer.ok) {
    GObjectHandle<JSCValue> value(
        jsc_value_new_from_json(pending.js.get(), to_compact(answer.value).c_str()));
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
  } else {
    const std::string message =
        answer.value.is_string() ? answer.value.get<std::string>() : to_compact(answer.value);
    webkit_script_message_reply_return_error_message(pending.reply.get(), message.c_str());
  }
}

DesktopShell::DesktopShell(ShellOptions options, ShellHooks hooks)
    : impl_(std::make_shared<Impl>()) {
  Impl& i = *impl_;
  i.options = std::move(options);
  i.hooks = std::move(hooks);
  const AppContext& ctx = i.options.context;
  if (i.options.application_id.empty()) i.options.application_id = ctx.identifier;
  if (!i.options.assets) i.options.assets = make_asset_lookup(program_assets());
  i.runtime = std::make_shared<Runtime>();
  Shell& p = i.ports;
  p.paths = i.options.paths ? i.options.paths : std::make_shared<XdgPaths>();
  p.main_loop = i.loop;
  p.events = std::make_shared<PageEvents>(impl_);
  p.links = i.options.links ? i.options.links : std::make_shared<DefaultUrlHandler>();
  p.login_item = i.options.login_item ? i.options.login_item
                                      : std::make_shared<XdgAutostart>(current_executable());
  p.app = std::make_shared<ShellAppControl>(impl_, i.loop, ctx.version);
  i.status_item = make_indicator_tray(ctx.identifier, runtime_dir(ctx.identifier) / "icons");
  p.tray = i.status_item;
  p.deep_links = std::make_shared<LaunchDeepLinks>(impl_);
  p.runtime = i.runtime;
  p.tasks = std::make_shared<RuntimeTasks>(i.runtime);
}

DesktopShell::~DesktopShell() {
  impl_->teardown();
  impl_->app.reset();
}

int DesktopShell::run(const std::vector<std::string>& args) {
  Impl& i = *impl_;
  i.app.reset(
      gtk_application_new(i.options.application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(i.app.get(), "startup", G_CALLBACK(+[](GApplication* app, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     // Only the instance that opens the window gets here: its sandbox trial
                     // runs while the rest of the start goes on.
                     self->web_sandbox_trial =
                         std::make_unique<WebSandboxTrial>(self->options.web_sandbox);
                     // A hidden window must not end the program.
                     g_application_hold(app);
                     guard_callback("the window's start", [self] {
                       self->add_quit_shortcut();
                       self->follow_color_scheme();
                       self->build_window();
                     });
                   }),
                   &i);
  g_signal_connect(i.app.get(), "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     try {
                       int argc = 0;
                       GStrvHandle argv(g_application_command_line_get_arguments(line, &argc));
                       std::vector<std::string> list(argv.get(), argv.get() + argc);
                       self->command_line(list, g_application_command_line_get_is_remote(line));
                     } catch (...) {
                       // A start that throws ends the program as a failed set-up does.
                       report_stopped_exception("the program's start", current_exception_text());
                       self->request_exit(1);
                     }
                     return 0;
                   }),
                   &i);
  // The system's own end (log-out, kill, Ctrl+C) ends the program at once;
  // an active flight stays in the local store.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    i.signal_sources.push_back(g_unix_signal_add(
        sig,
        +[](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        &i));
  }

  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  GApplication* application = G_APPLICATION(i.app.get());
  const int status = g_application_run(application, static_cast<int>(args.size()), argv.data());
  const bool remote =
      g_application_get_is_registered(application) && g_application_get_is_remote(application);
  i.teardown();
  if (remote) return status;
  return i.exit_code.value_or(status);
}

bool DesktopShell::request_exit(std::optional<int> code) {
  return impl_->request_exit(code);
}

std::optional<std::filesystem::path> DesktopShell::restart_program() const {
  return impl_->restart_program;
}

std::optional<int> DesktopShell::requested_exit_code() const {
  return impl_->exit_code;
}

const Shell& DesktopShell::ports() const {
  return impl_->ports;
}

void* DesktopShell::native_window() const {
  return impl_->window;
}

void* DesktopShell::native_web_view() const {
  return impl_->view;
}

}  // namespace tarnel
