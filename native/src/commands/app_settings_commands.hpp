#pragma once
#include <optional>
#include <string>

#include "state/app_state.hpp"

namespace corvana::commands {

Result<std::optional<std::string>> get_app_setting(AppState& state, std::string key);
Result<void> set_app_setting(AppState& state, std::string key, std::string value);
Result<void> delete_app_setting(AppState& state, std::string key);

}  // namespace corvana::commands
