#pragma once
// Where the application keeps its data and cache on this machine.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/app_error.hpp"

namespace corvana {

struct AppPaths {
  std::filesystem::path data_dir;   // database, images, thumbnails
  std::filesystem::path cache_dir;  // emptied on request
};

// Reads an environment variable; nothing when unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> read_env(const char* name);

// $XDG_DATA_HOME/com.corvana.app (default ~/.local/share/com.corvana.app) and
// $XDG_CACHE_HOME/com.corvana.app (default ~/.cache/com.corvana.app). A relative
// or empty XDG value is ignored, as the XDG rules say. Fails with
// BackgroundTask when no home directory can be found.
Result<AppPaths> resolve_app_paths(const EnvReader& env = read_env);

// The database file in the data directory.
inline constexpr const char* kDatabaseFileName = "corvana.db";

}  // namespace corvana
