/*
 * Remembers, for the whole process, whether the last changes failed to reach the disk.
 * note_checkpoint_result takes each checkpoint's result, sets or clears the failure and builds the
 * error for its caller; the other functions let code elsewhere ask about it later.
 */
#include "db/flush_failure.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace corvana::db {

namespace {

// Cleared by the next successful checkpoint, while g_ever_failed stays set until the reset for
// tests.
std::atomic<bool> g_failed{false};
std::atomic<bool> g_ever_failed{false};
std::mutex g_mutex;
std::string g_text;  // guarded by g_mutex

bool is_disk_failure(int rc) {
  // An extended code keeps its primary code in the low byte: SQLITE_IOERR_FSYNC is 1034, and 1034
  // & 0xff gives 10, SQLITE_IOERR.
  const int primary = rc & 0xff;
  return primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_READONLY ||
         primary == SQLITE_CANTOPEN;
}

}  // namespace

std::optional<AppError> note_checkpoint_result(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) {
    if (g_failed.exchange(false)) std::fputs("[database] the library's changes are on the disk again\n", stderr);
    return std::nullopt;
  }
  // Other failures, such as a busy database, say nothing about the disk, so a failure noted
  // earlier stays pending.
  if (!is_disk_failure(rc)) return std::nullopt;
  const int code = db ? sqlite3_extended_errcode(db) : rc;
  const int sys = db ? sqlite3_system_errno(db) : 0;
  std::string cause = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (is_disk_failure(code) && cause == "not an error") cause = sqlite3_errstr(code);
  std::string words = disk_fault_words(sys);
  std::string text = "the library's last changes could not be written to the disk (" + cause + ")";
  text += words.empty() ? "; check the disk, then try again" : "; " + words;
  {
    // Stored before g_failed is set, so a reader that sees the flag finds the text in place.
    std::lock_guard lock(g_mutex);
    g_text = text;
  }
  g_ever_failed = true;
  // Only the change from good to failed is logged; repeated failures just renew the text.
  if (!g_failed.exchange(true)) {
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    std::fprintf(stderr, "[database] flushing %s failed: %s; no change is saved until a flush succeeds\n",
                 file && *file ? file : "the library", text.c_str());
  }
  ErrorCause c = ErrorCause::text(text);
  c.code = is_disk_failure(code) ? code : rc;
  c.system_errno = sys;
  return AppError::database(std::move(c));
}

std::optional<std::string> pending_flush_failure() {
  if (!g_failed.load()) return std::nullopt;
  std::lock_guard lock(g_mutex);
  return g_text;
}

bool flush_failed_in_this_run() { return g_ever_failed.load(); }

void reset_flush_failure_for_tests() {
  g_ever_failed = false;
  g_failed = false;
  std::lock_guard lock(g_mutex);
  g_text.clear();
}

}  // namespace corvana::db
