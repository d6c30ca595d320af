#pragma once
// What the program does once its database file is found damaged: it keeps a
// copy of the file beside it as it is, stops writing (db/damage.hpp), and
// tells the user in plain words which file is damaged, where the copy is and
// what to do; as an event to the page that is open and as the answer to
// get_database_damage for a page that opens later.
#include <filesystem>
#include <optional>
#include <string>

#include "util/app_handle.hpp"
#include "util/log.hpp"

namespace corvana {

inline constexpr const char* kDatabaseDamagedEvent = "database-damaged";

// "<file>.damaged-YYYYMMDDTHHMMSSZ" beside the file (UTC), for a copy made now.
std::filesystem::path damaged_copy_path(const std::filesystem::path& db_file);

// Where the record of the last kept copy lives: ".<file>.damage" beside it.
// It names the copy and the damaged file as it was then (its identity, size
// and time, and its log's): nothing writes a damaged file, so a file that
// still matches is the same file with the same damage.
std::filesystem::path damage_record_path(const std::filesystem::path& db_file);

// The kept copy of the damage the file still carries, when the record says
// there is one and the copy is still there; nothing otherwise.
std::optional<std::filesystem::path> known_damaged_copy(const std::filesystem::path& db_file);

struct KeptCopy {
  std::filesystem::path copy;
  bool reused = false;       // the damage had been copied already
  std::string failure;       // why no copy could be kept; empty when one is
};

// One kept copy per damage: the copy of an earlier finding when the file is
// unchanged since (known_damaged_copy), otherwise a new one (and a new record).
KeptCopy keep_damaged_copy(const std::filesystem::path& db_file);

// Copies the file (and its write-ahead log, when there is one, as "<copy>-wal")
// to `copy`. Io on failure; a partial copy is removed.
Result<void> copy_damaged_file(const std::filesystem::path& db_file, const std::filesystem::path& copy);

// The user's text: the damaged file, the copy (or why there is none), what to do.
std::string damage_text(const std::filesystem::path& db_file, const std::filesystem::path& copy,
                        const std::string& copy_failure = {});

// What to do to get the library back, as a sentence; `running`: the
// program is open and is to be quit first.
std::string damage_advice(const std::filesystem::path& db_file, bool running);

// Installs the response for this process: on the first damage seen, the copy
// is made on a thread of its own, the text is kept for get_database_damage and
// sent to the page as kDatabaseDamagedEvent ({"message": text}). `app` may be
// null (no page to tell); it must outlive the process's use of the database.
void install_damage_response(AppHandle* app, LogSink log = log_stderr);

}  // namespace corvana
