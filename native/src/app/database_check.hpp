#pragma once
// The check of the database file at start, before the schema is touched: a
// file from a newer version is refused in plain words; a file cut short, or
// one that fails SQLite's quick check, is reported as damaged
// (db/damage.hpp).
//
// A start reads only what it needs. The whole file is checked at start only
// after a run that did not stop cleanly (killed, crashed, or one that met a
// failed flush): for at most a budget while start-up waits, then to the end
// on a thread of its own. After a clean stop the file is checked in idle
// time instead, one table (with its indexes) at a time, each slice once the
// user has left the program alone for a while, with a record in the data
// folder of where the pass got to, so that a pass spread over many runs
// still covers the whole file. A check reads through the system's calls
// into a small cache of its own rather than the memory map the other
// connections use, so the pages it walks never add to the process's memory.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "db/db_connection.hpp"
#include "util/log.hpp"

namespace corvana {

struct DatabaseCheckOptions {
  // How long the quick check may hold up start-up.
  std::chrono::milliseconds budget{5};
  // Whether a check that ran out of its budget goes on in the background.
  bool finish_in_background = true;
  // The last run stopped cleanly: the whole check waits for idle time.
  bool last_stop_clean = false;
  // Idle-time slices: not before this long after start, and each only after
  // this long without a command.
  std::chrono::milliseconds first_slice_after = std::chrono::seconds(90);
  std::chrono::milliseconds idle_before_slice = std::chrono::seconds(30);
  // A pass over the whole file begins again this long after one finished.
  std::chrono::hours pass_every{24};
  LogSink log = log_stderr;
};

enum class DatabaseCheck { Sound, Damaged };

// Startup error for a file of a newer version; otherwise whether the file is
// damaged as far as the check got (damage is also reported to db/damage.hpp).
Result<DatabaseCheck> check_database_at_start(db::DbConnection& conn, const std::filesystem::path& db_file,
                                              const DatabaseCheckOptions& options = {});

// Where the idle-time pass records how far it got: ".corvana-check" beside the file.
std::filesystem::path check_record_path(const std::filesystem::path& db_file);

struct CheckSlice {
  std::string table;        // the table checked (with its indexes); empty when there was none to check
  bool damaged = false;     // reported to db/damage.hpp as well
  bool pass_done = false;   // that was the last table of the pass
  std::string finding;      // the check's first finding when damaged
};

// Checks the next table of the pass the record names (the first, when none
// is under way) and moves the record on. Nothing when the pass finished less
// than `pass_every` ago. Errors other than damage (the file busy, unreadable)
// leave the record as it was.
Result<std::optional<CheckSlice>> check_next_slice(const std::filesystem::path& db_file,
                                                   std::chrono::hours pass_every = std::chrono::hours(24));

// Commands the user sends: idle time is measured from the last one.
void note_command_activity();

// The marker of a running copy in the data folder: present at start when the
// last run did not stop cleanly. Set at start (giving whether the last stop
// was clean), cleared at a clean stop.
bool mark_running(const std::filesystem::path& data_dir);
void mark_clean_stop(const std::filesystem::path& data_dir);

}  // namespace corvana
