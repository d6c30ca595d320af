#pragma once
// The check of the database file at start, before the schema is touched: a
// file from a newer version is refused in plain words; a file cut short, or
// one that fails SQLite's quick check, is reported as damaged
// (db/damage.hpp). The quick check reads every page, so at start it runs for
// at most a budget; a larger file is checked to the end on a thread of its
// own, where damage found later is reported the same way.
#include <chrono>
#include <filesystem>

#include "db/db_connection.hpp"
#include "util/log.hpp"

namespace corvana {

struct DatabaseCheckOptions {
  // How long the quick check may hold up start-up.
  std::chrono::milliseconds budget{5};
  // Whether a check that ran out of its budget goes on in the background.
  bool finish_in_background = true;
  LogSink log = log_stderr;
};

enum class DatabaseCheck { Sound, Damaged };

// Startup error for a file of a newer version; otherwise whether the file is
// damaged as far as the check got (damage is also reported to db/damage.hpp).
Result<DatabaseCheck> check_database_at_start(db::DbConnection& conn, const std::filesystem::path& db_file,
                                              const DatabaseCheckOptions& options = {});

}  // namespace corvana
