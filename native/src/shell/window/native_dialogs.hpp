#pragma once
// The system's own dialogs for the window host: file choosers (the dialog
// plug-in's open and save, and the back end's save dialog) and message boxes.
#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins.hpp"

namespace corvana::shell {

using nlohmann::json;

// The title of a file chooser whose caller gave none.
const char* file_dialog_default_title(GtkFileChooserAction action);

// Shows a file chooser over `parent` (title, defaultPath, filters, multiple
// from `args`) and calls `done` with the chosen paths, nothing when cancelled.
void show_file_dialog(GtkWindow* parent, GtkFileChooserAction action, const json& args,
                      std::function<void(std::optional<std::vector<std::string>>)> done);

// plugin:dialog|open, |save and |message over `parent`; the answer goes to `reply`.
void dialog_command(GtkWindow* parent, std::string_view cmd, const json& args, PluginReply reply);

}  // namespace corvana::shell
