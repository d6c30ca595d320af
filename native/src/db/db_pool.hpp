#pragma once
// The pool of SQLite connections on the one database file. DbPool is a shared
// handle: copies share the pool. A worker thread opens connections (retrying
// with a growing delay when opening fails) and sweeps idle or expired ones,
// replacing them so that the pool stays full.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "db/db_connection.hpp"
#include "util/app_error.hpp"

namespace corvana::db {

struct PoolOptions {
  using Clock = std::chrono::steady_clock;

  std::size_t max_size = 10;
  // Longest wait for a free connection, and for the pool to fill at creation.
  std::chrono::milliseconds connection_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
  std::chrono::milliseconds sweep_interval = std::chrono::seconds(30);
  // First delay after a failed opening; it doubles up to half the timeout.
  std::chrono::milliseconds retry_initial = std::chrono::milliseconds(400);
  // Ages connections for the idle and lifetime limits (tests move it forward).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

struct PoolStats {
  std::size_t open = 0;  // connections that exist, idle or borrowed
  std::size_t idle = 0;
  std::size_t opened_total = 0;  // connections opened since creation
};

class DbPool {
 public:
  // Opens the pool and waits until every connection is open (at most the
  // connection timeout). Fails with Pool: "timed out waiting for connection",
  // followed by ": " and the last opening error when there was one. Only a
  // busy or locked database is waited for: any other opening failure (not a
  // database, damaged, cannot open, read-only, full, no permission) fails at
  // once with Pool carrying that failure's cause (its SQLite code and errno).
  static Result<DbPool> open(const std::filesystem::path& path, PoolOptions options = {});

  // Borrows a connection, waiting at most the connection timeout; fails with
  // Pool as above (at once when none is open and openings fail for good). A
  // connection that fails "SELECT 1;" is dropped and another taken. Once the
  // file was found damaged (db/damage.hpp) connections come out query-only.
  Result<DbConnection> get() const;

  PoolStats stats() const;
  // Runs a sweep now (closes idle or expired connections) and waits until the
  // worker has refilled the pool; false when that took longer than the timeout.
  bool sweep_now() const;

 private:
  struct Owner;
  explicit DbPool(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<Owner> owner_;
};

}  // namespace corvana::db
