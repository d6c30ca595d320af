#pragma once
// What the three jobs that keep the tag aggregates share (the first filling,
// db/tag_aggregates_fill.cpp; the deferred fold, db/tag_aggregates_fold.cpp;
// the stale extremes read again, db/tag_aggregates_stale.cpp): a statement
// for their inner loops, and the aggregate of one tag as tag_stats keeps it.
// What it keeps true: every failure of SQLite in them is the error
// sqlite_error() makes of it, with SQLite's code and the system's errno, so
// damage is noted at the statement that met it and a busy database is known
// as busy; it leaves a job's loops as a Failure and comes out of the job
// (guarded) as the Result every repository gives.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db_connection.hpp"

namespace corvana::db::tag_rows {

// A failed SQLite call, as sqlite_error() tells it.
struct Failure {
  AppError error;
};

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    if (rc != SQLITE_OK) throw Failure{sqlite_error(db, rc)};
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool step() {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw Failure{sqlite_error(sqlite3_db_handle(s), rc)};
  }
  void run() {
    step();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  std::string_view text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col))) : std::string_view();
  }
  void bind(int i, std::string_view v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  }
  void bind(int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
};

// A creation time as SQLite holds it, ordered as SQLite orders values:
// NULL, then numbers, then text, then blobs.
struct Stamp {
  int type = SQLITE_NULL;
  std::int64_t i = 0;
  double r = 0;
  std::string t;

  static Stamp of(sqlite3_stmt* s, int col) {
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
  void bind(Stmt& st, int i) const {
    switch (type) {
      case SQLITE_INTEGER: sqlite3_bind_int64(st.s, i, this->i); break;
      case SQLITE_FLOAT: sqlite3_bind_double(st.s, i, r); break;
      case SQLITE_TEXT: st.bind(i, t); break;
      case SQLITE_BLOB: sqlite3_bind_blob(st.s, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC); break;
      default: sqlite3_bind_null(st.s, i);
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
inline void read_extremes(Stmt& st, int at, TagAgg& t) {
  t.has_first = true;
  t.first_at = Stamp::of(st.s, at);
  t.first_rowid = sqlite3_column_int64(st.s, at + 1);
  t.first_tag_en.assign(st.text(at + 2));
  t.first_category.assign(st.text(at + 3));
  t.last_at = Stamp::of(st.s, at + 4);
  t.last_at_rows = sqlite3_column_int64(st.s, at + 5);
  t.last_rowid = sqlite3_column_int64(st.s, at + 6);
  t.min_tag_en.assign(st.text(at + 7));
  t.min_tag_en_rows = sqlite3_column_int64(st.s, at + 8);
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
  explicit TagIds(sqlite3* db)
      : find_(db, "SELECT id FROM main.tag_ids WHERE tag_key = ?1"),
        make_(db, "INSERT INTO main.tag_ids (tag_key) VALUES (?1)") {}

  std::int64_t of(std::string_view key) {
    find_.bind(1, key);
    const bool found = find_.step();
    const std::int64_t id = found ? sqlite3_column_int64(find_.s, 0) : 0;
    sqlite3_reset(find_.s);
    if (found) return id;
    make_.bind(1, key);
    make_.run();
    return sqlite3_last_insert_rowid(sqlite3_db_handle(make_.s));
  }

 private:
  Stmt find_, make_;
};

// Whether image_tags is keyed by image rowid and tag id; before that step of
// the schema it was keyed by their texts, and the first filling ran then.
// Runs one job on the connection: a Failure out of it is its error, with
// what the job was doing in front of SQLite's text (its code and errno kept).
template <class F>
Result<void> guarded(DbConnection& conn, const char* what, F&& body) {
  try {
    body(conn.raw());
    return {};
  } catch (const Failure& f) {
    ErrorCause cause = f.error.source() ? *f.error.source() : ErrorCause::text(f.error.message());
    cause.display = std::string(what) + ": " + cause.display;
    return unexpected(AppError::database(std::move(cause)));
  }
}

// The jobs of the other two files that the first filling's functions and
// the readers call.
void fill(sqlite3* db);
void fill_persona_counts(sqlite3* db);
void refresh_stale(sqlite3* db);

}  // namespace corvana::db::tag_rows
