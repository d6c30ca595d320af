// The window program: the application in a GTK window with a WebKit web view.
// `corvana` execs it when a display is named; where none can be opened it
// hands over to `corvana --serve`.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/instance_lock.hpp"
#include "app/run.hpp"
#include "util/app_paths.hpp"
#include "app/hosts.hpp"
#include "shell/window/window_host.hpp"

namespace {

std::unique_ptr<corvana::shell::Host> make_window_host(const corvana::shell::ApplicationContext& context,
                                                       const corvana::AppPaths& paths, bool automation) {
  if (!corvana::shell::display_named() || !gtk_init_check(nullptr, nullptr)) return nullptr;
  corvana::shell::WindowHostOptions o;
  o.data_dir = paths.data_dir;
  o.cache_dir = paths.cache_dir;
  o.icon_rgba.assign(context.icon_rgba.begin(), context.icon_rgba.end());
  o.icon_size = 32;
  o.automation = automation;
  o.instance_socket = corvana::instance_socket_path(paths.data_dir);
  if (!context.windows.empty()) {
    const auto& w = context.windows.front();
    o.size = {w.width, w.height};
    o.min_size = {w.min_width, w.min_height};
  }
  return std::make_unique<corvana::shell::WindowHost>(std::move(o));
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is written: the library and all beside it are the user's alone.
  corvana::keep_new_files_private();
  corvana::RunOptions options = corvana::parse_run_options(argc, argv);
  if (!options.serve && !(corvana::shell::display_named() && gtk_init_check(nullptr, nullptr))) {
    // No display after all: the lean browser host takes over.
    std::vector<std::string> args(argv + 1, argv + argc);
    args.push_back("--serve");
    corvana::shell::exec_beside(corvana::shell::kServeProgramName, args);
    options.serve = true;
  }
  corvana::shell::WindowHostFactory make_window;
  if (!options.serve) {
    make_window = [automation = options.automation](const corvana::shell::ApplicationContext& context,
                                                    const corvana::AppPaths& paths) {
      return make_window_host(context, paths, automation);
    };
  }
  return corvana::run(options, make_window);
}
