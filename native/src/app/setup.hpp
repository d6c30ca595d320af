#pragma once
// The start-up sequence up to the shared state: data directory, a pending
// reset, the connection pool, the schema, the one-time backfills and the
// maintenance thread. The window comes after, once AppState exists.
#include <memory>

#include "db/db_pool.hpp"
#include "db/migrations.hpp"
#include "util/app_paths.hpp"
#include "app/database_check.hpp"
#include "app/instance_lock.hpp"
#include "app/leftover_sweep.hpp"
#include "storage/local_reset.hpp"
#include "util/log.hpp"
#include "app/maintenance.hpp"
#include "storage/startup_backfill.hpp"
#include "state/app_state.hpp"

namespace corvana {

struct SetupOptions {
  db::PoolOptions pool;
  db::MigrationOptions migrations;
  ResetOptions reset;
  DatabaseCheckOptions check;
  BackfillTools backfill_tools;  // empty until the image code supplies them
  MaintenanceOptions maintenance;
  bool start_maintenance = true;
  LeftoverSweepOptions sweep;  // what an earlier run left behind, swept in the background
  bool sweep_leftovers = true;
  std::shared_ptr<SecretStore> secure_storage;  // the credential store, once there is one
  LogSink log = log_stderr;
};

// Runs the steps in order and stops at the first error (a failed reset only
// logs): the data folder's lock (Startup error when another copy holds it),
// a pending reset, the pool, the check of the file (a file found damaged is
// opened as it is, without migrations, backfills or maintenance), the schema,
// the backfills, maintenance. A database migrated before a later failure
// stays migrated.
Result<std::shared_ptr<AppState>> setup_app(const AppPaths& paths, SetupOptions options = {});

}  // namespace corvana
