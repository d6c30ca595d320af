/*
 * Implements two SQLite aggregates that count into C++ memory while a statement walks its rows.
 * Each step updates the caller's bound object directly, so that object must outlive the run, and
 * what was added before an error stays in it. The final calls answer only the row count, kept in
 * SQLite's aggregate context, which starts zeroed; both step functions rely on that for their
 * first row.
 */
#include "db/counting_functions.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <new>

namespace corvana::db {

namespace {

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
  // A C++ exception must not unwind through SQLite's C frames, so a failed allocation becomes
  // SQLite's own out-of-memory error.
  try {
    sums->add(sqlite3_value_int64(argv[0]), sqlite3_value_int64(argv[2]));
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  // Counts the row even when add skipped it for a negative id.
  ++*rows;
}

void tally_final(sqlite3_context* ctx) {
  // Size 0 asks for the context without creating one: it is null when no row was stepped, and the
  // answer is then 0.
  const auto* rows = static_cast<sqlite3_int64*>(sqlite3_aggregate_context(ctx, 0));
  sqlite3_result_int64(ctx, rows ? *rows : 0);
}

// The set is taken from the first row's argument (a parameter, the same
// for every row of one run) and kept in the aggregate's context: finding a
// pointer by its type name on each of hundreds of thousands of rows cost a
// tenth of the walk.
struct Gathering {
  std::vector<std::uint64_t>* words;
  sqlite3_int64 rows;
};

void gather_images_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* g = static_cast<Gathering*>(sqlite3_aggregate_context(ctx, sizeof(Gathering)));
  if (g == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  if (g->words == nullptr) {
    g->words = static_cast<std::vector<std::uint64_t>*>(sqlite3_value_pointer(argv[1], kRowidWordsType));
    if (g->words == nullptr) {
      sqlite3_result_error(ctx, "corvana_gather_images: no set bound", -1);
      return;
    }
  }
  ++g->rows;
  const sqlite3_int64 key = sqlite3_value_int64(argv[0]);
  if (key < 0) return;
  // A key of (70 << 32) + 5 gives image 70, which is bit 6 of word 1.
  const auto image = static_cast<std::uint64_t>(key) >> 32;
  const auto w = static_cast<std::size_t>(image >> 6);
  auto& words = *g->words;
  if (w >= words.size()) {
    try {
      // At least doubles, so that rising rowids do not resize for every new word: with 4 words, w
      // = 4 grows to 8 and w = 20 grows to 21.
      words.resize(std::max(w + 1, words.size() * 2), 0);
    } catch (const std::bad_alloc&) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
  }
  words[w] |= std::uint64_t{1} << (image & 63);
}

void gather_images_final(sqlite3_context* ctx) {
  const auto* g = static_cast<Gathering*>(sqlite3_aggregate_context(ctx, 0));
  sqlite3_result_int64(ctx, g ? g->rows : 0);
}

}  // namespace

int register_counting_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  int rc = sqlite3_create_function_v2(db, "corvana_tally", 3, kFlags, nullptr, nullptr, &tally_step, &tally_final,
                                      nullptr);
  // On failure the second function is not registered, and the caller gets SQLite's code.
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "corvana_gather_images", 2, kFlags, nullptr, nullptr, &gather_images_step,
                                    &gather_images_final, nullptr);
}

}  // namespace corvana::db
