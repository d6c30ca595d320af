#pragma once
// Choosing and making the host the application runs in. The window host is a
// program of its own (corvana-window beside this one): a process that serves
// the browser never maps the toolkit, the web view or their libraries.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "lib/app_paths.hpp"
#include "shell/app_context.hpp"
#include "shell/host.hpp"

namespace corvana::shell {

// The window program's file name, looked up beside the running program.
inline constexpr const char* kWindowProgramName = "corvana-window";

// True when the environment names a graphical display (Wayland or X11).
// Whether it can really be opened is only known to the window program.
bool display_named();

// Replaces this process with the window program, same arguments. Returns only
// when that program cannot be started (built without the toolkit, removed),
// after one line on standard error; the caller then serves to a browser.
void exec_window_program(char** argv);

// Makes the window host; nothing when no display can be opened.
using WindowHostFactory =
    std::function<std::unique_ptr<Host>(const ApplicationContext& context, const AppPaths& paths)>;

std::unique_ptr<Host> make_serve_host(const ApplicationContext& context, const AppPaths& paths,
                                      std::optional<uint16_t> port);

}  // namespace corvana::shell
