#pragma once
// Brings a database to the latest schema version (PRAGMA user_version), all
// pending migrations in one transaction.
#include <functional>
#include <span>

#include "db/db_connection.hpp"
#include "db/migrations_embedded.hpp"

namespace corvana::db {

// The schema version the embedded migrations reach.
int latest_schema_version();

struct MigrationOptions {
  // Called after each migration has run (still inside the transaction), with
  // its 1-based number. For tests that interrupt an upgrade.
  std::function<void(int version)> after_migration;
};

// Applies the migrations after the file's version, up to the last of `migrations`
// (by default all embedded ones), with foreign-key enforcement off while they
// run and switched on again whatever happened. A version above the last one is
// refused and nothing is changed. Errors: Database when the pragma cannot be
// switched, Migration for anything else (the transaction is rolled back).
Result<void> run_migrations(DbConnection& conn, const MigrationOptions& options = {});
Result<void> run_migrations(DbConnection& conn, std::span<const EmbeddedMigration> migrations,
                            const MigrationOptions& options = {});

// The schema version of the file.
Result<int> schema_version(DbConnection& conn);

}  // namespace corvana::db
