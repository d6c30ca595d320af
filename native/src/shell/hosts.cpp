/*
 * Tells whether a display is named, replaces the process with the window program, and builds the
 * serve host from the paths and port given.
 */
#include "shell/hosts.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "shell/serve_host.hpp"

namespace corvana::shell {

namespace fs = std::filesystem;

bool display_named() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset.
    if (value && *value) return true;
  }
  return false;
}

void exec_window_program(char** argv) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "[shell] cannot find the window program: %s\n", ec.message().c_str());
    return;
  }
  std::string program = (self.parent_path() / kWindowProgramName).string();
  // A successful execv discards unwritten stdio buffers, so they are flushed first.
  std::fflush(nullptr);
  ::execv(program.c_str(), argv);
  // Reached only when execv failed, since success never returns.
  std::fprintf(stderr, "[shell] cannot start %s (%s); serving to a browser instead\n", program.c_str(),
               std::strerror(errno));
}

std::unique_ptr<Host> make_serve_host(const ApplicationContext&, const AppPaths& paths,
                                      std::optional<uint16_t> port) {
  ServeOptions o;
  o.data_dir = paths.data_dir;
  o.cache_dir = paths.cache_dir;
  // Without a given port, 0 is passed on.
  o.port = port.value_or(0);
  return std::make_unique<ServeHost>(std::move(o));
}

}  // namespace corvana::shell
