#pragma once
// Damage to the database file. A statement that finds the file damaged
// (SQLITE_CORRUPT, SQLITE_NOTADB) reports it here; from then on the pool hands
// out connections that refuse every write, so nothing more is written into a
// file that can no longer be trusted, and the handler the program installed
// at start learns of it once (it keeps a copy and tells the user).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/app_error.hpp"

struct sqlite3;

namespace corvana::db {

// SQLite's result codes that mean the file itself is damaged.
bool is_damage_code(int sqlite_code);
// A failure that waiting cures: the database is only busy or locked.
bool is_busy_failure(const AppError& e);

// Called once, on the first damage seen in this process, with the database
// file and the error; from whichever thread saw it (or, for damage seen
// before it was installed, by set_damage_handler). It must not use the
// database.
using DamageHandler = std::function<void(const std::filesystem::path& file, const AppError& error)>;
void set_damage_handler(DamageHandler handler);

// Marks the database damaged (once) and calls the handler. `file` is the
// database file; `error` what showed the damage.
void report_damage(const std::filesystem::path& file, const AppError& error);
// Records damage that a SQLite call on `db` returned with `code`, when it is damage.
void note_failure(sqlite3* db, int code, const AppError& error);

bool database_damaged();

// The error for damage our own checks find (SQLite did not report it):
// "database disk image is malformed: <finding>" with SQLite's code for it,
// or, with `not_a_database`, "file is not a database: <finding>".
AppError damage_error(std::string finding, bool not_a_database = false);

// What the user is told about the damage (which file, where its copy is,
// what to do), once the handler has put it here; nothing before.
void set_damage_message(std::string message);
std::optional<std::string> damage_message();

// Tests only: forget a reported damage and the handler.
void reset_damage_for_tests();

}  // namespace corvana::db
