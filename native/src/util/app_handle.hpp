#pragma once
// What a command body may ask of the application shell: its directories,
// events to the front end, ending or restarting the process, and a native save
// dialog. The window host and the serve host implement it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/app_error.hpp"

namespace corvana {

class Runtime;  // the asynchronous runtime (state/runtime.hpp)

// Options of a native save dialog opened by the back end itself.
struct SaveDialogRequest {
  std::string title;
  std::string default_path;                                               // a file name or a full path
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual std::filesystem::path data_dir() const = 0;
  virtual std::filesystem::path cache_dir() const = 0;
  // Sends an event to every listener of every window; `payload_json` is JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Ends the event loop and the process with `code`; never held back by a running sync.
  virtual void exit(int code) = 0;
  // Starts a fresh instance of the application and ends this one.
  virtual void restart() = 0;

  // Asks the user where to save a file and waits for the answer: the chosen
  // path, nothing when cancelled, InvalidPath when the answer is no local path.
  // Blocks until the user decides, so only worker threads may call it. A shell
  // without any way to choose treats every request as cancelled.
  virtual Result<std::optional<std::filesystem::path>> choose_save_path(const SaveDialogRequest&) {
    return std::optional<std::filesystem::path>();
  }
  // The web view engine's version, when the shell has one and can tell it.
  virtual std::optional<std::string> webview_version() const { return std::nullopt; }

  // The runtime whose blocking pool takes the long file work of commands that
  // get only this handle; null until start-up attaches it (work then runs in place).
  Runtime* runtime() const { return runtime_; }
  void attach_runtime(Runtime* runtime) { runtime_ = runtime; }

 private:
  Runtime* runtime_ = nullptr;
};

}  // namespace corvana
