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

// The library is its user's alone, whatever the umask, as XDG asks of user
// data. Makes `dir` (and any missing parent) readable by its owner only, or
// tightens an existing folder that others may read or enter to that, saying
// so through `log`. Fails when the folder cannot be made or is not a folder.
Result<void> ensure_private_dir(const std::filesystem::path& dir,
                                const std::function<void(const std::string&)>& log = {});

// From now on every file and folder this process makes is readable by its
// user only (the umask gains 077): the database, its journals and damaged
// copies, the lock, the pictures and thumbnails. Called once at start.
void keep_new_files_private();

// The database file in the data directory.
inline constexpr const char* kDatabaseFileName = "corvana.db";

}  // namespace corvana
