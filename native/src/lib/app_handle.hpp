#pragma once
// What a command body may ask of the application shell: its directories,
// events to the front end, and ending or restarting the process. The window
// host and the serve host implement it.
#include <filesystem>
#include <string>
#include <string_view>

namespace corvana {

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
};

}  // namespace corvana
