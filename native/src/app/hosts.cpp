/*
 * Looks for a display in the environment, swaps the process for a sibling program, or builds the
 * host that serves a browser from the application's paths.
 */
#include "app/hosts.hpp"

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
    // A variable that is set but empty counts as absent.
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

void exec_beside(const char* name, const std::vector<std::string>& args) {
  std::error_code ec;
  // The link gives the running binary's own path, whatever the working directory or PATH.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "[shell] cannot find %s: %s\n", name, ec.message().c_str());
    return;
  }
  std::string program = (self.parent_path() / name).string();
  // The array borrows its strings from program and args, which both live past the execv call.
  std::vector<char*> argv{program.data()};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A successful execv discards unflushed stdio buffers, so pending output is written first.
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  std::fprintf(stderr, "[shell] cannot start %s (%s); serving to a browser instead\n", program.c_str(),
               std::strerror(errno));
}

std::unique_ptr<Host> make_serve_host(const ApplicationContext&, const AppPaths& paths,
                                      std::optional<uint16_t> port) {
  ServeOptions o;
  o.data_dir = paths.data_dir;
  o.cache_dir = paths.cache_dir;
  o.port = port.value_or(0);
  return std::make_unique<ServeHost>(std::move(o));
}

}  // namespace corvana::shell
