#pragma once
// What the program does once its database file is found damaged: it keeps a
// copy of the file beside it as it is, stops writing (db/damage.hpp), and
// tells the user in plain words which file is damaged, where the copy is and
// what to do; as an event to the page that is open and as the answer to
// get_database_damage for a page that opens later.
#include <filesystem>
#include <string>

#include "util/app_handle.hpp"
#include "util/log.hpp"

namespace corvana {

inline constexpr const char* kDatabaseDamagedEvent = "database-damaged";

// "<file>.damaged-YYYYMMDDTHHMMSSZ" beside the file (UTC), for a copy made now.
std::filesystem::path damaged_copy_path(const std::filesystem::path& db_file);

// Copies the file (and its write-ahead log, when there is one, as "<copy>-wal")
// to `copy`. Io on failure; a partial copy is removed.
Result<void> copy_damaged_file(const std::filesystem::path& db_file, const std::filesystem::path& copy);

// The user's text: the damaged file, the copy (or why there is none), what to do.
std::string damage_text(const std::filesystem::path& db_file, const std::filesystem::path& copy,
                        const std::string& copy_failure = {});

// Installs the response for this process: on the first damage seen, the copy
// is made on a thread of its own, the text is kept for get_database_damage and
// sent to the page as kDatabaseDamagedEvent ({"message": text}). `app` may be
// null (no page to tell); it must outlive the process's use of the database.
void install_damage_response(AppHandle* app, LogSink log = log_stderr);

}  // namespace corvana
