#include "shell/hosts.hpp"

#include <cstdlib>

#include "shell/serve_host.hpp"
#ifdef CORVANA_HAVE_WINDOW
#include <gtk/gtk.h>

#include "shell/window_host.hpp"
#endif

namespace corvana::shell {

bool display_available() {
#ifdef CORVANA_HAVE_WINDOW
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  if ((!wayland || !*wayland) && (!x11 || !*x11)) return false;
  return gtk_init_check(nullptr, nullptr);
#else
  return false;
#endif
}

std::unique_ptr<Host> make_window_host(const ApplicationContext& context, const AppPaths& paths) {
#ifdef CORVANA_HAVE_WINDOW
  WindowHostOptions o;
  o.data_dir = paths.data_dir;
  o.cache_dir = paths.cache_dir;
  o.icon_rgba.assign(context.icon_rgba.begin(), context.icon_rgba.end());
  o.icon_size = 32;
  return std::make_unique<WindowHost>(std::move(o));
#else
  return make_serve_host(context, paths, std::nullopt);
#endif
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
