#pragma once
// One running copy per data folder. The copy that starts first takes an
// exclusive lock on a file beside the data folder and on the data folder
// itself, and holds both until the process ends; the locks go with the
// process, so a killed copy never leaves them behind. The file lives beside
// the folder, not in it, because a local reset removes the folder itself
// (the lock on the new folder is taken again after it); it carries the
// holder's process id. The folder's lock is what a second copy cannot get
// round: removing or replacing the lock file does not remove the folder.
//
// A second window asks the first to come forward through a local socket that
// the first window listens on (also beside the folder).
#include <filesystem>
#include <string>

#include "util/app_error.hpp"

namespace corvana {

// "<parent>/.<folder name>.lock" and ".sock" for the data folder "<parent>/<folder name>".
std::filesystem::path instance_lock_path(const std::filesystem::path& data_dir);
std::filesystem::path instance_socket_path(const std::filesystem::path& data_dir);

// Takes the lock for `data_dir` for the rest of the process's life (taking it
// again in the same process succeeds at once, and locks the folder anew
// when it was made again since). Fails with Startup when
// another running copy holds it, in plain words with the folder and that
// copy's process id; with Io when the lock file cannot be made.
Result<void> hold_instance_lock(const std::filesystem::path& data_dir);

// True when the error is hold_instance_lock's "another copy is running".
bool is_already_running(const AppError& error);

// Asks the copy that holds the lock to bring its window forward; true once it
// said it did (within about two seconds).
bool ask_running_copy_to_show(const std::filesystem::path& data_dir);

}  // namespace corvana
