#pragma once
// The desktop host: one GTK window with a WebKit web view that shows the
// embedded front end. Commands arrive through a script message handler, events
// leave by evaluating a dispatch call in the page. Only this file and its
// source know GTK; callers see the Host interface.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/host.hpp"

namespace corvana::shell {

// The page's origin; stored files come from the asset scheme of app_protocol.hpp.
inline constexpr const char* kAppScheme = "corvana";
inline constexpr const char* kAppStartUrl = "corvana://localhost/index.html";
inline constexpr const char* kWindowTitle = "corvana";
inline constexpr const char* kScriptMessageHandler = "corvana";

// Files dragged over the window, as events to the page. enter and drop carry
// {"paths": [...], "position": {"x", "y"}}; over and leave only the position
// (logical pixels in the page). A drag that ends outside gives enter, then leave.
inline constexpr const char* kDragEnterEvent = "drag-enter";
inline constexpr const char* kDragOverEvent = "drag-over";
inline constexpr const char* kDragDropEvent = "drag-drop";
inline constexpr const char* kDragLeaveEvent = "drag-leave";
// Told to the page whenever the window is maximized or restored, with
// {"maximized": bool}, so that its own title-bar button shows what it does.
inline constexpr const char* kWindowStateEvent = "window-state";

// The query flag of the start page loaded after the web process crashed: the
// page tells the user its view was reloaded.
inline constexpr const char* kReloadedAfterCrashFlag = "reloadedAfterCrash";

struct WindowSize {
  int width = 0, height = 0;
};

struct WindowHostOptions {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  // The web view's own profile (local storage, databases). Empty: beside the
  // data directory, "<data_dir>.webview" (outside both the data and cache
  // directories). Its caches go into `cache_dir`, where clearing finds them.
  std::filesystem::path webview_dir;
  // The size the window opens at and its minimum, in logical pixels; both are
  // kept within the monitor's work area.
  WindowSize size{1280, 800};
  WindowSize min_size{800, 600};
  // Hands a URL to the system's handler. Empty: the desktop's default handler
  // for the URL, started without a shell. Tests replace it.
  std::function<std::optional<std::string>(const std::string& url)> open_external;
  // The first page; tests may point it elsewhere on the app scheme.
  std::string start_url = kAppStartUrl;
  // The window icon: square, RGBA rows from the top (4 * size * size bytes);
  // empty for none.
  std::vector<unsigned char> icon_rgba;
  int icon_size = 32;
  // After SIGTERM or SIGINT during a sync: how long the window waits for the
  // sync to end (the close guard's dialog up meanwhile) before it ends anyway.
  int signal_wait_ms = 15'000;
  // Lets WebKit's WebDriver drive the window: automation sessions are
  // accepted and get this window's web view. For end-to-end tests only; off,
  // the web context refuses every automation request.
  bool automation = false;
  // Called on the main thread once the first page has finished loading.
  std::function<void()> on_page_loaded;
  // The local socket this window listens on while it runs, so that a second
  // launch brings it forward (app/instance_lock.hpp); empty for none.
  std::filesystem::path instance_socket;
  // Tests: called with the GtkDialog* of a start-up failure before it runs.
  std::function<void(void*)> on_startup_failure_dialog;
};

using corvana::SaveDialogRequest;  // the options of a native save dialog

class WindowHost final : public Host {
 public:
  explicit WindowHost(WindowHostOptions options);
  ~WindowHost() override;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // AppHandle
  std::filesystem::path data_dir() const override;
  std::filesystem::path cache_dir() const override;
  void emit(std::string_view event, std::string payload_json) override;
  void exit(int code) override;
  void restart() override;
  // Opens the native save dialog and waits for it (worker threads only); a
  // choice on a non-local location is InvalidPath, a closed loop a cancel.
  Result<std::optional<std::filesystem::path>> choose_save_path(const SaveDialogRequest& request) override;
  // WebKitGTK's version, "MAJOR.MINOR.MICRO".
  std::optional<std::string> webview_version() const override;

  // Host: gtk_init, schemes, setup hook, the main window, then the loop. Gives
  // the exit code (1 without a display; 101 when setup fails, after a dialog
  // with the failure's text; 0 when another running copy was brought forward). After a
  // restart request it replaces the process with a fresh instance.
  int run(HostHooks hooks) override;
  void post_main(std::function<void()> task) override;

  // Opens the native save dialog from any thread; `done` gets the chosen path
  // or nothing (cancelled, or no window), on the main thread.
  void choose_save_path(SaveDialogRequest request, std::function<void(std::optional<std::string>)> done);

  // For tests and diagnostics, main thread only: the GtkWindow* and
  // WebKitWebView* (as void*, so this header needs no GTK); null before the
  // window exists.
  void* native_window() const;
  void* native_web_view() const;
  // Asks the window to close exactly as the window manager's close button would.
  void request_close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvana::shell
