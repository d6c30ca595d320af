#pragma once
// Waiting for the database's one write lock. Every connection waits on our
// own busy handler: it polls every millisecond and gives up only after
// kWriteLockPatience, so a short command never fails because a long writer
// (a bundle being applied) is busy. Long writers commit in batches and, between
// two batches, let a writer that is waiting go first, so no wait lasts much
// longer than one batch.
#include <chrono>

struct sqlite3;

namespace corvana::db {

// How long a writer waits for the lock before SQLite answers "database is locked".
inline constexpr std::chrono::milliseconds kWriteLockPatience{60000};

// The start of the current wait of one connection (kept with the connection).
struct BusyWait {
  std::chrono::steady_clock::time_point started;
};

// Installs the busy handler on a freshly opened connection; `wait` must live
// as long as the connection.
void install_busy_handler(sqlite3* db, BusyWait* wait);

// Called by a batching writer right after a commit: when another connection of
// this process has been waiting for the lock a moment ago, sleeps long enough
// for its next poll to take the lock.
void yield_to_waiting_writers();

// Whether another connection of this process is waiting for the lock right
// now: a batching writer then ends its batch early.
bool writer_waiting();

// The longest a writer of this process waited for the lock so far, and a reset
// of that figure (for benchmarks).
std::chrono::microseconds longest_lock_wait();
void reset_longest_lock_wait();

}  // namespace corvana::db
