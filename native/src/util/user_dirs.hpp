#pragma once
// The user's own folders as the desktop names them (XDG user directories),
// for a host that has no dialog to ask where a file should go.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvana::user_dirs {

// The download folder: $XDG_DOWNLOAD_DIR, else its entry in the user-dirs.dirs
// file of $XDG_CONFIG_HOME (or ~/.config), else ~/Downloads. Nothing without a home.
std::optional<std::filesystem::path> download_dir();

// The same lookup on given values, so it can be checked without the process environment.
std::optional<std::filesystem::path> download_dir_from(std::optional<std::string_view> xdg_download_dir,
                                                       std::optional<std::string_view> xdg_config_home,
                                                       std::optional<std::string_view> home);

// The longest name of one file on Linux file systems, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// `stem` + `suffix` + `extension` (its dot included) in at most
// kMaxFileNameBytes bytes: `stem` is cut at a character boundary as far as
// needed, so the extension and the suffix stay whole (when they alone are too
// long, the whole name is cut).
std::string fitted_file_name(std::string_view stem, std::string_view suffix, std::string_view extension);

// "stem (n).ext" for `name` (the name itself for n = 0), beside it, its stem
// shortened when the name would not fit the file system.
std::filesystem::path numbered_name(const std::filesystem::path& name, unsigned n);

// `dir / name` when nothing has that name yet, else the first free of
// "stem (1).ext", "stem (2).ext", ...
std::filesystem::path free_name_in(const std::filesystem::path& dir, const std::filesystem::path& name);

}  // namespace corvana::user_dirs
