#pragma once
// What the three jobs that keep the tag aggregates share (the first filling,
// db/tag_aggregates_fill.cpp; the deferred fold, db/tag_aggregates_fold.cpp;
// the stale extremes read again, db/tag_aggregates_stale.cpp): a statement
// for their inner loops, and the aggregate of one tag as tag_stats keeps it.
// What it keeps true: their statements are db::Statement and every step of
// them gives a Result, so each failure of SQLite is the error sqlite_error()
// makes of it, with SQLite's code and the system's errno: damage is noted at
// the statement that met it and a busy database is known as busy, and the
// job hands it back unchanged but for what it was doing (in_job).
#include <sqlite3.h>

#include <algorithm>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db_connection.hpp"

namespace corvana::db::tag_rows {

// A statement of the jobs, prepared on the handle they were given.
inline Result<Statement> prepare(sqlite3* db, std::string_view sql) { return Statement::prepare(db, sql); }

// Runs a statement that gives no rows and makes it ready for the next
// bindings; gives the rows it changed.
inline Result<std::int64_t> run(Statement& st) {
  Result<std::int64_t> changed = st.run();
  st.reset();
  return changed;
}

// Prepares and runs one statement that gives no rows.
inline Result<void> run_once(sqlite3* db, std::string_view sql) {
  auto st = CORVANA_TRY(prepare(db, sql));
  CORVANA_TRY_VOID(st.run());
  return {};
}

// A column of the current row as the loops read it: text (empty for NULL)
// or an integer, whatever the storage class.
inline std::string_view text(const Statement& st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), col))) : std::string_view();
}
inline std::int64_t integer(const Statement& st, int col) { return sqlite3_column_int64(st.raw(), col); }

// A creation time as SQLite holds it, ordered as SQLite orders values:
// NULL, then numbers, then text, then blobs.
struct Stamp {
  int type = SQLITE_NULL;
  std::int64_t i = 0;
  double r = 0;
  std::string t;

  static Stamp of(const Statement& st, int col) {
    sqlite3_stmt* s = st.raw();
    Stamp v;
    v.type = sqlite3_column_type(s, col);
    if (v.type == SQLITE_INTEGER) {
      v.i = sqlite3_column_int64(s, col);
    } else if (v.type == SQLITE_FLOAT) {
      v.r = sqlite3_column_double(s, col);
    } else if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) {
      const void* p = v.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(s, col))
                                            : sqlite3_column_blob(s, col);
      v.t.assign(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
    }
    return v;
  }
  int rank() const {
    switch (type) {
      case SQLITE_NULL: return 0;
      case SQLITE_INTEGER:
      case SQLITE_FLOAT: return 1;
      case SQLITE_TEXT: return 2;
      default: return 3;
    }
  }
  // <0, 0, >0 as SQLite compares the two (the BINARY collation for text).
  friend int compare(const Stamp& a, const Stamp& b) {
    if (a.rank() != b.rank()) return a.rank() < b.rank() ? -1 : 1;
    if (a.rank() == 1) {
      if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) return a.i < b.i ? -1 : a.i > b.i;
      const double x = a.type == SQLITE_INTEGER ? static_cast<double>(a.i) : a.r;
      const double y = b.type == SQLITE_INTEGER ? static_cast<double>(b.i) : b.r;
      return x < y ? -1 : x > y;
    }
    if (a.rank() == 0) return 0;
    return a.t.compare(b.t);
  }
  void bind(Statement& st, int i) const {
    switch (type) {
      case SQLITE_INTEGER: st.bind(i, this->i); break;
      case SQLITE_FLOAT: st.bind(i, r); break;
      case SQLITE_TEXT: st.bind(i, std::string_view(t)); break;
      case SQLITE_BLOB:
        st.bind_blob(i, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
        break;
      default: st.bind(i, nullptr);
    }
  }
};

