#pragma once
// Internal state of DbPool, shared by the pool handles, the worker thread and
// every borrowed connection (which gives itself back here).
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/db_connection.hpp"
#include "db/db_pool.hpp"

namespace corvana::db {

class PoolCore : public std::enable_shared_from_this<PoolCore> {
 public:
  PoolCore(std::filesystem::path path, PoolOptions options)
      : path_(std::move(path)), options_(std::move(options)) {}

  // Called by DbConnection when the borrower is done with it.
  void give_back(std::unique_ptr<DbConnection::Raw> raw);

  Result<DbConnection> checkout(std::chrono::steady_clock::time_point deadline);
  // Blocks until the pool is full or the deadline passes.
  bool wait_full(std::chrono::steady_clock::time_point deadline);
  // The worker: fills the pool, retrying failed openings, and sweeps.
  void worker_loop();
  void sweep();
  void shutdown();
  PoolStats stats();
  AppError timeout_error();
  // The lasting opening failure, when the last opening failed that way.
  std::optional<AppError> lasting_error();
  std::chrono::milliseconds connection_timeout() const { return options_.connection_timeout; }
  // Wakes the worker so that it opens what is missing.
  void request_refill() { worker_cv_.notify_all(); }

 private:
  void open_missing(std::unique_lock<std::mutex>& lock);
  AppError timeout_error_locked();

  const std::filesystem::path path_;
  const PoolOptions options_;

  std::mutex mutex_;
  std::condition_variable available_;  // a connection came back or was opened
  std::condition_variable worker_cv_;  // the worker has something to do
  std::deque<std::unique_ptr<DbConnection::Raw>> idle_;
  std::size_t open_ = 0;
  std::size_t opened_total_ = 0;
  std::optional<std::string> last_error_;
  // The last opening failed for a cause waiting does not cure (not a
  // database, damaged, cannot open, read-only, full, no permission): waiters
  // are answered with it at once instead of at the timeout.
  std::optional<AppError> lasting_error_;
  bool stopping_ = false;
};

}  // namespace corvana::db
