#include "app/database_check.hpp"

#include <sqlite3.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <vector>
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

std::atomic<std::int64_t> g_last_activity{0};  // steady clock, in ms

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// A connection for checking: reads go through the system's calls into a
// small cache, not through the memory map, so a walk over the whole file
// leaves nothing resident behind.
Result<db::DbConnection> open_for_checking(const fs::path& db_file) {
  auto conn = CORVANA_TRY(db::DbConnection::open(db_file));
  CORVANA_TRY_VOID(conn.exec("PRAGMA mmap_size = 0; PRAGMA cache_size = -2048;"));
  return conn;
}

void finish_check_in_background(fs::path db_file, LogSink log) {
  std::thread([db_file = std::move(db_file), log = std::move(log)] {
    // After a run that did not stop cleanly the whole file is read: after
    // the first answers, and behind everything the user does.
    lower_this_thread_priority();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto conn = open_for_checking(db_file);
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

// The record of the idle-time pass: "pass <unix seconds it began>", then
// "after <last table checked>" while under way, or "done <unix seconds>".
struct CheckRecord {
  std::int64_t began = 0;
  std::optional<std::string> after;  // under way: the last table checked ("" for none yet)
  std::int64_t done = 0;             // finished at (0: not finished)
};

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

CheckRecord read_record(const fs::path& file) {
  CheckRecord r;
  std::ifstream in(file);
  std::string word;
  while (in >> word) {
    if (word == "pass") {
      in >> r.began;
    } else if (word == "done") {
      in >> r.done;
    } else if (word == "after") {
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
      r.after = rest;
    }
  }
  return r;
}

void write_record(const fs::path& file, const CheckRecord& r) {
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "pass " << r.began << "\n";
    if (r.done) out << "done " << r.done << "\n";
    else out << "after " << r.after.value_or("") << "\n";
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp, ec);
}

void check_in_idle_time(fs::path db_file, DatabaseCheckOptions options) {
  std::thread([db_file = std::move(db_file), options = std::move(options)] {
    lower_this_thread_priority();
    std::this_thread::sleep_for(options.first_slice_after);
    int slices = 0;
    const auto pass_started = Clock::now();
    for (;;) {
      // Only once the user has left the program alone for a while.
      for (;;) {
        const auto idle = std::chrono::milliseconds(now_ms() - g_last_activity.load());
        if (idle >= options.idle_before_slice) break;
        std::this_thread::sleep_for(options.idle_before_slice - idle);
      }
      if (db::database_damaged()) return;
      auto slice = check_next_slice(db_file, options.pass_every);
      if (!slice) {
        // Busy or unreadable: tried again after the next idle spell.
        std::this_thread::sleep_for(options.idle_before_slice);
        continue;
      }
      if (!*slice) {
        // The last pass is recent: looked at again in an hour.
        std::this_thread::sleep_for(std::chrono::hours(1));
        continue;
      }
      ++slices;
      if ((*slice)->damaged) return;
      if ((*slice)->pass_done && options.log) {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - pass_started).count();
        options.log("[database] the whole file checked in idle time (" + std::to_string(slices) +
                    " slice(s) in this run, " + std::to_string(s) + " s): sound");
      }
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
  if (options.last_stop_clean) {
    // Nothing to make up for: the whole file is read in idle time, slice by slice.
    if (options.finish_in_background) check_in_idle_time(db_file, options);
    return DatabaseCheck::Sound;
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

namespace corvana {

fs::path check_record_path(const fs::path& db_file) { return db_file.parent_path() / ".corvana-check"; }

Result<std::optional<CheckSlice>> check_next_slice(const fs::path& db_file, std::chrono::hours pass_every) {
  const fs::path record_file = check_record_path(db_file);
  CheckRecord record = read_record(record_file);
  if (record.done && unix_now() - record.done < std::chrono::duration_cast<std::chrono::seconds>(pass_every).count())
    return std::optional<CheckSlice>{};
  if (record.done || !record.after) record = CheckRecord{unix_now(), std::string(), 0};

  auto conn = CORVANA_TRY(open_for_checking(db_file));
  // The tables in name order, from where the pass got to; a table made or
  // dropped since just takes its place in that order.
  auto next = CORVANA_TRY(conn.prepare(
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name > ?1 ORDER BY name LIMIT 2"));
  next.bind(1, *record.after);
  std::vector<std::string> tables;
  while (CORVANA_TRY(next.step())) tables.push_back(CORVANA_TRY(next.get_text(0)));
  next.reset();

  CheckSlice slice;
  if (!tables.empty()) {
    slice.table = tables.front();
    // The name is the schema's own, quoted as an identifier.
    std::string quoted = "\"";
    for (char c : slice.table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    auto st = conn.prepare("PRAGMA quick_check(" + quoted + ")");
    std::string failure;
    bool damaged = false;
    if (!st) {
      damaged = db::database_damaged();
      failure = st.error().message();
      if (!damaged) return unexpected(st.error());
    } else {
      auto row = st->step();
      if (!row) {
        damaged = db::database_damaged();
        failure = row.error().message();
        if (!damaged) return unexpected(row.error());
      } else if (*row) {
        auto text = st->get_text(0);
        if (!text || *text != "ok") {
          damaged = true;
          failure = text ? *text : "the quick check gave no answer";
        }
      }
    }
    if (damaged) {
      db::report_damage(db_file, db::damage_error("in the table " + slice.table + ": " + failure));
      slice.damaged = true;
      slice.finding = failure;
      return std::optional<CheckSlice>(std::move(slice));
    }
  }
  slice.pass_done = tables.size() < 2;
  if (slice.pass_done) {
    record.done = unix_now();
  } else {
    record.after = slice.table;
  }
  write_record(record_file, record);
  return std::optional<CheckSlice>(std::move(slice));
}

void note_command_activity() { g_last_activity.store(now_ms()); }

namespace {
fs::path running_marker(const fs::path& data_dir) { return data_dir / ".corvana-running"; }
}  // namespace

bool mark_running(const fs::path& data_dir) {
  const fs::path marker = running_marker(data_dir);
  std::error_code ec;
  const bool clean = !fs::exists(fs::symlink_status(marker, ec));
  std::ofstream(marker, std::ios::trunc) << ::getpid() << "\n";
  return clean;
}

void mark_clean_stop(const fs::path& data_dir) {
  std::error_code ec;
  fs::remove(running_marker(data_dir), ec);
}

}  // namespace corvana
