#include "app/database_check.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "db/damage.hpp"
#include "db/migrations.hpp"
#include "util/background_priority.hpp"

namespace corvana {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// A file shorter than its header says it is was cut short. The header's page
// count is only kept current when its two change counters agree; the log
// holds pages beyond it, never fewer. Read through SQLite's own handle on the
// file: closing a descriptor of our own on it would drop every lock this
// process holds there, and another program opening the library next would
// take the log for nobody's and remove it under us.
std::optional<std::string> cut_short(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods)
    return std::nullopt;
  unsigned char h[100];
  if (file->pMethods->xRead(file, h, sizeof h, 0) != SQLITE_OK) return std::nullopt;
  std::uint32_t page_size = (std::uint32_t(h[16]) << 8) | h[17];
  if (page_size == 1) page_size = 65536;
  const std::uint32_t pages = be32(h + 28);
  if (pages == 0 || be32(h + 24) != be32(h + 92)) return std::nullopt;
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 0) return std::nullopt;
  const std::uintmax_t expected = std::uintmax_t(pages) * page_size;
  if (std::uintmax_t(size) >= expected) return std::nullopt;
  return "the file is " + std::to_string(size) + " bytes long, its header says " + std::to_string(expected);
}

enum class QuickCheck { Ok, Damaged, Unfinished };

// Interrupts the connection's statement when the budget is spent. A progress
// handler would not do: the walk over the file's pages is one step of
// SQLite's program, which only an interrupt ends.
class Watchdog {
 public:
  Watchdog(sqlite3* db, std::chrono::milliseconds budget)
      : thread_([this, db, until = Clock::now() + budget] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_until(lock, until, [&] { return done_; })) sqlite3_interrupt(db);
        }) {}
  // Called while the statement is still open: an interrupt that came too
  // late is cleared when the statement is reset.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ~Watchdog() { stop(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// SQLite's quick check, for at most `budget` when given; `failure` gets its
// first finding.
QuickCheck quick_check(db::DbConnection& conn, std::string& failure,
                       std::optional<std::chrono::milliseconds> budget = std::nullopt) {
  auto st = conn.prepare("PRAGMA quick_check(1)");
  if (!st) {
    failure = st.error().message();
    return db::is_damage_code(st.error().source() ? st.error().source()->code : 0) ? QuickCheck::Damaged
                                                                                   : QuickCheck::Unfinished;
  }
  std::optional<Watchdog> watchdog;
  if (budget) watchdog.emplace(conn.raw(), *budget);
  auto row = st->step();
  if (watchdog) watchdog->stop();
  if (!row) {
    const int code = row.error().source() ? row.error().source()->code : 0;
    failure = row.error().message();
    return db::is_damage_code(code) ? QuickCheck::Damaged : QuickCheck::Unfinished;
  }
  if (!*row) return QuickCheck::Ok;
  auto text = st->get_text(0);
  if (text && *text == "ok") return QuickCheck::Ok;
  failure = text ? *text : "the quick check gave no answer";
  return QuickCheck::Damaged;
}

void finish_check_in_background(fs::path db_file, LogSink log) {
  std::thread([db_file = std::move(db_file), log = std::move(log)] {
    // A large library's whole check reads all of it: after the first answers,
    // and behind everything the user does.
    lower_this_thread_priority();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto conn = db::DbConnection::open(db_file);
    if (!conn) return;  // the open failure, when it is damage, is reported already
    std::string failure;
    const auto started = Clock::now();
    QuickCheck outcome = quick_check(*conn, failure);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    if (outcome == QuickCheck::Damaged) {
      db::report_damage(db_file, db::damage_error(failure));
    } else if (outcome == QuickCheck::Ok) {
      log("[database] the whole file checked in " + std::to_string(ms) + " ms: sound");
    }
  }).detach();
}

}  // namespace

Result<DatabaseCheck> check_database_at_start(db::DbConnection& conn, const fs::path& db_file,
                                              const DatabaseCheckOptions& options) {
  auto version = db::schema_version(conn);
  if (!version) {
    if (db::database_damaged()) return DatabaseCheck::Damaged;
    return unexpected(version.error());
  }
  const int latest = db::latest_schema_version();
  if (*version > latest) {
    return unexpected(AppError::startup(
        "The library file " + db_file.string() + " was saved by a newer version of Corvana (its format is " +
        std::to_string(*version) + "; this version reads formats up to " + std::to_string(latest) +
        "). Install the newer version of Corvana to open it. The file has not been changed."));
  }
  if (auto finding = cut_short(conn.raw())) {
    db::report_damage(db_file, db::damage_error(*finding));
    return DatabaseCheck::Damaged;
  }
  std::string failure;
  QuickCheck outcome = quick_check(conn, failure, options.budget);
  switch (outcome) {
    case QuickCheck::Ok:
      return DatabaseCheck::Sound;
    case QuickCheck::Damaged:
      db::report_damage(db_file, db::damage_error(failure));
      return DatabaseCheck::Damaged;
    case QuickCheck::Unfinished:
      break;
  }
  if (db::database_damaged()) return DatabaseCheck::Damaged;
  if (options.finish_in_background) finish_check_in_background(db_file, options.log);
  return DatabaseCheck::Sound;
}

}  // namespace corvana
