#pragma once
// A copy of the write-ahead log back into the database file (a checkpoint)
// is where the library's changes are flushed to the disk. One that fails for
// the disk's sake (an I/O error, a full disk or quota, a read-only disk) is
// never passed over in silence: the log says so, and until a later one
// succeeds no further change commits, so nothing more piles up in a log the
// disk would not take; the refusal says why in plain words. A command that
// flushes itself (a long write between its batches) fails with the cause.
#include <optional>
#include <string>

#include "util/app_error.hpp"

struct sqlite3;

namespace corvana::db {

// Records the outcome `rc` of a checkpoint on `db`: a failure of the disk is
// kept (and logged once), a success clears what was kept. Gives the error
// for a failure of the disk, nothing otherwise (busy and locked are no
// failure: the log stays whole and the next checkpoint copies it).
std::optional<AppError> note_checkpoint_result(sqlite3* db, int rc);

// The failed flush still waiting for a successful one, as the plain text a
// refused write tells; nothing when the last flush succeeded.
std::optional<std::string> pending_flush_failure();

// Whether any flush failed since the process started (even one made good
// since): the next start then checks the whole file.
bool flush_failed_in_this_run();

// Tests only: forget a failed flush.
void reset_flush_failure_for_tests();

}  // namespace corvana::db