// What tag_stats keeps of one tag key, built up row by row.
struct TagAgg {
  std::string_view key;  // the map's own key
  std::int64_t id = 0;   // its tag id, once asked for
  std::int64_t chunks = 0, images = 0;
  bool has_first = false;
  Stamp first_at;
  std::int64_t first_rowid = 0;
  std::string first_tag_en, first_category;
  Stamp last_at;  // NULL until a row has a time: MAX ignores NULLs
  std::int64_t last_at_rows = 0, last_rowid = 0;
  std::string min_tag_en;
  std::int64_t min_tag_en_rows = 0;
  std::vector<std::pair<std::size_t, std::int64_t>> by_category;  // category index, chunks
};

// A kept row's extremes, read from its columns in tag_stats' order
// (first_at ... min_tag_en_rows) starting at column `at`.
inline void read_extremes(const Statement& st, int at, TagAgg& t) {
  t.has_first = true;
  t.first_at = Stamp::of(st, at);
  t.first_rowid = integer(st, at + 1);
  t.first_tag_en.assign(text(st, at + 2));
  t.first_category.assign(text(st, at + 3));
  t.last_at = Stamp::of(st, at + 4);
  t.last_at_rows = integer(st, at + 5);
  t.last_rowid = integer(st, at + 6);
  t.min_tag_en.assign(text(st, at + 7));
  t.min_tag_en_rows = integer(st, at + 8);
}

// Counts one live tag row into a tag's aggregate, as the per-row triggers do.
inline void take(TagAgg& t, const Stamp& created_at, std::int64_t rowid, std::string_view tag_en,
          std::string_view category, std::int64_t n = 1) {
  t.chunks += n;
  if (!t.has_first || std::make_tuple(compare(created_at, t.first_at), rowid) < std::make_tuple(0, t.first_rowid)) {
    t.has_first = true;
    t.first_at = created_at;
    t.first_rowid = rowid;
    t.first_tag_en.assign(tag_en);
    t.first_category.assign(category);
  }
  const int against_last = compare(created_at, t.last_at);
  if (created_at.type != SQLITE_NULL && (t.last_at.type == SQLITE_NULL || against_last > 0)) {
    t.last_at = created_at;
    t.last_at_rows = n;
  } else if (against_last == 0) {
    t.last_at_rows += n;
  }
  t.last_rowid = std::max(t.last_rowid, rowid);
  if (t.min_tag_en_rows == 0 || tag_en < t.min_tag_en) {
    t.min_tag_en.assign(tag_en);
    t.min_tag_en_rows = n;
  } else if (tag_en == t.min_tag_en) {
    t.min_tag_en_rows += n;
  }
}

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Tag ids as tag_ids gives them, a key given one the first time it is asked
// for.
class TagIds {
 public:
  static Result<TagIds> open(sqlite3* db) {
    auto find = CORVANA_TRY(prepare(db, "SELECT id FROM main.tag_ids WHERE tag_key = ?1"));
    auto make = CORVANA_TRY(prepare(db, "INSERT INTO main.tag_ids (tag_key) VALUES (?1)"));
    return TagIds(db, std::move(find), std::move(make));
  }

  Result<std::int64_t> of(std::string_view key) {
    find_.bind(1, key);
    const bool found = CORVANA_TRY(find_.step());
    const std::int64_t id = found ? integer(find_, 0) : 0;
    find_.reset();
    if (found) return id;
    make_.bind(1, key);
    CORVANA_TRY_VOID(run(make_));
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
  }

 private:
  TagIds(sqlite3* db, Statement find, Statement make) : db_(db), find_(std::move(find)), make_(std::move(make)) {}

  sqlite3* db_;
  Statement find_, make_;
};

// A job's outcome as the repositories give it: a failure keeps SQLite's
// code and errno, with what the job was doing in front of its text.
inline Result<void> in_job(const char* what, Result<void> done) {
  if (done) return {};
  const AppError& e = done.error();
  ErrorCause cause = e.source() ? *e.source() : ErrorCause::text(e.message());
  cause.display = std::string(what) + ": " + cause.display;
  return unexpected(AppError::database(std::move(cause)));
}

// The jobs of the other two files that the first filling's functions and
// the readers call.
Result<void> fill(sqlite3* db);
Result<void> fill_persona_counts(sqlite3* db);
Result<void> refresh_stale(sqlite3* db);

}  // namespace corvana::db::tag_rows
