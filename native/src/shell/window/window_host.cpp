#include "shell/window/window_host.hpp"

#include <gio/gunixsocketaddress.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "shell/app_protocol.hpp"
#include "shell/window/file_drag.hpp"
#include "shell/window/native_dialogs.hpp"
#include "shell/window/page_scripts.hpp"
#include "shell/window/window_edges.hpp"
#include "state/flags.hpp"
#include "shell/plugins.hpp"

namespace corvana::shell {

namespace fs = std::filesystem;
using catalogue::Answer;
using nlohmann::json;

namespace {

std::string random_key() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) continue;  // EINTR; getrandom does not otherwise fail for this size
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string scheme_of(const char* uri) {
  if (!uri) return {};
  char* s = g_uri_parse_scheme(uri);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// The start page with a flag in its query ("?flag=1", or "&flag=1" after a query).
std::string opts_start_with_flag(const std::string& start_url, const char* flag) {
  std::string url = start_url;
  const auto hash = url.find('#');
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  if (hash != std::string::npos) url.erase(hash);
  url += (url.find('?') == std::string::npos ? "?" : "&");
  url += flag;
  url += "=1";
  return url + fragment;
}

std::vector<std::string> own_argv() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < all.size()) out.push_back(all.substr(start));
  return out;
}

std::optional<std::string> launch_default(const std::string& url) {
  GError* err = nullptr;
  // The desktop's handler for the URL's scheme; no shell is involved.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "unknown error";
    g_clear_error(&err);
    return "failed to open url " + url + ": " + msg;
  }
  return std::nullopt;
}

struct Task {
  std::function<void()> fn;
};

gboolean run_task(gpointer p) {
  try {
    static_cast<Task*>(p)->fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] main-loop task failed: %s\n", e.what());
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer p) { delete static_cast<Task*>(p); }

void free_string(gpointer p) { delete static_cast<std::string*>(p); }

void finish_scheme_request(WebKitURISchemeRequest* request, ProtocolResponse r) {
  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_string, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!r.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// One pending command call of the page: answered exactly once, on the main thread.
struct ReplyState {
  WindowHost::Impl* impl;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};
  ReplyState(WindowHost::Impl* i, WebKitScriptMessageReply* r, JSCContext* c)
      : impl(i), reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~ReplyState();
  void send(const Answer& a) const {
    std::string text = std::string("{\"ok\":") + (a.ok ? "true" : "false") +
                       ",\"value\":" + (a.json.empty() ? "null" : a.json) + "}";
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    note_first_answer();
  }
  void note_first_answer() const;
};

