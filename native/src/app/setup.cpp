#include "app/setup.hpp"

#include <filesystem>
#include <system_error>

namespace corvana {

namespace fs = std::filesystem;

namespace {

Result<void> create_dir_all(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return unexpected(AppError::io_errno(ec.value()));
  return {};
}

}  // namespace

Result<std::shared_ptr<AppState>> setup_app(const AppPaths& paths, SetupOptions options) {
  CORVANA_TRY_VOID(create_dir_all(paths.data_dir));

  // One running copy per data folder: before the reset and the database, so
  // no other copy's files are ever removed or written under it.
  CORVANA_TRY_VOID(hold_instance_lock(paths.data_dir));

  // Before any connection exists, so this process holds none of the files.
  perform_pending_reset(paths.data_dir, options.reset);

  const fs::path db_path = paths.data_dir / kDatabaseFileName;
  CORVANA_TRY_VOID(create_dir_all(db_path.parent_path()));

  db::DbPool pool = CORVANA_TRY(db::DbPool::open(db_path, options.pool));
  bool damaged = false;
  {
    db::DbConnection conn = CORVANA_TRY(pool.get());
    // A damaged file is left as it is: what can still be read is shown, and
    // nothing is written into it (no migration, no backfill, no clean-up).
    damaged = CORVANA_TRY(check_database_at_start(conn, db_path, options.check)) == DatabaseCheck::Damaged;
    if (!damaged) {
      CORVANA_TRY_VOID(db::run_migrations(conn, options.migrations));
      CORVANA_TRY_VOID(run_startup_backfills(conn, paths.data_dir, options.backfill_tools, options.log));
    }
  }  // the connection goes back to the pool

  if (options.start_maintenance && !damaged) {
    CORVANA_TRY_VOID(start_maintenance_thread(pool, std::move(options.maintenance)));
  }
  // Last, once nothing of the start-up writes files any more.
  if (options.sweep_leftovers) start_leftover_sweep(pool, paths.data_dir, std::move(options.sweep));

  return std::make_shared<AppState>(std::move(pool), std::move(options.secure_storage));
}

}  // namespace corvana
