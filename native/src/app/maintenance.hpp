#pragma once
// The start-up maintenance pass: token-usage records older than 90 days are
// deleted on a thread of their own, beside the rest of start-up.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "db/db_pool.hpp"
#include "util/log.hpp"

namespace corvana {

inline constexpr std::uint32_t kTokenUsageRetentionDays = 90;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// "YYYY-MM-DD HH:MM:SS" in UTC, the form of every stored time stamp.
std::string format_utc_timestamp(std::chrono::system_clock::time_point t);

struct MaintenanceOptions {
  WallClock now = [] { return std::chrono::system_clock::now(); };
  LogSink log = log_stderr;
};

// The body of the maintenance thread: one pass, outcome logged, never fails.
void prune_old_token_usage(const db::DbPool& pool, const MaintenanceOptions& options = {});

// Starts prune_old_token_usage on a detached thread holding a copy of the
// pool handle. Fails (BackgroundTask) only when the thread cannot be started.
Result<void> start_maintenance_thread(const db::DbPool& pool, MaintenanceOptions options = {});

}  // namespace corvana
