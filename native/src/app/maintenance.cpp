/*
 * Deletes expired token-usage rows in a single pass and turns its outcome into at most one log
 * line. The pass runs on a detached thread, so its errors reach the log and not whoever started
 * it.
 */
#include "app/maintenance.hpp"

#include <ctime>
#include <system_error>
#include <thread>

#include "repositories/token_usage_repository.hpp"

namespace corvana {

std::string format_utc_timestamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  // Zero-padded fields, largest unit first, make text order match time order for four-digit years:
  // day "09" sorts before "10", where "9" would not.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void prune_old_token_usage(const db::DbPool& pool, const MaintenanceOptions& options) {
  Result<std::uint64_t> removed = [&]() -> Result<std::uint64_t> {
    auto conn = pool.get();
    if (!conn) return unexpected(std::move(conn).error());
    return TokenUsageRepository::prune_older_than(*conn, kTokenUsageRetentionDays,
                                                  format_utc_timestamp(options.now()));
  }();  // the connection is back in the pool before anything is logged
  if (!removed) {
    // A pass that removes nothing logs nothing.
    options.log("maintenance: could not prune old token usage records: " + removed.error().display());
  } else if (*removed > 0) {
    options.log("maintenance: removed " + std::to_string(*removed) + " token usage record(s) older than " +
                std::to_string(kTokenUsageRetentionDays) + " days");
  }
}

Result<void> start_maintenance_thread(const db::DbPool& pool, MaintenanceOptions options) {
  try {
    // The thread owns its copies because it can outlive the caller's arguments.
    std::thread([pool, options = std::move(options)] { prune_old_token_usage(pool, options); }).detach();
  } catch (const std::system_error& e) {
    return unexpected(AppError::background_task(
        ErrorCause::text(std::string("could not start the maintenance thread: ") + e.what())));
  }
  return {};
}

}  // namespace corvana
