#include "db/counting_functions.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace corvana::db {

namespace {

void in_rowids(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* set = static_cast<const std::vector<bool>*>(sqlite3_value_pointer(argv[1], kRowidBitmapType));
  if (set == nullptr) {
    sqlite3_result_error(ctx, "corvana_in_rowids: no set bound", -1);
    return;
  }
  const sqlite3_int64 r = sqlite3_value_int64(argv[0]);
  sqlite3_result_int(ctx, r >= 0 && static_cast<std::size_t>(r) < set->size() && (*set)[static_cast<std::size_t>(r)]);
}

void tally_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* sums = static_cast<IdSums*>(sqlite3_value_pointer(argv[1], kIdSumsType));
  if (sums == nullptr) {
    sqlite3_result_error(ctx, "corvana_tally: no sums bound", -1);
    return;
  }
  auto* rows = static_cast<sqlite3_int64*>(sqlite3_aggregate_context(ctx, sizeof(sqlite3_int64)));
  if (rows == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  try {
    sums->add(sqlite3_value_int64(argv[0]), sqlite3_value_int64(argv[2]));
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  ++*rows;
}

void tally_final(sqlite3_context* ctx) {
  const auto* rows = static_cast<sqlite3_int64*>(sqlite3_aggregate_context(ctx, 0));
  sqlite3_result_int64(ctx, rows ? *rows : 0);
}

}  // namespace

int register_counting_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  int rc = sqlite3_create_function_v2(db, "corvana_in_rowids", 2, kFlags | SQLITE_DETERMINISTIC, nullptr, &in_rowids,
                                      nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "corvana_tally", 3, kFlags, nullptr, nullptr, &tally_step, &tally_final,
                                    nullptr);
}

}  // namespace corvana::db
