#pragma once
// Waiting for the database's one write lock. Every connection waits on our
// own busy handler: it polls every millisecond and gives up only after
// kWriteLockPatience, so a short command never fails because a long writer
// (a bundle being applied) is busy. Long writers commit in batches and, between
// two batches, let a writer that is waiting go first, so no wait lasts much
// longer than one batch.
#include <chrono>

#include "util/app_error.hpp"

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

// Checkpoints. After a commit that leaves the write-ahead log at
// kAutoCheckpointFrames frames or more, a thread of its own copies it back
// into the database soon after, as SQLite's own automatic checkpoint does
// but without holding up the connection that committed; except
// while a long writer of this process runs (BulkWriteScope). That writer
// dirties most pages of the large indexes in every batch: copying them back
// after each batch would write and sync the same pages again and again, and a
// short write that happened to commit then would pay for the copy. The long
// writer checkpoints itself between its batches once the log holds
// kBulkCheckpointFrames frames, and has that thread copy the rest when it is
// done.
inline constexpr int kAutoCheckpointFrames = 1000;
inline constexpr int kBulkCheckpointFrames = 65536;  // about 256 MiB of 4 KiB pages

// The size of the log as the last commit of one connection left it (kept
// with the connection).
struct WalLog {
  int frames = 0;
};

// Installs the checkpoint hook on a freshly opened connection; `log` must
// live as long as the connection.
void install_wal_hook(sqlite3* db, WalLog* log);
// Its counterpart, called right before the connection is closed. The last
// connection of this process to a file waits here for a checkpoint of that
// file under way, so the file may be removed or replaced once it is closed.
void remove_wal_hook(sqlite3* db);

// While one lives, no connection of this process checkpoints after its
// commits.
class BulkWriteScope {
 public:
  BulkWriteScope();
  ~BulkWriteScope();
  BulkWriteScope(const BulkWriteScope&) = delete;
  BulkWriteScope& operator=(const BulkWriteScope&) = delete;
};

// Copies what it can of the log back into the database without waiting for
// any reader or writer (a passive checkpoint). A checkpoint that cannot run
// now is left for later: the log stays whole either way. One that the disk
// fails is the error (db/flush_failure.hpp); nothing is copied into a file
// found damaged.
Result<void> checkpoint(sqlite3* db);
// The same, done soon after by the thread that copies the log back after
// ordinary commits, so the caller need not wait for it (here when that
// thread cannot take it).
void checkpoint_soon(sqlite3* db);

// The longest a writer of this process waited for the lock so far, and a reset
// of that figure (for benchmarks).
std::chrono::microseconds longest_lock_wait();
void reset_longest_lock_wait();

}  // namespace corvana::db
