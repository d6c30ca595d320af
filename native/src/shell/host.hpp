#pragma once
// What both hosts (the GTK window host and the loopback serve host) share: the
// application handle they implement, and what start-up hands them.
#include <functional>
#include <optional>
#include <string>

#include "catalogue/command_spec.hpp"
#include "util/app_handle.hpp"
#include "util/app_error.hpp"

namespace corvana::shell {

struct ApplicationContext;

// The invoke handler: false when the name is not a command (the host then
// rejects the call with "Command NAME not found"); true when `reply` will be
// called exactly once (possibly from a worker thread; the host delivers the
// answer on its main loop).
using InvokeHandler =
    std::function<bool(catalogue::CommandRequest, std::function<void(catalogue::Answer)> reply)>;

struct HostHooks {
  // Runs once when the loop is ready and builds the shared state and the invoke
  // handler: the serve host runs it on the main thread before it listens; the
  // window host on a thread of its own while the window opens and the page
  // loads, holding the page's commands until it is done. It touches no toolkit.
  // An error is fatal: "Failed to setup app: " and the error's text.
  std::function<Result<InvokeHandler>(AppHandle&)> setup;
  // A window asked to close / the loop asked to exit: false holds it back.
  std::function<bool(AppHandle&)> close_requested;
  std::function<bool(AppHandle&, std::optional<int> exit_code)> exit_requested;
};

// A second window launch connects to the running window's local socket and
// sends kShowRequest; the window comes forward and answers kShowAnswer.
inline constexpr const char* kShowRequest = "show\n";
inline constexpr const char* kShowAnswer = "shown\n";

// What a host tells the user when the setup hook fails: a Startup error's
// text as it stands (written for the user), any other with the generic lead.
inline std::string setup_failure_text(const AppError& error) {
  if (error.kind() == AppError::Kind::Startup) return error.message();
  return "Failed to setup app: " + error.display();
}

class Host : public AppHandle {
 public:
  // Runs the event loop on the calling (main) thread until the application
  // exits; gives the exit code.
  virtual int run(HostHooks hooks) = 0;
  // Runs `task` on the main loop (from any thread).
  virtual void post_main(std::function<void()> task) = 0;
};

}  // namespace corvana::shell
