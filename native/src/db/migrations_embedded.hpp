#pragma once
#include <string_view>
#include <vector>

namespace corvana::db {

struct EmbeddedMigration {
  std::string_view name;  // file name without extension, e.g. "0001_initial_schema"
  std::string_view sql;
};

// The migration files of native/migrations, in order, compiled into the binary.
const std::vector<EmbeddedMigration>& embedded_migrations();

}  // namespace corvana::db
