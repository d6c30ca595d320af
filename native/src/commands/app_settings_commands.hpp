#pragma once
#include <optional>
#include <vector>
#include <string>

#include "catalogue/command_spec.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

Result<std::optional<std::string>> get_app_setting(AppState& state, std::string key);
Result<void> set_app_setting(AppState& state, std::string key, std::string value);
Result<void> delete_app_setting(AppState& state, std::string key);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> app_settings_bodies();

}  // namespace corvana::commands
