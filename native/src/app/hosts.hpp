#pragma once
// Choosing and making the host the application runs in. The window host is a
// program of its own (corvana-window beside this one): a process that serves
// the browser never maps the toolkit, the web view or their libraries.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/app_paths.hpp"
#include "shell/app_context.hpp"
#include "shell/host.hpp"

namespace corvana::shell {

// The two programs, found beside each other.
inline constexpr const char* kServeProgramName = "corvana";
inline constexpr const char* kWindowProgramName = "corvana-window";

// True when the environment names a graphical display (Wayland or X11).
// Whether it can really be opened is only known to the window program.
bool display_named();

// Replaces this process with the program `name` beside the running one, given
// `args` after its own name. Returns only when that program cannot be started
// (built without the toolkit, removed), after one line on standard error; the
// caller then serves to a browser itself.
void exec_beside(const char* name, const std::vector<std::string>& args);

// Makes the window host; nothing when no display can be opened.
using WindowHostFactory =
    std::function<std::unique_ptr<Host>(const ApplicationContext& context, const AppPaths& paths)>;

std::unique_ptr<Host> make_serve_host(const ApplicationContext& context, const AppPaths& paths,
                                      std::optional<uint16_t> port);

}  // namespace corvana::shell
