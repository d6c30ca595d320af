#pragma once
// Choosing and making the host the application runs in.
#include <cstdint>
#include <memory>
#include <optional>

#include "lib/app_paths.hpp"
#include "shell/app_context.hpp"
#include "shell/host.hpp"

namespace corvana::shell {

// True when a graphical display can be opened (Wayland or X11).
bool display_available();

std::unique_ptr<Host> make_window_host(const ApplicationContext& context, const AppPaths& paths);
std::unique_ptr<Host> make_serve_host(const ApplicationContext& context, const AppPaths& paths,
                                      std::optional<uint16_t> port);

}  // namespace corvana::shell
