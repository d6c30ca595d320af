#pragma once
// The full reset of local data. The running process only leaves a marker; the
// next start removes the database and the data directory before any
// connection exists.
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

#include "util/log.hpp"
#include "util/app_error.hpp"

namespace corvana {

inline constexpr const char* kResetMarkerName = ".corvana-reset-requested";

enum class RemoveTarget { File, DirectoryTree };

struct ResetOptions {
  // Removes one file, or a directory with everything in it. A target that does
  // not exist may be reported either way: it counts as removed.
  std::function<std::error_code(const std::filesystem::path&, RemoveTarget)> remove;
  std::function<void(std::chrono::milliseconds)> sleep;
  LogSink log = log_stderr;
  int attempts = 40;
  std::chrono::milliseconds retry_delay{250};

  ResetOptions();
};

enum class ResetOutcome { NotRequested, Completed, Failed };

// The marker: in the data directory's parent (or the directory itself when it
// has none), outside what the reset removes.
std::filesystem::path reset_marker_path(const std::filesystem::path& data_dir);

// Writes the (empty) marker, cutting an existing one to zero length. Io on failure.
Result<void> request_reset(const std::filesystem::path& data_dir);

// Performs a requested reset. Never fails the caller: the outcome is logged,
// and a failed reset keeps the marker so that the next start tries again.
ResetOutcome perform_pending_reset(const std::filesystem::path& data_dir, const ResetOptions& options = {});

}  // namespace corvana
