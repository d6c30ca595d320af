/*
 * Finds the user's download folder and picks file names that fit and are free. download_dir hands
 * the environment to download_dir_from, which falls back from the variable to the configuration
 * file and then to a folder below home. free_name_in counts upwards through numbered_name, which
 * leaves the length limit to fitted_file_name. Nothing here creates a file or folder; the results
 * are paths alone.
 */
#include "util/user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "util/text.hpp"

namespace corvana::user_dirs {

namespace {

// An empty variable counts as unset. The view points into the environment, so it holds only while
// that stays unchanged.
std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string_view(v);
}

// One value of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads". Only
// "$HOME/..." and absolute paths are meaningful there.
std::optional<std::filesystem::path> read_user_dirs_entry(const std::filesystem::path& file,
                                                          std::string_view key, std::string_view home) {
  std::ifstream in(file);
  std::string line;
  std::optional<std::filesystem::path> found;
  // A file that cannot be opened ends the loop at once and gives nothing.
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view rest = std::string_view(line).substr(start);
    // The '=' must follow directly, which keeps out longer names that begin with the key.
    if (!rest.starts_with(key) || rest.size() <= key.size() || rest[key.size()] != '=') continue;
    rest.remove_prefix(key.size() + 1);
    if (rest.size() < 2 || rest.front() != '"') continue;
    size_t end = rest.find('"', 1);
    if (end == std::string_view::npos) continue;
    std::string_view value = rest.substr(1, end - 1);
    std::string path;
    if (value.starts_with("$HOME")) {
      // Skips the five characters of "$HOME": with home "/home/u", "$HOME/dl" becomes
      // "/home/u/dl".
      path = std::string(home) + std::string(value.substr(5));
    } else if (value.starts_with("/")) {
      path = std::string(value);
    } else {
      continue;
    }
    // "$HOME/" alone means the desktop has no separate folder for downloads.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trimmed like path, so that home "/home/u/" and the entry "$HOME/" compare equal.
    std::string own_home(home);
    while (own_home.size() > 1 && own_home.back() == '/') own_home.pop_back();
    if (path == own_home || path == "/") continue;
    found = std::filesystem::path(path)
                .lexically_normal();  // the last entry wins, as the shell-sourced file would have it
  }
  return found;
}

}  // namespace

std::optional<std::filesystem::path> download_dir_from(std::optional<std::string_view> xdg_download_dir,
                                                       std::optional<std::string_view> xdg_config_home,
                                                       std::optional<std::string_view> home) {
  // A relative value is passed over as if unset.
  if (xdg_download_dir && xdg_download_dir->starts_with("/")) return std::filesystem::path(*xdg_download_dir);
  if (!home || !home->starts_with("/")) return std::nullopt;
  std::filesystem::path config = xdg_config_home && xdg_config_home->starts_with("/")
                                     ? std::filesystem::path(*xdg_config_home)
                                     : std::filesystem::path(*home) / ".config";
  if (auto entry = read_user_dirs_entry(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR", *home)) return entry;
  return std::filesystem::path(*home) / "Downloads";
}

std::optional<std::filesystem::path> download_dir() {
  return download_dir_from(env("XDG_DOWNLOAD_DIR"), env("XDG_CONFIG_HOME"), env("HOME"));
}

std::string fitted_file_name(std::string_view stem, std::string_view suffix, std::string_view extension) {
  // Cuts `text` to at most `budget` bytes, never inside a character.
  const auto cut = [](std::string_view text, std::size_t budget) {
    // The last boundary within the budget: a budget of 4 on "aéé" (1 + 2 + 2 bytes) gives 3.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
      utf8::next_code_point(text, i);
      if (i > budget) break;
      end = i;
    }
    return text.substr(0, end);
  };
  // A suffix " (12)" and ".jpg" take 9 bytes and leave 246 for the stem.
  const std::size_t tail = suffix.size() + extension.size();
  if (stem.size() + tail <= kMaxFileNameBytes) return std::string(stem).append(suffix).append(extension);
  // A tail of exactly 255 bytes would leave no room for the stem either.
  if (tail >= kMaxFileNameBytes) {
    const std::string whole = std::string(stem).append(suffix).append(extension);
    return std::string(cut(whole, kMaxFileNameBytes));
  }
  return std::string(cut(stem, kMaxFileNameBytes - tail)).append(suffix).append(extension);
}

std::filesystem::path numbered_name(const std::filesystem::path& name, unsigned n) {
  std::filesystem::path file = name.filename();
  const std::string text = file.string();
  // A name over the limit goes on even for n = 0 and is shortened with an empty suffix.
  if (n == 0 && text.size() <= kMaxFileNameBytes) return name;
  const std::string suffix = n == 0 ? "" : " (" + std::to_string(n) + ")";
  return name.parent_path() / fitted_file_name(file.stem().string(), suffix, file.extension().string());
}

std::filesystem::path free_name_in(const std::filesystem::path& dir, const std::filesystem::path& name) {
  std::error_code ec;
  for (unsigned n = 0;; ++n) {
    std::filesystem::path candidate = dir / numbered_name(name, n);
    // symlink_status does not follow links, so a dangling link counts as taken.
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace corvana::user_dirs
