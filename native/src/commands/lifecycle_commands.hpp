#pragma once
// Commands about the application's own life: the sync flag, the front end's
// log lines, quitting and the full local reset.
#include <optional>
#include <vector>
#include <string>

#include "catalogue/command_spec.hpp"
#include "util/app_handle.hpp"
#include "util/app_error.hpp"

namespace corvana::commands {

void set_sync_in_progress(bool active);
void dev_log(std::string line);
void quit_app(AppHandle& app);
// The plain-words notice of a damaged library file, when it was found damaged.
std::optional<std::string> get_database_damage();
// Leaves the reset marker and restarts; the next start removes the data.
Result<void> reset_local_data(AppHandle& app);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> lifecycle_bodies();

}  // namespace corvana::commands