struct WindowHost::Impl {
  WindowHost* self = nullptr;
  WindowHostOptions opts;
  HostHooks hooks;
  InvokeHandler invoke;
  PluginEnv plugins;
  std::string key = random_key();
  std::thread::id main_thread;
  GMainLoop* loop = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  int exit_code = 0;
  bool restart_requested = false;
  bool quitting = false;
  // Set once the main loop has ended, so a worker waiting on a dialog stops waiting.
  std::atomic<bool> loop_done{false};
  // The shared state is built on a thread of its own while the window shows
  // and the page loads; the page's commands sent before it exists wait here
  // (main thread only) and go in order once it does.
  std::thread setup_thread;
  bool setup_done = false;
  std::vector<std::pair<catalogue::CommandRequest, std::function<void(Answer)>>> waiting;
  bool page_loaded = false;
  // The web view is built once, after the window's first frame (or a short wait).
  bool view_built = false;
  gulong frame_drawn_handler = 0;
  guint frame_wait_source = 0;
  static constexpr guint kFrameWaitMs = 300;
  // CORVANA_STARTUP_TRACE=1: one line on standard error when the page's first
  // command has been answered, for the start-up benchmark.
  bool trace_startup = false;
  // The same setting: lines for the page's first paint and the vault drawn.
  bool trace_paints = false;
  bool edge_cursor = false;
  // The files of the drag over the window, reported to the page as events.
  FileDragEvents drags{[this](const char* event, std::string payload) { self->emit(event, std::move(payload)); },
                       [this](std::function<void()> task) { post(std::move(task)); }};
  struct {
    bool down = false;
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
  } press;

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  void post(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(fn)}, free_task);
  }

  void quit(int code) {
    exit_code = code;
    quitting = true;
    if (loop) g_main_loop_quit(loop);
  }

  // --- commands ------------------------------------------------------------

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto state = std::make_shared<ReplyState>(impl, reply, jsc_value_get_context(value));
    auto answer = [state](Answer a) {
      if (state->answered.exchange(true)) return;
      if (state->impl->on_main())
        state->send(a);
      else
        state->impl->post([state, a = std::move(a)] { state->send(a); });
    };
    impl->handle_message(value, answer);
    return TRUE;
  }

  void handle_message(JSCValue* value, const std::function<void(Answer)>& answer) {
    char* text = jsc_value_to_json(value, 0);
    json msg = json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!msg.is_object() || !msg.contains("key") || !msg["key"].is_string() || msg["key"] != key ||
        !msg.contains("cmd") || !msg["cmd"].is_string()) {
      return answer(Answer::rejected("IPC call refused: invalid invoke key"));
    }
    // Only the application's own pages may call; a foreign page in the view never could.
    if (!web_view || scheme_of(webkit_web_view_get_uri(web_view)) != kAppScheme)
      return answer(Answer::rejected("IPC call refused: the page is not the application"));

    catalogue::CommandRequest request;
    request.name = msg["cmd"].get<std::string>();
    if (msg.contains("args") && msg["args"].is_string()) {
      json args = json::parse(msg["args"].get<std::string>(), nullptr, false);
      if (args.is_discarded())
        return answer(Answer::rejected("invalid args for command `" + request.name + "`: not JSON"));
      request.args = std::move(args);
    }
    if (request.name.starts_with(kPluginPrefix)) {
      return dispatch_plugin(plugins, kMainWindowLabel, request, answer);
    }
    if (!setup_done) {
      waiting.emplace_back(std::move(request), answer);
      return;
    }
    dispatch(std::move(request), answer);
  }

  void dispatch(catalogue::CommandRequest request, const std::function<void(Answer)>& answer) {
    const std::string not_found = "Command " + request.name + " not found";
    if (!invoke) return answer(Answer::rejected(not_found));
    bool taken = false;
    try {
      taken = invoke(std::move(request), answer);
    } catch (const std::exception& e) {
      return answer(Answer::rejected(std::string("command failed: ") + e.what()));
    }
    if (!taken) answer(Answer::rejected(not_found));
  }

  // --- window plug-in ------------------------------------------------------

  void window_command(std::string_view cmd, const json&, PluginReply reply) {
    if (!window) return reply(Answer::rejected("the main window is closed"));
    GtkWindow* w = GTK_WINDOW(window);
    if (cmd == "close")
      gtk_window_close(w);
    else if (cmd == "minimize")
      gtk_window_iconify(w);
    else if (cmd == "maximize")
      gtk_window_maximize(w);
    else if (cmd == "unmaximize")
      gtk_window_unmaximize(w);
    else if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
      if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
    } else if (cmd == "is_maximized")
      return reply(Answer::resolved(gtk_window_is_maximized(w) ? "true" : "false"));
    else if (cmd == "start_dragging") {
      // The page asks on its own mouse-down; the drag starts from that press.
      if (press.down) {
        gtk_window_begin_move_drag(w, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                                   static_cast<gint>(press.y_root), press.time);
        press.down = false;
      }
    } else if (cmd == "title")
      return reply(Answer::resolved(dump(json(gtk_window_get_title(w)))));
    else if (cmd == "is_focused")
      return reply(Answer::resolved(gtk_window_is_active(w) ? "true" : "false"));
    else if (cmd == "is_decorated")
      return reply(Answer::resolved(gtk_window_get_decorated(w) ? "true" : "false"));
    else if (cmd == "is_resizable")
      return reply(Answer::resolved(gtk_window_get_resizable(w) ? "true" : "false"));
    else if (cmd == "is_visible")
      return reply(Answer::resolved(gtk_widget_get_visible(window) ? "true" : "false"));
    else if (cmd == "scale_factor")
      return reply(Answer::resolved(std::to_string(gtk_widget_get_scale_factor(window))));
    else if (cmd == "inner_size" || cmd == "outer_size") {
      int width = 0, height = 0, scale = gtk_widget_get_scale_factor(window);
      gtk_window_get_size(w, &width, &height);
      return reply(Answer::resolved(dump(json{{"width", width * scale}, {"height", height * scale}})));
    } else {
      return reply(
          Answer::rejected("plugin:window|" + std::string(cmd) + " is not available on this platform"));
    }
    reply(Answer::resolved("null"));
  }

  // --- dialog plug-in --------------------------------------------------------

  GtkWindow* parent() const { return window ? GTK_WINDOW(window) : nullptr; }

  void file_dialog(GtkFileChooserAction action, const json& args,
                   std::function<void(std::optional<std::vector<std::string>>)> done) {
    show_file_dialog(parent(), action, args, std::move(done));
  }

  void dialog_command(std::string_view cmd, const json& args, PluginReply reply) {
    shell::dialog_command(parent(), cmd, args, std::move(reply));
  }

  // --- schemes ---------------------------------------------------------------

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    finish_scheme_request(request, serve_app_asset(path && *path ? path : "/"));
  }

  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* raw = webkit_uri_scheme_request_get_path(request);
    std::string decoded = percent_decode(raw ? raw : "");
    std::optional<std::string> range;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
    }
    ProtocolResponse r = serve_scoped_file(impl->opts.data_dir, decoded,
                                           range ? std::optional<std::string_view>(*range) : std::nullopt);
    finish_scheme_request(request, std::move(r));
  }

  // --- navigation ------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string scheme = scheme_of(uri);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (scheme == kAppScheme ||
         (uri && (std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0)))) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Everything else leaves the view: web and mail links go to the system's
    // handler, other schemes nowhere.
    webkit_policy_decision_ignore(decision);
    if (uri && opener_url_allowed(uri)) {
      if (auto err = impl->open_external(uri)) std::fprintf(stderr, "[shell] %s\n", err->c_str());
    }
    return TRUE;
  }

  std::optional<std::string> open_external(const std::string& url) {
    return opts.open_external ? opts.open_external(url) : launch_default(url);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->trace_paints && event == WEBKIT_LOAD_COMMITTED) trace("page committed");
    if (event != WEBKIT_LOAD_FINISHED || impl->page_loaded) return;
    impl->page_loaded = true;
    if (impl->opts.on_page_loaded) impl->opts.on_page_loaded();
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::fprintf(stderr, "[shell] the web process ended (%s); reloading\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                      : "ended");
    // The page that declared a sync is gone, and the sync with it: a page
    // that never comes back must not hold every close back.
    SYNC_IN_PROGRESS.store(false);
    // The new page tells the user why it was reloaded.
    std::string uri = opts_start_with_flag(impl->opts.start_url, kReloadedAfterCrashFlag);
    webkit_web_view_load_uri(view, uri.c_str());
  }

  // --- the running copy's socket: a second window brings this one forward ------

  GSocketService* show_service = nullptr;

  void listen_for_show_requests() {
    if (opts.instance_socket.empty()) return;
    const std::string path = opts.instance_socket.string();
    // A leftover of a copy that was killed: this process holds the lock, so no
    // other copy listens there.
    ::unlink(path.c_str());
    GSocketAddress* address = g_unix_socket_address_new(path.c_str());
    show_service = g_socket_service_new();
    GError* err = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(show_service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err)) {
      std::fprintf(stderr, "[shell] a second launch cannot bring this window forward: %s\n",
                   err ? err->message : "unknown error");
      g_clear_error(&err);
      g_clear_object(&show_service);
    } else {
      g_signal_connect(show_service, "incoming", G_CALLBACK(on_show_request), this);
      g_socket_service_start(show_service);
    }
    g_object_unref(address);
  }

  void stop_show_requests() {
    if (!show_service) return;
    g_socket_service_stop(show_service);
    g_socket_listener_close(G_SOCKET_LISTENER(show_service));
    g_clear_object(&show_service);
    ::unlink(opts.instance_socket.c_str());
  }

  // Any connection asks for the window; the answer says it was shown.
  static gboolean on_show_request(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->window) return TRUE;
    gtk_window_deiconify(GTK_WINDOW(impl->window));
    gtk_window_present(GTK_WINDOW(impl->window));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, kShowAnswer, std::strlen(kShowAnswer), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }

  // Start-up failed: the user reads why in a dialog before the program ends.
  void show_startup_failure(const std::string& text) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "%s", "Corvana cannot start");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Corvana");
    if (opts.on_startup_failure_dialog) opts.on_startup_failure_dialog(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  // --- frameless move and resize ---------------------------------------------

  std::optional<GdkWindowEdge> edge_at(double x, double y) const {
    if (!window || !web_view) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw || (gdk_window_get_state(gw) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)))
      return std::nullopt;
    return border_edge_at(gtk_widget_get_allocated_width(GTK_WIDGET(web_view)),
                          gtk_widget_get_allocated_height(GTK_WIDGET(web_view)), x, y);
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (ev->type == GDK_BUTTON_PRESS && ev->button == GDK_BUTTON_PRIMARY) {
      if (auto edge = impl->edge_at(ev->x, ev->y)) {
        gtk_window_begin_resize_drag(GTK_WINDOW(impl->window), *edge, static_cast<gint>(ev->button),
                                     static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root), ev->time);
        return TRUE;  // the page never sees a press that resizes
      }
    }
    impl->press = {true, ev->button, ev->x_root, ev->y_root, ev->time};
    return FALSE;
  }

  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<Impl*>(data)->press.down = false;
    return FALSE;
  }

  static gboolean on_motion(GtkWidget* widget, GdkEventMotion* ev, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    constexpr guint buttons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;
    auto edge = (ev->state & buttons) ? std::nullopt : impl->edge_at(ev->x, ev->y);
    GdkWindow* gw = gtk_widget_get_window(widget);
    if (edge) {
      GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(widget), edge_cursor_name(*edge));
      gdk_window_set_cursor(gw, c);
      if (c) g_object_unref(c);
      impl->edge_cursor = true;
      return TRUE;  // keep the page from setting its own cursor over the border
    }
    if (impl->edge_cursor) {
      gdk_window_set_cursor(gw, nullptr);
      impl->edge_cursor = false;
    }
    return FALSE;
  }

  // --- close and exit --------------------------------------------------------

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    return impl->close_allowed() ? FALSE : TRUE;
  }

  // The close hook; a close it holds back asks the user in the page, so the
  // window comes forward first (it may be minimized or behind others).
  bool close_allowed() {
    bool allow = !hooks.close_requested || hooks.close_requested(*self);
    if (!allow && window) gtk_window_present(GTK_WINDOW(window));
    return allow;
  }

  // --- SIGTERM and SIGINT --------------------------------------------------------
  // They end the window program as its close button does: through the close
  // guard, which during a sync shows the window with its question, then a
  // bounded wait for the sync to end; a second signal ends it at once. Either
  // way the main loop ends normally, so the database is closed (its log
  // checkpointed) and the socket and the instance lock are given up.

  guint signal_sources[2] = {0, 0};
  guint signal_wait_source = 0;
  int stop_signals = 0;
  std::chrono::steady_clock::time_point signal_deadline;

  void watch_stop_signals() {
    signal_sources[0] = g_unix_signal_add(SIGTERM, on_stop_signal, this);
    signal_sources[1] = g_unix_signal_add(SIGINT, on_stop_signal, this);
  }

  void unwatch_stop_signals() {
    for (guint& source : signal_sources) {
      if (source) g_source_remove(source);
      source = 0;
    }
    if (signal_wait_source) g_source_remove(signal_wait_source);
    signal_wait_source = 0;
  }

  static gboolean on_stop_signal(gpointer data) {
    static_cast<Impl*>(data)->stop_signal();
    return G_SOURCE_CONTINUE;
  }

  void stop_signal() {
    std::fprintf(stderr, "[shell] asked to stop by a signal\n");
    if (++stop_signals > 1 || !window || !setup_done) return quit(0);
    if (close_allowed()) return quit(0);
    signal_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.signal_wait_ms);
    if (!signal_wait_source) signal_wait_source = g_timeout_add(100, on_signal_wait, this);
  }

  static gboolean on_signal_wait(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (SYNC_IN_PROGRESS.load() && std::chrono::steady_clock::now() < impl->signal_deadline) return G_SOURCE_CONTINUE;
    impl->signal_wait_source = 0;
    impl->quit(0);
    return G_SOURCE_REMOVE;
  }

  // --- maximized or not: the page's title bar shows the matching control --------

  bool told_maximized = false;

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!(event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)) return FALSE;
    const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (maximized == impl->told_maximized) return FALSE;
    impl->told_maximized = maximized;
    impl->self->emit(kWindowStateEvent, maximized ? R"({"maximized":true})" : R"({"maximized":false})");
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->window = nullptr;
    impl->web_view = nullptr;
    if (impl->quitting) return;
    // The last window is gone: the loop is asked to exit without a code.
    bool allow = !impl->hooks.exit_requested || impl->hooks.exit_requested(*impl->self, std::nullopt);
    if (!allow) {
      // With no window left, nobody could ever confirm the exit: end anyway.
      std::fprintf(stderr, "[shell] exit held back with no window left; exiting\n");
    }
    impl->quit(0);
  }

  // --- automation (end-to-end tests) -------------------------------------------

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kWindowTitle);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
  }

  // The driver's browsing context is the application's one window; it gets no other.
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->web_view) std::fprintf(stderr, "[shell] automation asked for the window before it exists\n");
    return impl->web_view;
  }

  // The driver closes its browsing context when its session ends: the application ends with it.
  static void on_automation_close(WebKitWebView*, gpointer data) { static_cast<Impl*>(data)->quit(0); }

  // --- building ----------------------------------------------------------------

  fs::path profile_dir() const {
    return opts.webview_dir.empty() ? fs::path(opts.data_dir.string() + ".webview") : opts.webview_dir;
  }

  // --- the page's base colour, kept for the first frame of the next start ------
  // Until the page paints, the window shows the base colour of the theme the
  // page last used (the default dark one before any page has told it), so a
  // light theme never starts with a flash of dark.

  GdkRGBA background{9 / 255.0, 9 / 255.0, 11 / 255.0, 1.0};
  GtkCssProvider* background_css = nullptr;

  fs::path background_file() const { return profile_dir() / "window-background"; }

  void load_stored_background() {
    std::ifstream in(background_file());
    std::string text;
    if (!(in >> text)) return;
    GdkRGBA stored{};
    if (gdk_rgba_parse(&stored, text.c_str())) {
      stored.alpha = 1.0;
      background = stored;
    }
  }

  void paint_background() {
    if (window) {
      if (!background_css) {
        background_css = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(background_css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      }
      gchar* colour = gdk_rgba_to_string(&background);
      const std::string css = std::string("window { background-color: ") + colour + "; }";
      g_free(colour);
      gtk_css_provider_load_from_data(background_css, css.c_str(), -1, nullptr);
    }
    if (web_view) webkit_web_view_set_background_color(web_view, &background);
  }

  // The page's base colour now, as its own script tells it.
  static void on_page_background(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    static_cast<Impl*>(data)->set_background(text ? text : "");
    g_free(text);
  }

  bool set_background(const std::string& text) {
    GdkRGBA colour{};
    if (text.size() > 64 || !gdk_rgba_parse(&colour, text.c_str())) return false;
    colour.alpha = 1.0;
    const bool changed = !gdk_rgba_equal(&colour, &background);
    background = colour;
    paint_background();
    if (changed) {
      gchar* kept = gdk_rgba_to_string(&background);
      std::error_code ec;
      fs::create_directories(profile_dir(), ec);
      const fs::path target = background_file();
      const fs::path temp = fs::path(target.string() + ".tmp");
      {
        std::ofstream out(temp, std::ios::trunc);
        out << kept << "\n";
      }
      g_free(kept);
      fs::rename(temp, target, ec);
      if (ec) fs::remove(temp, ec);
    }
    return true;
  }

  void create_context() {
    fs::path dir = profile_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Caches belong in the cache directory, where "Clear cache" empties them;
    // the profile (local storage) stays beside the data.
    fs::path cache = opts.cache_dir.empty() ? dir / "cache" : opts.cache_dir;
    fs::create_directories(cache, ec);
    if (cache != dir / "cache" && fs::is_directory(dir / "cache", ec)) {
      // Earlier builds cached inside the profile; nothing reads that copy any more.
      std::thread([old = dir / "cache"] {
        std::error_code ignored;
        fs::remove_all(old, ignored);
      }).detach();
    }
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", (dir / "data").c_str(), "base-cache-directory",
                                        cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (opts.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kAppScheme, kAssetScheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_scheme, this, nullptr);

    content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kScriptMessageHandler,
                                                                           nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kScriptMessageHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
    // The key is handed only to the application's own pages.
    static const char* const allow[] = {"corvana://*/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    {
      std::string told = std::string("script-message-received::") + kPageBackgroundHandler;
      g_signal_connect(content, told.c_str(), G_CALLBACK(on_page_background), this);
      webkit_user_content_manager_register_script_message_handler(content, kPageBackgroundHandler);
      WebKitUserScript* background_script =
          webkit_user_script_new(kPageBackgroundScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, background_script);
      webkit_user_script_unref(background_script);
    }
    if (trace_paints) {
      std::string traced = std::string("script-message-received::") + kStartupTraceHandler;
      g_signal_connect(content, traced.c_str(), G_CALLBACK(on_startup_trace), nullptr);
      webkit_user_content_manager_register_script_message_handler(content, kStartupTraceHandler);
      WebKitUserScript* trace =
          webkit_user_script_new(kStartupTraceScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, trace);
      webkit_user_script_unref(trace);
    }
  }

  static void trace(const char* what) {
    std::fprintf(stderr, "[startup] %s\n", what);
    std::fflush(stderr);
  }

  static void on_startup_trace(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* what = jsc_value_to_string(value);
    trace(what);
    g_free(what);
  }

  // The opening size and the minimum, both within the monitor's work area: a
  // window larger than the screen would hide its own edges and title bar.
  void apply_size(GtkWindow* w) {
    WindowSize size = opts.size, min = opts.min_size;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      if (area.width > 0 && area.height > 0) {
        size.width = std::min(size.width, area.width);
        size.height = std::min(size.height, area.height);
        min.width = std::min(min.width, area.width);
        min.height = std::min(min.height, area.height);
      }
    }
    size.width = std::max(size.width, min.width);
    size.height = std::max(size.height, min.height);
    gtk_window_set_default_size(w, size.width, size.height);
    if (min.width > 0 || min.height > 0) {
      GdkGeometry hints{};
      hints.min_width = min.width;
      hints.min_height = min.height;
      gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
  }

  // The window alone, painted in the base colour of the page's last theme, so
  // that something shows at once (and in the right colour): building the web view initialises the
  // graphics layer and starts the page's processes, which takes a good part
  // of a second on a slow machine.
  void create_frame() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, kWindowTitle);
    apply_size(w);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_resizable(w, TRUE);
    const int n = opts.icon_size;
    if (n > 0 && opts.icon_rgba.size() == static_cast<size_t>(4 * n * n)) {
      GdkPixbuf* view = gdk_pixbuf_new_from_data(opts.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, n, n,
                                                 4 * n, nullptr, nullptr);
      GdkPixbuf* icon = gdk_pixbuf_copy(view);  // owns its pixels
      gtk_window_set_icon(w, icon);
      g_object_unref(icon);
      g_object_unref(view);
    }

    load_stored_background();
    paint_background();
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
    frame_drawn_handler = g_signal_connect(window, "draw", G_CALLBACK(on_frame_drawn), this);
    // A window that is never drawn (placed out of sight) still gets its page.
    frame_wait_source = g_timeout_add(kFrameWaitMs, on_frame_wait_over, this);
    gtk_widget_show(window);
    gtk_window_present(w);
  }

  // The web view goes in once the frame has been drawn: at a priority below
  // the toolkit's drawing, so the frame reaches the screen first.
  static gboolean on_frame_drawn(GtkWidget* widget, cairo_t*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    g_signal_handler_disconnect(widget, impl->frame_drawn_handler);
    impl->frame_drawn_handler = 0;
    if (impl->trace_paints) trace("window painted");
    g_idle_add_full(G_PRIORITY_LOW, on_build_view, impl, nullptr);
    return FALSE;
  }
  static gboolean on_frame_wait_over(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->frame_wait_source = 0;
    impl->build_view();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_build_view(gpointer data) {
    static_cast<Impl*>(data)->build_view();
    return G_SOURCE_REMOVE;
  }

  void build_view() {
    if (frame_wait_source) g_source_remove(frame_wait_source);
    frame_wait_source = 0;
    if (view_built || quitting || !window) return;
    view_built = true;
    create_context();
    create_view();
    if (trace_paints) trace("page loading");
  }

  void create_view() {
    web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            opts.automation ? TRUE : FALSE, nullptr));
    // Until the page's own first paint: the base colour of the page's last
    // theme rather than white.
    webkit_web_view_set_background_color(web_view, &background);
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    const char* devtools = g_getenv("CORVANA_DEVTOOLS");
    webkit_settings_set_enable_developer_extras(settings, devtools && std::strcmp(devtools, "1") == 0);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));

    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    if (opts.automation) g_signal_connect(web_view, "close", G_CALLBACK(on_automation_close), this);
    gtk_widget_add_events(GTK_WIDGET(web_view),
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    g_signal_connect(web_view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(web_view, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(web_view, "motion-notify-event", G_CALLBACK(on_motion), this);
    drags.observe(GTK_WIDGET(web_view));

    webkit_web_view_load_uri(web_view, opts.start_url.c_str());
    gtk_widget_show(GTK_WIDGET(web_view));
    gtk_widget_grab_focus(GTK_WIDGET(web_view));
  }

  // The ready step: the window first, then the shared state (database
  // opened, migrated, repaired) is built on a thread of its own while the web
  // view is made and the page loads; the page's commands wait for it in
  // `waiting`.
  void ready() {
    create_frame();
    if (trace_paints) trace("window shown");
    if (!hooks.setup) {
      setup_done = true;
      listen_for_show_requests();
      return;
    }
    setup_thread = std::thread([this] {
      auto handler = std::make_shared<Result<InvokeHandler>>(hooks.setup(*self));
      if (trace_paints) trace("state ready");
      post([this, handler] { setup_finished(std::move(*handler)); });
    });
  }

  void setup_finished(Result<InvokeHandler> handler) {
    if (!handler) {
      const std::string text = setup_failure_text(handler.error());
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
      // The window was shown while the state was built; what follows is the
      // running copy coming forward, or a dialog, never a page without a back end.
      if (window) gtk_widget_hide(window);
      // Nor is a page loaded into the hidden window while the dialog is up.
      view_built = true;
      const AppError& e = handler.error();
      if (e.kind() == AppError::Kind::Startup && e.source() && e.source()->code == AppError::kStartupHandedOver) {
        quit(0);
        return;
      }
      show_startup_failure(text);
      quit(101);
      return;
    }
    if (quitting) return;  // the application ends; what waits is answered as ended
    invoke = std::move(*handler);
    setup_done = true;
    listen_for_show_requests();
    auto queued = std::move(waiting);
    waiting.clear();
    for (auto& [request, answer] : queued) dispatch(std::move(request), answer);
  }
};

void ReplyState::note_first_answer() const {
  if (!impl->trace_startup) return;
  impl->trace_startup = false;
  std::fputs("[startup] first command answered\n", stderr);
  std::fflush(stderr);
}

ReplyState::~ReplyState() {
  WebKitScriptMessageReply* r = reply;
  JSCContext* c = context;
  bool done = answered.load();
  auto finish = [r, c, done] {
    if (!done) {
      JSCValue* v =
          jsc_value_new_string(c, "{\"ok\":false,\"value\":\"the command ended without an answer\"}");
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
    }
    webkit_script_message_reply_unref(r);
    g_object_unref(c);
  };
  if (impl->on_main())
    finish();
  else
    impl->post(finish);
}

WindowHost::WindowHost(WindowHostOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->opts = std::move(options);
  impl_->main_thread = std::this_thread::get_id();
  const char* trace = std::getenv("CORVANA_STARTUP_TRACE");
  impl_->trace_startup = trace && std::strcmp(trace, "1") == 0;
  impl_->trace_paints = impl_->trace_startup;
  impl_->plugins.data_dir = impl_->opts.data_dir;
  Impl* impl = impl_.get();
  impl_->plugins.window = [impl](std::string_view cmd, const json& args, PluginReply reply) {
    impl->window_command(cmd, args, std::move(reply));
  };
  impl_->plugins.dialog = [impl](std::string_view cmd, const json& args, PluginReply reply) {
    impl->dialog_command(cmd, args, std::move(reply));
  };
  impl_->plugins.launch_url = [impl](const std::string& url) { return impl->open_external(url); };
}

WindowHost::~WindowHost() = default;

fs::path WindowHost::data_dir() const { return impl_->opts.data_dir; }
fs::path WindowHost::cache_dir() const { return impl_->opts.cache_dir; }

void WindowHost::post_main(std::function<void()> task) { impl_->post(std::move(task)); }

void WindowHost::emit(std::string_view event, std::string payload_json) {
  Impl* impl = impl_.get();
  auto deliver = [impl, event = std::string(event), payload = std::move(payload_json)] {
    if (!impl->web_view) return;
    // Both go in as string literals: the payload is parsed in the page, so no
    // text of it can run as script.
    std::string script = "window.__CORVANA_IPC__ && window.__CORVANA_IPC__.__dispatch(" + dump(json(event)) +
                         ", " + dump(json(payload.empty() ? std::string("null") : payload)) + ");";
    webkit_web_view_evaluate_javascript(impl->web_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  };
  if (impl->on_main())
    deliver();
  else
    impl->post(std::move(deliver));
}

void WindowHost::exit(int code) {
  Impl* impl = impl_.get();
  impl->post([impl, code] { impl->quit(code); });
}

void WindowHost::restart() {
  Impl* impl = impl_.get();
  impl->post([impl] {
    impl->restart_requested = true;
    impl->quit(0);
  });
}

void WindowHost::request_close() {
  if (impl_->window) gtk_window_close(GTK_WINDOW(impl_->window));
}

void* WindowHost::native_window() const { return impl_->window; }
void* WindowHost::native_web_view() const { return impl_->web_view; }

void WindowHost::choose_save_path(SaveDialogRequest request,
                                  std::function<void(std::optional<std::string>)> done) {
  Impl* impl = impl_.get();
  impl->post([impl, request = std::move(request), done = std::move(done)] {
    json args = json::object();
    if (!request.title.empty()) args["title"] = request.title;
    if (!request.default_path.empty()) args["defaultPath"] = request.default_path;
    json filters = json::array();
    for (const auto& [name, exts] : request.filters)
      filters.push_back(json{{"name", name}, {"extensions", exts}});
    args["filters"] = filters;
    impl->file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, args,
                      [done](std::optional<std::vector<std::string>> paths) {
                        if (!paths || paths->empty()) return done(std::nullopt);
                        done(paths->front());
                      });
  });
}

Result<std::optional<std::filesystem::path>> WindowHost::choose_save_path(const SaveDialogRequest& request) {
  using Chosen = std::optional<std::filesystem::path>;
  Impl* impl = impl_.get();
  if (impl->on_main())
    return unexpected(AppError::invalid_path("the save dialog cannot be awaited on the main thread"));
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::vector<std::string>> paths;
  };
  auto wait = std::make_shared<Wait>();
  json args = json::object();
  if (!request.title.empty()) args["title"] = request.title;
  if (!request.default_path.empty()) args["defaultPath"] = request.default_path;
  json filters = json::array();
  for (const auto& [name, exts] : request.filters)
    filters.push_back(json{{"name", name}, {"extensions", exts}});
  args["filters"] = filters;
  impl->post([impl, wait, args] {
    impl->file_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, args,
                      [wait](std::optional<std::vector<std::string>> paths) {
                        std::lock_guard lock(wait->m);
                        wait->paths = std::move(paths);
                        wait->done = true;
                        wait->cv.notify_all();
                      });
  });
  std::unique_lock lock(wait->m);
  // A dialog still open when the application ends never answers: give up then.
  while (!wait->done && !impl->loop_done.load()) wait->cv.wait_for(lock, std::chrono::milliseconds(200));
  if (!wait->done || !wait->paths) return Chosen();
  // Accepted, yet GTK has no local file name for it (a remote location).
  if (wait->paths->empty())
    return unexpected(AppError::invalid_path("the chosen location is not a file on this computer"));
  return Chosen(std::filesystem::path(wait->paths->front()));
}

