/*
 * Wipes the local data in two stages that normally belong to two runs of the program. A request
 * only creates a marker file; a later call that finds the marker removes the database files, then
 * the data directory, creates the directory anew and takes the marker away as its last step. An
 * error in an earlier step returns before that last one. Removal and sleeping go through the
 * functions in the options, so the steps themselves hold no direct delete or wait.
 */
#include "storage/local_reset.hpp"

#include <cerrno>
#include <fstream>
#include <thread>

#include "util/app_paths.hpp"

namespace corvana {

namespace fs = std::filesystem;

namespace {

std::error_code default_remove(const fs::path& path, RemoveTarget target) {
  std::error_code ec;
  if (target == RemoveTarget::File) {
    fs::remove(path, ec);
  } else {
    // Does not follow symbolic links: a link inside the tree is removed, not its target.
    fs::remove_all(path, ec);
  }
  return ec;
}

bool is_missing(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// Codes of these two categories carry an errno number, so the text comes from the same source as
// other OS errors; other categories supply their own message.
std::string io_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return ErrorCause::os(ec.value()).display;
  }
  return ec.message();
}

// One removal by the retry rule: success, or the last attempt's error.
std::error_code remove_with_retry(const fs::path& path, RemoveTarget target, const ResetOptions& options) {
  std::error_code ec;
  for (int attempt = 1; attempt <= options.attempts; ++attempt) {
    ec = options.remove(path, target);
    if (!ec || is_missing(ec)) return {};
    // No wait follows the last attempt: 40 attempts at 250 ms give at most 39 waits, about 9.75
    // seconds for one target.
    if (attempt < options.attempts) options.sleep(options.retry_delay);
  }
  return ec;
}

std::error_code reset_steps(const fs::path& data_dir, const fs::path& marker, const ResetOptions& options) {
  std::error_code ec;
  if (fs::exists(data_dir, ec)) {
    // The database files go first, so one that cannot be removed ends the reset before the rest of
    // the tree is touched.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      if (auto err = remove_with_retry(data_dir / (std::string(kDatabaseFileName) + suffix),
                                       RemoveTarget::File, options)) {
        return err;
      }
    }
    if (auto err = remove_with_retry(data_dir, RemoveTarget::DirectoryTree, options)) return err;
  }
  ec.clear();
  fs::create_directories(data_dir, ec);
  if (ec) return ec;
  // One attempt without retry. If it fails the outcome is Failed, although the data is already
  // gone, and a later call repeats the steps on the new directory.
  ec = options.remove(marker, RemoveTarget::File);
  if (ec && !is_missing(ec)) return ec;
  return {};
}

}  // namespace

ResetOptions::ResetOptions()
    : remove(default_remove), sleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {}

fs::path reset_marker_path(const fs::path& data_dir) {
  fs::path dir = data_dir;
  if (!dir.has_filename()) dir = dir.parent_path();  // "/a/b/" names b
  fs::path parent = dir.parent_path();
  // A relative "data" has an empty parent and "/" is its own parent; both fall back to the
  // directory itself.
  if (parent.empty() || parent == dir) parent = dir;
  return parent / kResetMarkerName;
}

Result<void> request_reset(const fs::path& data_dir) {
  fs::path marker = reset_marker_path(data_dir);
  // A stream reports that it failed but not why, so errno is cleared first to keep an older value
  // from being reported; EIO stands in when none was set.
  errno = 0;
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  if (!out) return unexpected(AppError::io_errno(errno != 0 ? errno : EIO));
  // Closed by hand because the destructor would drop an error raised while closing.
  out.close();
  if (!out) return unexpected(AppError::io_errno(errno != 0 ? errno : EIO));
  return {};
}

ResetOutcome perform_pending_reset(const fs::path& data_dir, const ResetOptions& options) {
  const fs::path marker = reset_marker_path(data_dir);
  std::error_code ec;
  if (!fs::exists(marker, ec)) return ResetOutcome::NotRequested;
  if (auto err = reset_steps(data_dir, marker, options)) {
    options.log("[startup] local data reset could not be completed, will retry next launch: " + io_text(err));
    return ResetOutcome::Failed;
  }
  options.log("[startup] local data reset completed");
  return ResetOutcome::Completed;
}

}  // namespace corvana
