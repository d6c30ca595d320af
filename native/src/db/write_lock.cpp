#include "db/write_lock.hpp"

#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace corvana::db {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(1);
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

int on_commit(void* arg, sqlite3* db, const char* schema, int frames) {
  static_cast<WalLog*>(arg)->frames = frames;
  if (frames >= kAutoCheckpointFrames && g_bulk_writers.load(std::memory_order_relaxed) == 0)
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

}  // namespace

void install_wal_hook(sqlite3* db, WalLog* log) { sqlite3_wal_hook(db, &on_commit, log); }

BulkWriteScope::BulkWriteScope() { g_bulk_writers.fetch_add(1, std::memory_order_relaxed); }
BulkWriteScope::~BulkWriteScope() { g_bulk_writers.fetch_sub(1, std::memory_order_relaxed); }

void checkpoint(sqlite3* db) {
  (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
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