std::optional<std::string> WindowHost::webview_version() const {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

int WindowHost::run(HostHooks hooks) {
  Impl* impl = impl_.get();
  impl->main_thread = std::this_thread::get_id();
  impl->hooks = std::move(hooks);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "[shell] cannot open a display\n");
    return 1;
  }
  impl->loop = g_main_loop_new(nullptr, FALSE);
  impl->watch_stop_signals();
  impl->post([impl] { impl->ready(); });
  g_main_loop_run(impl->loop);
  impl->unwatch_stop_signals();
  impl->loop_done = true;
  if (impl->frame_wait_source) g_source_remove(impl->frame_wait_source);
  impl->frame_wait_source = 0;
  // The state the setup thread builds belongs to the caller, who tears it down next.
  if (impl->setup_thread.joinable()) impl->setup_thread.join();
  impl->waiting.clear();  // never dispatched: each is answered as ended
  impl->stop_show_requests();

  if (impl->window) {
    impl->quitting = true;
    gtk_widget_destroy(impl->window);
  }
  // Let the destruction settle before the process goes on or is replaced.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(impl->loop);
  impl->loop = nullptr;

  if (impl->restart_requested) {
    std::vector<std::string> args = own_argv();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "[shell] restart failed: %s\n", std::strerror(errno));
    return 1;
  }
  return impl->exit_code;
}

}  // namespace corvana::shell
