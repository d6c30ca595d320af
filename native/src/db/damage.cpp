/*
 * Keeps the process-wide record that the database file is damaged and passes the first report to a
 * handler. Failures of SQLite calls come in through note_failure, which forwards only damage codes
 * on a database that has a file. Damage reported before a handler exists is stored until
 * set_damage_handler delivers it. The flag is atomic and read without a lock.
 */
#include "db/damage.hpp"

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace corvana::db {

namespace {

std::atomic<bool> g_damaged{false};
std::mutex g_handler_mutex;
DamageHandler g_handler;
std::optional<std::string> g_message;  // guarded by g_handler_mutex
// Damage reported before any handler was installed, waiting for one.
std::optional<std::pair<std::filesystem::path, AppError>> g_unhandled;  // guarded by g_handler_mutex

}  // namespace

bool is_damage_code(int sqlite_code) {
  // The low byte of an extended code is its primary code: SQLITE_CORRUPT_INDEX is 779, and 779 &
  // 0xff is 11, SQLITE_CORRUPT.
  const int primary = sqlite_code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool is_busy_failure(const AppError& e) {
  if (!e.source()) return false;
  const int primary = e.source()->code & 0xff;
  // PROTOCOL: a race on the log's locks that SQLite itself gave up retrying.
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_PROTOCOL;
}

void set_damage_handler(DamageHandler handler) {
  std::optional<std::pair<std::filesystem::path, AppError>> pending;
  {
    std::lock_guard lock(g_handler_mutex);
    g_handler = std::move(handler);
    // The swap empties the store, so a later handler is not told again; installing an empty
    // handler leaves the damage waiting.
    if (g_handler) pending.swap(g_unhandled);
  }
  if (pending) g_handler(pending->first, pending->second);
}

void report_damage(const std::filesystem::path& file, const AppError& error) {
  // The exchange lets one caller through even when several threads meet damage at the same moment.
  if (g_damaged.exchange(true)) return;
  DamageHandler handler;
  {
    std::lock_guard lock(g_handler_mutex);
    // Copied so that the call happens outside the lock: a handler that calls set_damage_message
    // takes this same mutex and would otherwise deadlock.
    handler = g_handler;
    if (!handler) g_unhandled.emplace(file, error);
  }
  if (handler) handler(file, error);
}

void note_failure(sqlite3* db, int code, const AppError& error) {
  if (!is_damage_code(code) || db == nullptr) return;
  const char* name = sqlite3_db_filename(db, "main");
  // A temporary or in-memory database has no file to keep.
  if (name == nullptr || *name == '\0') return;
  report_damage(std::filesystem::path(name), error);
}

bool database_damaged() { return g_damaged.load(); }

AppError damage_error(std::string finding, bool not_a_database) {
  ErrorCause c = ErrorCause::text((not_a_database ? "file is not a database: " : "database disk image is malformed: ") +
                                  finding);
  // The code makes is_damage_code recognise this error's cause; building the error does not itself
  // mark the database damaged.
  c.code = not_a_database ? SQLITE_NOTADB : SQLITE_CORRUPT;
  return AppError::database(std::move(c));
}

void set_damage_message(std::string message) {
  std::lock_guard lock(g_handler_mutex);
  g_message = std::move(message);
}

std::optional<std::string> damage_message() {
  std::lock_guard lock(g_handler_mutex);
  return g_message;
}

void reset_damage_for_tests() {
  g_damaged = false;
  std::lock_guard lock(g_handler_mutex);
  g_handler = nullptr;
  g_message.reset();
  g_unhandled.reset();
}

}  // namespace corvana::db
