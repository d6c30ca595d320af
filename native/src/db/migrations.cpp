#include "db/migrations.hpp"

#include <string>

#include "db/tag_aggregates_fill.hpp"
#include "db/text_functions.hpp"
#include "db/transaction.hpp"

namespace corvana::db {

namespace {

// The rebuild of source_images (migration 3) must leave every reference intact.
constexpr int kForeignKeyCheckAfter = 3;

AppError migration_error(std::string text, int code = 0) {
  ErrorCause c;
  c.code = code;
  c.debug = "MigrationError(" + debug_quote(text) + ")";
  c.display = std::move(text);
  return AppError::migration(std::move(c));
}

// A Database error of a migration step, re-labelled with the step.
AppError migration_error(const std::string& context, const AppError& db_error) {
  int code = db_error.source() ? db_error.source()->code : 0;
  return migration_error(context + ": " + db_error.message(), code);
}

Result<void> check_foreign_keys(DbConnection& conn, std::string_view after) {
  auto st = CORVANA_TRY(conn.prepare("SELECT * FROM pragma_foreign_key_check;"));
  if (!CORVANA_TRY(st.step())) return {};
  auto table = st.get_text(0);
  auto parent = st.get_text(2);
  std::string text = "foreign key check failed after " + std::string(after);
  if (table && parent) text += ": a row of " + *table + " references a missing row of " + *parent;
  return unexpected(migration_error(std::move(text)));
}

Result<void> apply_pending(DbConnection& conn, std::span<const EmbeddedMigration> migrations,
                           const MigrationOptions& options) {
  const int target = static_cast<int>(migrations.size());
  auto version = schema_version(conn);
  if (!version) return unexpected(migration_error("could not read the schema version", version.error()));
  if (*version == target) return {};
  if (*version > target) {
    return unexpected(migration_error("database schema version " + std::to_string(*version) +
                                      " is newer than the latest this build knows (" +
                                      std::to_string(target) + ")"));
  }

  auto done = with_transaction(conn, [&](DbConnection& tx) -> Result<void> {
    // Read again under the write lock: another process may have migrated meanwhile.
    auto current = schema_version(tx);
    if (!current) return unexpected(migration_error("could not read the schema version", current.error()));
    if (*current >= target) return {};
    for (int i = *current; i < target; ++i) {
      const EmbeddedMigration& m = migrations[static_cast<std::size_t>(i)];
      if (auto r = tx.exec(m.sql); !r) {
        return unexpected(migration_error("migration " + std::string(m.name) + " failed", r.error()));
      }
      if (i + 1 == kForeignKeyCheckAfter) {
        if (auto r = check_foreign_keys(tx, m.name); !r) {
          if (r.error().kind() == AppError::Kind::Migration) return r;
          return unexpected(migration_error("foreign key check failed", r.error()));
        }
      }
      if (options.after_migration) options.after_migration(i + 1);
    }
    // Written once, at the end: a file is always at a version it fully reached.
    if (auto r = tx.exec("PRAGMA user_version = " + std::to_string(target)); !r) {
      return unexpected(migration_error("could not write the schema version", r.error()));
    }
    return {};
  });
  if (!done && done.error().kind() != AppError::Kind::Migration) {
    return unexpected(migration_error("migration transaction failed", done.error()));
  }
  return done;
}

}  // namespace

int latest_schema_version() { return static_cast<int>(embedded_migrations().size()); }

Result<int> schema_version(DbConnection& conn) {
  auto v = CORVANA_TRY(conn.query_int64("PRAGMA user_version"));
  return static_cast<int>(v.value_or(0));
}

Result<void> run_migrations(DbConnection& conn, const MigrationOptions& options) {
  const auto& all = embedded_migrations();
  return run_migrations(conn, std::span<const EmbeddedMigration>(all.data(), all.size()), options);
}

Result<void> run_migrations(DbConnection& conn, std::span<const EmbeddedMigration> migrations,
                            const MigrationOptions& options) {
  // Outside any transaction: the pragma is a no-op inside one.
  CORVANA_TRY_VOID(conn.exec("PRAGMA foreign_keys = OFF"));
  // Migrations that derive tag keys fold text as the repositories do.
  CORVANA_TRY_VOID(register_text_functions(conn));
  CORVANA_TRY_VOID(register_tag_aggregates_fill(conn));
  Result<void> migrated = apply_pending(conn, migrations, options);
  // Enforcement comes back on whatever happened above; failing that is the
  // error that counts.
  CORVANA_TRY_VOID(conn.exec("PRAGMA foreign_keys = ON"));
  return migrated;
}

}  // namespace corvana::db
