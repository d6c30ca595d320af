#pragma once
// The process entry: builds the application context on its own 8 MiB thread,
// picks the host (the window, or the loopback serve host where there is no
// display or --serve is given), runs the setup step when the loop is ready and
// the event loop for the rest of the process.
#include <cstdint>
#include <optional>

#include "app/hosts.hpp"

namespace corvana {

struct RunOptions {
  bool serve = false;                 // --serve: the loopback serve host instead of the window
  std::optional<uint16_t> port;       // --port N (serve host; default: a random free port)
  // --automation: the window may be driven by WebKit's WebDriver (end-to-end
  // tests). Without it the window refuses every automation session.
  bool automation = false;
};

// Parses argv; prints usage and exits 2 on an unknown argument.
RunOptions parse_run_options(int argc, char** argv);

// Runs the application; gives the process exit code. `make_window` makes the
// window host (the window program passes it); without one, or when it makes
// none (no display), the loopback serve host runs.
int run(const RunOptions& options, const shell::WindowHostFactory& make_window);

}  // namespace corvana
