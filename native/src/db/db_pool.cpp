/*
 * Keeps a set number of SQLite connections open for callers to borrow. The worker thread alone
 * opens them, in open_missing; checkout takes one from the idle list and give_back returns it
 * there. One mutex guards the idle list, the counts and the remembered opening errors, and it is
 * let go while a connection is opened or probed. Callers wait on available_, the worker on
 * worker_cv_. The count open_ covers idle and borrowed connections alike, so whoever drops a
 * connection must lower it, or the worker won't open a replacement.
 */
#include "db/db_pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "db/damage.hpp"
#include "db/pool_core.hpp"

namespace corvana::db {

using SteadyClock = std::chrono::steady_clock;

// ------------------------------------------------------------------ PoolCore

AppError PoolCore::timeout_error() {
  std::lock_guard lock(mutex_);
  return timeout_error_locked();
}

// The caller must already hold mutex_: it is not recursive, so checkout, which holds it, can't go
// through timeout_error.
AppError PoolCore::timeout_error_locked() {
  std::string text = "timed out waiting for connection";
  if (last_error_) text += ": " + *last_error_;
  return AppError::pool(ErrorCause::text(std::move(text)));
}

void PoolCore::give_back(std::unique_ptr<DbConnection::Raw> raw) {
  std::unique_lock lock(mutex_);
  // shutdown took only the idle connections off open_, so one that was borrowed at the time is
  // counted out and closed here.
  if (stopping_) {
    --open_;
    lock.unlock();
    raw.reset();
    return;
  }
  raw->idle_since = options_.now();
  idle_.push_back(std::move(raw));
  lock.unlock();
  available_.notify_one();
}

std::optional<AppError> PoolCore::lasting_error() {
  std::lock_guard lock(mutex_);
  return lasting_error_;
}

namespace {

// The pool's form of an opening failure: its cause kept whole (SQLite's code
// and the system's errno), so start-up can say what happened.
AppError opening_error(const AppError& e) {
  ErrorCause cause = e.source() ? *e.source() : ErrorCause::text(e.message());
  return AppError::pool(std::move(cause));
}

}  // namespace

Result<DbConnection> PoolCore::checkout(SteadyClock::time_point deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // With no connection open at all and openings failing for good, nothing
    // will come back to wait for.
    auto ready = [&] { return !idle_.empty() || stopping_ || (lasting_error_ && open_ == 0); };
    // The wait gives the predicate's value at the deadline, so false means nothing turned up. A
    // pool that is stopping ends in the same timeout error.
    if (!available_.wait_until(lock, deadline, ready) || stopping_) {
      return unexpected(timeout_error_locked());
    }
    // Ready with nothing idle and not stopping leaves only the lasting error, so the optional
    // holds a value here.
    if (idle_.empty()) return unexpected(opening_error(*lasting_error_));
    // Most recently returned first: it is the least likely to be swept.
    std::unique_ptr<DbConnection::Raw> raw = std::move(idle_.back());
    idle_.pop_back();
    // While it is probed the connection is out of idle_ but still counted in open_, so the worker
    // doesn't open another in its place.
    lock.unlock();
    int rc = sqlite3_exec(raw->db, "SELECT 1;", nullptr, nullptr, nullptr);
    // A damaged file takes no more writes, from any connection.
    if (rc == SQLITE_OK && !raw->query_only && database_damaged()) {
      rc = sqlite3_exec(raw->db, "PRAGMA query_only = 1;", nullptr, nullptr, nullptr);
      raw->query_only = rc == SQLITE_OK;
    }
    if (rc == SQLITE_OK) return DbConnection(std::move(raw), shared_from_this());
    // A broken connection is closed and replaced by the worker.
    raw.reset();
    lock.lock();
    // Counted out only after it is closed. The loop then tries the next connection against the
    // same deadline, so several broken ones don't lengthen the wait.
    --open_;
    worker_cv_.notify_one();
  }
}

bool PoolCore::wait_full(SteadyClock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // A lasting error ends the wait early; the second test of open_ then makes the result false
  // unless the pool is full anyway.
  return available_.wait_until(lock, deadline, [&] { return open_ >= options_.max_size || lasting_error_; }) &&
         open_ >= options_.max_size;
}

