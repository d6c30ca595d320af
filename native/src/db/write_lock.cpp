#include "db/write_lock.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/damage.hpp"
#include "db/flush_failure.hpp"

namespace corvana::db {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(1);
// How often a failed flush is tried again.
constexpr auto kFlushRetry = std::chrono::seconds(2);
// A wait seen this recently counts as still going on.
constexpr auto kRecentWait = std::chrono::milliseconds(5);
// Several polls of the waiting writer, so that it surely gets its turn.
constexpr auto kStepAside = std::chrono::milliseconds(3);

std::atomic<Clock::rep> g_last_wait{0};
std::atomic<int> g_bulk_writers{0};
std::atomic<std::int64_t> g_longest_wait_us{0};

int on_busy(void* arg, int attempts) {
  auto* wait = static_cast<BusyWait*>(arg);
  const auto now = Clock::now();
  if (attempts == 0) wait->started = now;
  const auto waited = now - wait->started;
  const auto waited_us = std::chrono::duration_cast<std::chrono::microseconds>(waited).count();
  auto longest = g_longest_wait_us.load(std::memory_order_relaxed);
  while (waited_us > longest && !g_longest_wait_us.compare_exchange_weak(longest, waited_us)) {
  }
  if (waited >= kWriteLockPatience) return 0;
  g_last_wait.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  std::this_thread::sleep_for(kPoll);
  return 1;
}

// The checkpoints after ordinary commits run on a thread of their own, on a
// connection of their own: copying a thousand pages back and syncing the file
// takes tens of milliseconds, which the write that happened to cross the
// mark (an image analysed again, an edit) should not wait for. A passive
// checkpoint never waits for a lock and the log stays whole until it is
// done, so one that is cut short by the process ending loses nothing.
//
// The thread opens the library by its path, so it only works on a file while
// a connection of this process holds that file open, and the last one to
// close waits for a checkpoint under way: a library closed and then removed
// or replaced at the same path (a reset, a restore) must never have the new
// file's log copied into the old one, nor the old log into the new one.
class Checkpointer {
 public:
  // Answers false for a file it does not know open (an attached one).
  bool request(std::string file) {
    std::lock_guard lock(mutex_);
    if (open_.find(file) == open_.end()) return false;
    if (std::find(queue_.begin(), queue_.end(), file) == queue_.end()) queue_.push_back(std::move(file));
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_all();
    return true;
  }

  void opened(const std::string& file) {
    std::lock_guard lock(mutex_);
    ++open_[file];
  }

  void closing(const std::string& file) {
    std::unique_lock lock(mutex_);
    const auto it = open_.find(file);
    if (it == open_.end()) return;
    if (--it->second > 0) return;
    open_.erase(it);
    queue_.erase(std::remove(queue_.begin(), queue_.end(), file), queue_.end());
    wake_.wait(lock, [&] { return working_on_ != file; });
  }

 private:
  [[noreturn]] void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      // A flush that failed is tried again now and then until one succeeds:
      // until then no change commits.
      while (!wake_.wait_for(lock, kFlushRetry, [&] { return !queue_.empty(); })) {
        if (!failed_file_.empty() && pending_flush_failure() && open_.count(failed_file_))
          queue_.push_back(failed_file_);
        else if (!pending_flush_failure())
          failed_file_.clear();
      }
      working_on_ = std::move(queue_.front());
      queue_.erase(queue_.begin());
      const std::string file = working_on_;
      lock.unlock();
      sqlite3* db = nullptr;
      // Nothing is copied into a file found damaged.
      if (database_damaged()) {
        lock.lock();
        working_on_.clear();
        wake_.notify_all();
        continue;
      }
      // Never created here, and never the last connection to copy the log
      // back and remove it at close: that is the library's own connections'.
      // A first read opens the log; until then the connection knows of none.
      if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
          sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) == SQLITE_OK &&
          sqlite3_busy_timeout(db, 1000) == SQLITE_OK &&
          sqlite3_exec(db, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr) == SQLITE_OK) {
        const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (note_checkpoint_result(db, rc)) {
          std::lock_guard retry_lock(mutex_);
          failed_file_ = file;
        }
      }
      sqlite3_close_v2(db);
      lock.lock();
      working_on_.clear();
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> queue_;
  // Each file held open by this process, with its number of connections.
  std::map<std::string, int> open_;
  std::string working_on_;
  std::string failed_file_;  // the file whose last flush failed
  bool started_ = false;
};

// Never destroyed: its thread may still be waiting when the process ends.
Checkpointer& checkpointer() {
  static auto* instance = new Checkpointer();
  return *instance;
}

// The file of a connection's main database; empty for one in memory.
std::string main_file(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  return file ? std::string(file) : std::string();
}

int on_commit(void* arg, sqlite3* db, const char* schema, int frames) {
  static_cast<WalLog*>(arg)->frames = frames;
  if (database_damaged()) return SQLITE_OK;
  if (frames >= kAutoCheckpointFrames && g_bulk_writers.load(std::memory_order_relaxed) == 0) {
    const char* file = sqlite3_db_filename(db, schema);
    if (!file || !*file || !checkpointer().request(file))
      (void)note_checkpoint_result(db, sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                                                 nullptr));
  }
  return SQLITE_OK;
}

}  // namespace

void install_wal_hook(sqlite3* db, WalLog* log) {
  sqlite3_wal_hook(db, &on_commit, log);
  if (const auto file = main_file(db); !file.empty()) checkpointer().opened(file);
}

void remove_wal_hook(sqlite3* db) {
  sqlite3_wal_hook(db, nullptr, nullptr);
  if (const auto file = main_file(db); !file.empty()) checkpointer().closing(file);
}

BulkWriteScope::BulkWriteScope() { g_bulk_writers.fetch_add(1, std::memory_order_relaxed); }
BulkWriteScope::~BulkWriteScope() { g_bulk_writers.fetch_sub(1, std::memory_order_relaxed); }

Result<void> checkpoint(sqlite3* db) {
  if (database_damaged()) return {};
  const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (auto failed = note_checkpoint_result(db, rc)) return unexpected(std::move(*failed));
  return {};
}

void checkpoint_soon(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (!file || !*file || !checkpointer().request(file)) (void)checkpoint(db);
}

void install_busy_handler(sqlite3* db, BusyWait* wait) { sqlite3_busy_handler(db, &on_busy, wait); }

void yield_to_waiting_writers() {
  if (writer_waiting()) std::this_thread::sleep_for(kStepAside);
}

bool writer_waiting() {
  const auto last = Clock::time_point(Clock::duration(g_last_wait.load(std::memory_order_relaxed)));
  return Clock::now() - last < kRecentWait;
}

std::chrono::microseconds longest_lock_wait() {
  return std::chrono::microseconds(g_longest_wait_us.load(std::memory_order_relaxed));
}

void reset_longest_lock_wait() { g_longest_wait_us.store(0, std::memory_order_relaxed); }

}  // namespace corvana::db
