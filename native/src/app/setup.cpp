#include "app/setup.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "app/database_damage.hpp"
#include "db/damage.hpp"

namespace corvana {

namespace fs = std::filesystem;

namespace {

Result<void> create_dir_all(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return unexpected(AppError::io_errno(ec.value()));
  return {};
}

// Whether the folder holds anything of a library besides its database file:
// stored pictures or thumbnails.
bool holds_a_library(const fs::path& data_dir) {
  for (const char* top : {"images", "thumbnails"}) {
    std::error_code ec;
    fs::directory_iterator it(data_dir / top, ec);
    if (!ec && it != fs::directory_iterator()) return true;
  }
  return false;
}

// A log (and its index) whose database file is gone belongs to a file that is
// no longer there: opening a new file beside it would replay another file's
// pages into it. It is set aside under a name of its own, never removed.
void set_aside_orphan_log(const fs::path& db_path, const LogSink& log) {
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path file = db_path;
    file += suffix;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) continue;
    fs::path aside = file;
    aside += ".without-database";
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
      aside = file;
      aside += ".without-database-" + std::to_string(n);
    }
    fs::rename(file, aside, ec);
    if (log) {
      log(ec ? "[startup] could not set aside " + file.string() + " (" + ec.message() + ")"
             : "[startup] " + file.string() + " had no database file beside it; it was set aside as " +
                   aside.string());
    }
  }
}

}  // namespace

Result<std::shared_ptr<AppState>> setup_app(const AppPaths& paths, SetupOptions options) {
  CORVANA_TRY_VOID(ensure_private_dir(paths.data_dir, log_stderr));

  // One running copy per data folder: before the reset and the database, so
  // no other copy's files are ever removed or written under it.
  CORVANA_TRY_VOID(hold_instance_lock(paths.data_dir));

  // Before any connection exists, so this process holds none of the files.
  perform_pending_reset(paths.data_dir, options.reset);
  // A reset makes the folder anew: its lock is taken on the new one.
  CORVANA_TRY_VOID(hold_instance_lock(paths.data_dir));

  const fs::path db_path = paths.data_dir / kDatabaseFileName;
  CORVANA_TRY_VOID(create_dir_all(db_path.parent_path()));

  // What was there before SQLite sees the path: an empty file beside stored
  // pictures is a library that lost its content, not a new library.
  struct stat st {};
  const bool present = ::lstat(db_path.c_str(), &st) == 0;
  const bool empty_file = present && S_ISREG(st.st_mode) && st.st_size == 0;
  if (empty_file && holds_a_library(paths.data_dir))
    return unexpected(db::damage_error("the file is empty (0 bytes) while the pictures of a library are beside it",
                                       true));
  if (!present) set_aside_orphan_log(db_path, options.log);
  // Damage an earlier run found and copied, in a file nothing has changed
  // since: known at once, without reading the file again, and copied once.
  bool damaged = false;
  if (present && !empty_file && known_damaged_copy(db_path)) {
    db::report_damage(db_path, db::damage_error("found by an earlier run, and not repaired since"));
    damaged = true;
  }

  // Whether the last run stopped cleanly decides how much of the file the
  // start reads.
  options.check.last_stop_clean = mark_running(paths.data_dir);

  db::DbPool pool = CORVANA_TRY(db::DbPool::open(db_path, options.pool));
  {
    db::DbConnection conn = CORVANA_TRY(pool.get());
    // A damaged file is left as it is: what can still be read is shown, and
    // nothing is written into it (no migration, no backfill, no clean-up).
    if (!damaged)
      damaged = CORVANA_TRY(check_database_at_start(conn, db_path, options.check)) == DatabaseCheck::Damaged;
    if (!damaged) {
      CORVANA_TRY_VOID(db::run_migrations(conn, options.migrations));
      CORVANA_TRY_VOID(run_startup_backfills(conn, paths.data_dir, options.backfill_tools, options.log));
    }
  }  // the connection goes back to the pool

  if (options.start_maintenance && !damaged) {
    CORVANA_TRY_VOID(start_maintenance_thread(pool, std::move(options.maintenance)));
  }
  // Last, once nothing of the start-up writes files any more. Rows read from
  // a damaged file say nothing reliable about the files.
  if (options.sweep_leftovers && !damaged) {
    options.sweep.database_new = !present || empty_file;
    start_leftover_sweep(pool, paths.data_dir, std::move(options.sweep));
  }

  return std::make_shared<AppState>(std::move(pool), std::move(options.secure_storage));
}

}  // namespace corvana
