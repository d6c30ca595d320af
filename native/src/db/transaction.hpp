#pragma once
// The one way the back end writes several rows: a transaction that takes the
// write lock at its start (BEGIN IMMEDIATE), so that a concurrent writer waits
// on the busy timeout instead of failing with "database is locked" when a
// deferred transaction tries to upgrade its read lock.
//
//   auto r = db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<int> {
//     CORVANA_TRY(tx.execute("INSERT ...", a, b));
//     return 1;
//   });
#include <chrono>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "db/db_connection.hpp"
#include "db/write_lock.hpp"

namespace corvana::db {

namespace detail {
template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Expected<T, AppError>> : std::true_type {};

// Rolls back unless disarmed, also when the body throws.
struct RollbackGuard {
  DbConnection& conn;
  bool armed = true;
  ~RollbackGuard() {
    if (armed && conn.in_transaction()) (void)conn.exec("ROLLBACK");
  }
};
}  // namespace detail

// Runs `body(conn)` inside BEGIN IMMEDIATE ... COMMIT. The body returns a
// Result; its first error rolls everything back and is returned. A failed
// COMMIT is rolled back and returned as well.
template <class F>
auto with_transaction(DbConnection& conn, F&& body) -> std::invoke_result_t<F&, DbConnection&> {
  using R = std::invoke_result_t<F&, DbConnection&>;
  static_assert(detail::IsResult<R>::value, "the transaction body must return a Result");
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) return unexpected(std::move(begun).error());
  detail::RollbackGuard guard{conn};
  R result = body(conn);
  if (!result) return result;  // the guard rolls back
  if (auto committed = conn.exec("COMMIT"); !committed) return unexpected(std::move(committed).error());
  guard.armed = false;
  return result;
}

// A long write (a whole bundle of rows) cut into transactions of at most
// `batch_rows` rows and, when `max_time` is set, of at most about that long
// (a twentieth of it once another writer waits), so that the write lock is
// never held for long: after each batch it commits,
// lets a waiting writer go first, and begins again. `on_begin` and
// `before_commit` (empty for none) run inside every batch's transaction, right
// after it begins and right before it commits. What a failure leaves is the
// batches committed before it; callers whose rows merge newest-wins can
// simply run again. While it lives, it does the checkpoints of the
// write-ahead log itself (BulkWriteScope).
//
//   db::BatchedWrite w(conn, 2000);
//   CORVANA_TRY_VOID(w.begin());
//   for (...) { write one row; CORVANA_TRY_VOID(w.row_done()); }
//   (or several rows at once: at most w.room(), then w.rows_done(n))
//   CORVANA_TRY_VOID(w.commit());
class BatchedWrite {
 public:
  using Hook = std::function<Result<void>(DbConnection&)>;
  BatchedWrite(DbConnection& conn, std::size_t batch_rows, std::chrono::milliseconds max_time = {},
               Hook on_begin = {}, Hook before_commit = {})
      : conn_(conn),
        batch_rows_(batch_rows),
        max_time_(max_time),
        on_begin_(std::move(on_begin)),
        before_commit_(std::move(before_commit)) {}
  BatchedWrite(const BatchedWrite&) = delete;
  BatchedWrite& operator=(const BatchedWrite&) = delete;
  // Rolls back the batch still open (after a failure).
  ~BatchedWrite() {
    if (open_ && conn_.in_transaction()) (void)conn_.exec("ROLLBACK");
  }

  Result<void> begin() {
    CORVANA_TRY_VOID(conn_.exec("BEGIN IMMEDIATE"));
    open_ = true;
    rows_ = 0;
    started_ = std::chrono::steady_clock::now();
    if (on_begin_) CORVANA_TRY_VOID(on_begin_(conn_));
    return {};
  }
  // Counts one row; at the end of a batch commits and begins the next.
  Result<void> row_done() { return rows_done(1); }
  // Rows the open batch still takes: a writer of several rows per statement
  // writes at most this many before it counts them.
  std::size_t room() const { return rows_ < batch_rows_ ? batch_rows_ - rows_ : 1; }
  // Counts `n` rows (at most room()); commits and begins the next batch when
  // the batch is full or has run for its time.
  Result<void> rows_done(std::size_t n) {
    rows_ += n;
    if (rows_ < batch_rows_ && !out_of_time()) return {};
    CORVANA_TRY_VOID(commit_batch());
    if (conn_.wal_frames() >= kBulkCheckpointFrames) CORVANA_TRY_VOID(checkpoint(conn_.raw()));
    yield_to_waiting_writers();
    return begin();
  }
  // Commits the last batch; the log is copied back into the database soon
  // after, as after any other large commit, without the writer waiting.
  Result<void> commit() {
    CORVANA_TRY_VOID(commit_batch());
    checkpoint_soon(conn_.raw());
    return {};
  }

 private:
  Result<void> commit_batch() {
    if (before_commit_) CORVANA_TRY_VOID(before_commit_(conn_));  // the destructor rolls back
    if (auto done = conn_.exec("COMMIT"); !done) return done;
    open_ = false;
    return {};
  }

  // A batch with a time runs for it, or for a twentieth of it when another
  // writer is waiting for the lock.
  bool out_of_time() const {
    if (max_time_.count() == 0) return false;
    const auto ran = std::chrono::steady_clock::now() - started_;
    return ran >= max_time_ || (ran >= max_time_ / 20 && writer_waiting());
  }

  DbConnection& conn_;
  const std::size_t batch_rows_;
  const std::chrono::milliseconds max_time_;
  const Hook on_begin_, before_commit_;
  BulkWriteScope bulk_;  // the batches checkpoint themselves
  std::size_t rows_ = 0;
  std::chrono::steady_clock::time_point started_;
  bool open_ = false;
};

// Runs `body(conn)` on one read snapshot (a deferred transaction that only
// reads), so that several queries see the same database state, as when a
// count and the page it belongs to must agree. Inside a transaction that is
// already open, the body just runs in it.
template <class F>
auto with_read_snapshot(DbConnection& conn, F&& body) -> std::invoke_result_t<F&, DbConnection&> {
  using R = std::invoke_result_t<F&, DbConnection&>;
  static_assert(detail::IsResult<R>::value, "the snapshot body must return a Result");
  if (conn.in_transaction()) return body(conn);
  if (auto begun = conn.exec("BEGIN"); !begun) return unexpected(std::move(begun).error());
  detail::RollbackGuard guard{conn};  // nothing was written: ending it either way is the same
  return body(conn);
}

}  // namespace corvana::db