void PoolCore::open_missing(std::unique_lock<std::mutex>& lock) {
  auto delay = options_.retry_initial;
  // With the defaults the waits run 400, 800, 1600, 3200, 6400, 12800 and then 15000 ms, half of
  // the 30 s timeout. The cap is never below the first delay.
  const auto max_delay = std::max<std::chrono::milliseconds>(options_.connection_timeout / 2, delay);
  while (!stopping_ && open_ < options_.max_size) {
    lock.unlock();
    auto opened = open_raw_connection(path_);
    lock.lock();
    if (stopping_) return;  // the new connection is simply closed
    if (opened) {
      auto raw = std::move(opened).value();
      raw->opened_at = options_.now();
      raw->idle_since = raw->opened_at;
      idle_.push_back(std::move(raw));
      ++open_;
      ++opened_total_;
      last_error_.reset();
      lasting_error_.reset();
      delay = options_.retry_initial;
      available_.notify_all();
    } else {
      last_error_ = opened.error().message();
      if (!is_busy_failure(opened.error())) {
        lasting_error_ = opened.error();
        available_.notify_all();
      } else {
        // A busy database may come free, so an earlier lasting error is dropped and callers go on
        // waiting until their deadline.
        lasting_error_.reset();
      }
      // Only stopping cuts this delay short; a notify from checkout for a dropped connection does
      // not.
      worker_cv_.wait_for(lock, delay, [&] { return stopping_; });
      delay = std::min(delay * 2, max_delay);
    }
  }
}

void PoolCore::sweep() {
  std::vector<std::unique_ptr<DbConnection::Raw>> expired;
  {
    std::lock_guard lock(mutex_);
    const auto now = options_.now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      // Only idle connections are looked at; a borrowed one is judged after its return. give_back
      // renews idle_since but not opened_at, so one in steady use still goes once it reaches
      // max_lifetime.
      if (now - (*it)->idle_since >= options_.idle_timeout ||
          now - (*it)->opened_at >= options_.max_lifetime) {
        expired.push_back(std::move(*it));
        it = idle_.erase(it);
        --open_;
      } else {
        ++it;
      }
    }
  }
  expired.clear();  // closes them outside the lock
}

void PoolCore::worker_loop() {
  std::unique_lock lock(mutex_);
  auto next_sweep = SteadyClock::now() + options_.sweep_interval;
  while (!stopping_) {
    open_missing(lock);
    if (stopping_) break;
    worker_cv_.wait_until(lock, next_sweep, [&] { return stopping_ || open_ < options_.max_size; });
    if (stopping_) break;
    if (SteadyClock::now() >= next_sweep) {
      // sweep locks mutex_ itself, so it must be released first. The next turn of the loop refills
      // what was closed.
      lock.unlock();
      sweep();
      lock.lock();
      next_sweep = SteadyClock::now() + options_.sweep_interval;
    }
  }
}

void PoolCore::shutdown() {
  std::deque<std::unique_ptr<DbConnection::Raw>> idle;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Moved out so that the connections close when this local goes away, after the lock is
    // released and the waiters are woken.
    idle.swap(idle_);
    open_ -= idle.size();
  }
  worker_cv_.notify_all();
  available_.notify_all();
}

PoolStats PoolCore::stats() {
  std::lock_guard lock(mutex_);
  return PoolStats{open_, idle_.size(), opened_total_};
}

// -------------------------------------------------------------------- DbPool

struct DbPool::Owner {
  // The worker and each borrowed connection hold the core too, so it can outlive the Owner.
  std::shared_ptr<PoolCore> core;
  std::thread worker;
  ~Owner() {
    core->shutdown();
    if (worker.joinable()) worker.join();
  }
};

Result<DbPool> DbPool::open(const std::filesystem::path& path, PoolOptions options) {
  const auto deadline = SteadyClock::now() + options.connection_timeout;
  auto owner = std::make_shared<Owner>();
  owner->core = std::make_shared<PoolCore>(path, std::move(options));
  try {
    owner->worker = std::thread([core = owner->core] { core->worker_loop(); });
  } catch (const std::system_error& e) {
    return unexpected(
        AppError::pool(ErrorCause::text(std::string("could not start the pool thread: ") + e.what())));
  }
  if (!owner->core->wait_full(deadline)) {
    // Returning an error destroys the owner, which stops and joins the worker.
    if (auto lasting = owner->core->lasting_error()) return unexpected(opening_error(*lasting));
    return unexpected(owner->core->timeout_error());
  }
  return DbPool(std::move(owner));
}

Result<DbConnection> DbPool::get() const {
  return owner_->core->checkout(SteadyClock::now() + owner_->core->connection_timeout());
}

PoolStats DbPool::stats() const { return owner_->core->stats(); }

bool DbPool::sweep_now() const {
  // The sweep lowers open_ before it returns, so wait_full can't take the count from before it for
  // a full pool.
  owner_->core->sweep();
  owner_->core->request_refill();
  return owner_->core->wait_full(SteadyClock::now() + owner_->core->connection_timeout());
}

}  // namespace corvana::db
