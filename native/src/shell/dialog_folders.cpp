/*
 * Picks the folder a file chooser opens in by testing the purpose's own folder on disk, then home.
 */
#include "shell/dialog_folders.hpp"

#include <filesystem>
#include <system_error>

namespace corvana::shell {

std::string dialog_start_folder(DialogPurpose purpose, const std::string& pictures,
                                const std::string& downloads, const std::string& home) {
  auto usable = [](const std::string& path) {
    std::error_code ec;
    // The error_code overload makes a path that cannot be examined count as unusable instead of
    // throwing.
    return !path.empty() && std::filesystem::is_directory(path, ec);
  };
  const std::string& preferred = purpose == DialogPurpose::OpenFiles ? pictures
                                 : purpose == DialogPurpose::Save    ? downloads
                                                                     : home;
  if (usable(preferred)) return preferred;
  if (usable(home)) return home;
  return {};
}

}  // namespace corvana::shell
