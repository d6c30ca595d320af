// The stale extremes read again: the tags a fold or a single write listed in
// tag_stats_stale get their oldest, newest and smallest rows from their live
// rows once more. What it keeps true: once it has run no tag is listed, and
// every row of tag_stats holds the extremes of its live rows (a tag left
// without live rows is gone); every reader of the extremes runs it first
// (refresh_stale_tag_stats_before_reading), so no answer shows a stale one.
#include "db/tag_aggregates_fill.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/tag_aggregates_rows.hpp"
#include "db/transaction.hpp"

namespace corvana::db {

namespace tag_rows {

namespace {

// Writes a tag's extremes as read again from its rows; a tag left without
// live rows goes.
struct ExtremesWriter {
  Statement write, remove;
  static Result<ExtremesWriter> open(sqlite3* db) {
    auto write = CORVANA_TRY(
        prepare(db,
                "UPDATE tag_stats SET first_at = ?2, first_rowid = ?3, first_tag_en = ?4, first_category = ?5, "
                "last_at = ?6, last_at_rows = ?7, last_rowid = ?8, min_tag_en = ?9, min_tag_en_rows = ?10 WHERE "
                "tag_key = ?1"));
    auto remove = CORVANA_TRY(prepare(db, "DELETE FROM tag_stats WHERE tag_key = ?1"));
    return ExtremesWriter{std::move(write), std::move(remove)};
  }

  Result<void> operator()(const std::string& key, const TagAgg& t) {
    if (!t.has_first) {
      remove.bind(1, key);
      CORVANA_TRY_VOID(run(remove));
      return {};
    }
    write.bind(1, key);
    t.first_at.bind(write, 2);
    write.bind(3, t.first_rowid);
    write.bind(4, t.first_tag_en);
    write.bind(5, t.first_category);
    t.last_at.bind(write, 6);
    write.bind(7, t.last_at_rows);
    write.bind(8, t.last_rowid);
    write.bind(9, t.min_tag_en);
    write.bind(10, t.min_tag_en_rows);
    CORVANA_TRY_VOID(run(write));
    return {};
  }
};

// The listed tags, read again where their kept rows no longer tell. A kept
// row counts exactly; of its extremes, the oldest and the greatest rowid
// still hold when their chunk is live with the tag as kept (rows that went
// cannot make another older or greater, rows that came were taken in), the
// newest time and the smallest spelling while rows are counted at them. A
// tag's own rows are read in one pass when it has few, or when its smallest
// spelling went (only its rows tell the next). The lost ends of the common
// tags are found by walking the live chunks from that end, once for all of
// them: the walk ends when the last is found, after about as many chunks as
// there are chunks per row of the rarest (or, where a tag's rows lie
// together in time rather than spread, once it has passed many times the
// rows still wanted; those tags are then read from their rows). The rows or
// the walk are chosen as the per-row upkeep chooses them, so neither grows
// past the square root of the library's size.
struct StaleReader {
  sqlite3* db;
  std::int64_t rowids;  // the largest chunk rowid, standing in for their number
  ExtremesWriter& write_extremes;
  Statement kept, held, rows, at_newest, category;

  static Result<StaleReader> open(sqlite3* db, std::int64_t rowids, ExtremesWriter& write_extremes) {
    auto kept = CORVANA_TRY(
        prepare(db,
                "SELECT chunks, first_at, first_rowid, first_tag_en, first_category, last_at, last_at_rows, "
                "last_rowid, min_tag_en, min_tag_en_rows FROM tag_stats WHERE tag_key = ?1"));
    auto held = CORVANA_TRY(
        prepare(db,
                "SELECT pc.created_at, pc.category, ct.tag_en FROM prompt_chunks pc CROSS JOIN chunk_tags ct ON "
                "ct.chunk_id = pc.id AND ct.tag_key = ?2 WHERE pc.rowid = ?1 AND pc.is_deleted = 0"));
    auto rows = CORVANA_TRY(
        prepare(db,
                "SELECT pc.created_at, pc.rowid, ct.tag_en, pc.category FROM chunk_tags ct CROSS JOIN prompt_chunks "
                "pc ON pc.id = ct.chunk_id WHERE ct.tag_key = ?1 AND pc.is_deleted = 0"));
    auto at_newest = CORVANA_TRY(
        prepare(db,
                "SELECT COUNT(*) FROM prompt_chunks pc INDEXED BY idx_prompt_chunks_live_created_at CROSS JOIN "
                "chunk_tags ct ON ct.chunk_id = pc.id AND ct.tag_key = ?1 WHERE pc.is_deleted = 0 AND "
                "pc.created_at IS ?2"));
    auto category = CORVANA_TRY(prepare(db, "SELECT category FROM prompt_chunks WHERE rowid = ?1"));
    return StaleReader{db,           rowids,          write_extremes,      std::move(kept), std::move(held),
                       std::move(rows), std::move(at_newest), std::move(category), {}};
  }

  // A common tag waiting for the walks, and which of its ends they must find.
  struct Walked {
    std::string key;
    std::int64_t chunks = 0;
    TagAgg t;
    bool first = false, last = false, rowid = false;
    bool found_first = false, found_last = false, found_rowid = false;
    bool first_done = false;  // the walk went past the time of the oldest found
  };
  std::vector<Walked> walked;

  // Whether the chunk `rowid` is live with the tag; with `first`, also as
  // the kept oldest row has it.
  Result<bool> holds(const std::string& key, std::int64_t rowid, const TagAgg* first) {
    held.bind(1, rowid);
    held.bind(2, key);
    bool ok = CORVANA_TRY(held.step());
    if (ok && first)
      ok = compare(Stamp::of(held, 0), first->first_at) == 0 && text(held, 1) == first->first_category &&
           text(held, 2) == first->first_tag_en;
    held.reset();
    return ok;
  }

  // Writes the tag again from its own rows.
  Result<void> from_rows(const std::string& key) {
    TagAgg fresh;
    rows.bind(1, key);
    while (CORVANA_TRY(rows.step())) take(fresh, Stamp::of(rows, 0), integer(rows, 1), text(rows, 2), text(rows, 3));
    rows.reset();
    return write_extremes(key, fresh);
  }

  // Reads the tag's kept row and either writes it again (from its rows) or
  // leaves it for the walks.
  Result<void> take_tag(const std::string& key) {
    TagAgg t;
    kept.bind(1, key);
    const bool present = CORVANA_TRY(kept.step());
    std::int64_t chunks = 0;
    if (present) {
      chunks = integer(kept, 0);
      read_extremes(kept, 1, t);
    }
    kept.reset();
    if (!present) return {};  // gone with its last row
    const bool first_ok = CORVANA_TRY(holds(key, t.first_rowid, &t));
    const bool last_ok = t.last_at_rows > 0;
    const bool rowid_ok = CORVANA_TRY(holds(key, t.last_rowid, nullptr));
    const bool min_ok = t.min_tag_en_rows > 0;
    if (first_ok && last_ok && rowid_ok && min_ok) return {};
    if (!min_ok || chunks * chunks * 2 <= rowids) return from_rows(key);
    walked.push_back(Walked{key, chunks, std::move(t), !first_ok, !last_ok, !rowid_ok});
    return {};
  }

  // One walk over the live tag rows in the order `sql` gives them (created_at,
  // rowid, tag_key, tag_en), handing each row of a tag still wanted to `hit`,
  // which answers whether the tag is done; ends when none is wanted, or once
  // it has passed many times the rows of those still wanted (a row passed
  // costs about a sixteenth of a row read by its tag): where a tag's rows
  // lie together in time rather than spread, they are cheaper read.
  // `each_row`, when given, sees every row's time first and may end the
  // wait of tags.
  using Waiting = std::unordered_map<std::string_view, Walked*>;
  struct NoHook {
    template <class Done>
    void operator()(const Stamp&, const Done&) const {}
  };
  // Answers whether it read every row.
  template <class Wants, class Hit, class Hook = NoHook>
  Result<bool> walk(const char* sql, Wants wants, Hit hit, Hook each_row = {}) {
    Waiting waiting;
    std::int64_t wanted_rows = 0;
    for (auto& w : walked) {
      if (!wants(w)) continue;
      waiting.emplace(w.key, &w);
      wanted_rows += w.chunks;
    }
    if (waiting.empty()) return false;
    std::int64_t passed = 0;
    const auto erase = [&](Waiting::iterator it) {
      wanted_rows -= it->second->chunks;
      waiting.erase(it);
    };
    auto st = CORVANA_TRY(prepare(db, sql));
    while (!waiting.empty() && passed++ < wanted_rows * 16) {
      if (!CORVANA_TRY(st.step())) return true;
      if constexpr (!std::is_same_v<Hook, NoHook>) {
        each_row(Stamp::of(st, 0), [&](std::string_view key) {
          if (auto it = waiting.find(key); it != waiting.end()) erase(it);
        });
        if (waiting.empty()) break;
      }
      auto it = waiting.find(text(st, 2));
      if (it == waiting.end()) continue;
      if (hit(*it->second, Stamp::of(st, 0), integer(st, 1), text(st, 3))) erase(it);
    }
    return false;
  }

  Result<void> walk_and_write() {
    if (walked.empty()) return {};
    // The oldest row: the first found, or one of the same time with a
    // smaller rowid (the rows of one time come in id order). A tag is done
    // once the walk is past the time of its first row found.
    std::vector<Walked*> found_at_time;
    std::optional<Stamp> time;
    const bool read_all = CORVANA_TRY(walk(
        "SELECT pc.created_at, pc.rowid, ct.tag_key, ct.tag_en FROM prompt_chunks pc INDEXED BY "
         "idx_prompt_chunks_live_created_at CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0 "
         "ORDER BY pc.created_at ASC",
         [](const Walked& w) { return w.first; },
         [&](Walked& w, const Stamp& at, std::int64_t rowid, std::string_view tag_en) {
           if (!w.found_first) {
             found_at_time.push_back(&w);
           } else if (rowid > w.t.first_rowid) {
             return false;
           }
           w.found_first = true;
           w.t.first_at = at;
           w.t.first_rowid = rowid;
           w.t.first_tag_en.assign(tag_en);
           return false;
         },
         [&](const Stamp& at, const auto& done) {
           if (time && compare(at, *time) == 0) return;
           for (Walked* w : found_at_time) {
             w->first_done = true;
             done(w->key);
           }
           found_at_time.clear();
           time = at;
         }));
    if (read_all)
      for (Walked* w : found_at_time) w->first_done = true;
    CORVANA_TRY_VOID(walk(
        "SELECT pc.created_at, pc.rowid, ct.tag_key, ct.tag_en FROM prompt_chunks pc INDEXED BY "
         "idx_prompt_chunks_live_created_at CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0 "
         "ORDER BY pc.created_at DESC",
         [](const Walked& w) { return w.last; },
         [](Walked& w, const Stamp& at, std::int64_t, std::string_view) {
           w.found_last = true;
           w.t.last_at = at;
           return true;
         }));
    CORVANA_TRY_VOID(walk(
        "SELECT pc.created_at, pc.rowid, ct.tag_key, ct.tag_en FROM prompt_chunks pc NOT INDEXED CROSS JOIN "
         "chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0 ORDER BY pc.rowid DESC",
         [](const Walked& w) { return w.rowid; },
         [](Walked& w, const Stamp&, std::int64_t rowid, std::string_view) {
           w.found_rowid = true;
           w.t.last_rowid = rowid;
           return true;
         }));
    for (auto& w : walked) {
      // Not found within its walk: from its rows (which also tells a tag
      // left without live rows).
      if ((w.first && !w.first_done) || (w.last && !w.found_last) || (w.rowid && !w.found_rowid)) {
        CORVANA_TRY_VOID(from_rows(w.key));
        continue;
      }
      if (w.first) {
        category.bind(1, w.t.first_rowid);
        CORVANA_TRY_VOID(category.step());
        w.t.first_category.assign(text(category, 0));
        category.reset();
      }
      if (w.last) {
        at_newest.bind(1, w.key);
        w.t.last_at.bind(at_newest, 2);
        CORVANA_TRY_VOID(at_newest.step());
        w.t.last_at_rows = integer(at_newest, 0);
        at_newest.reset();
      }
      CORVANA_TRY_VOID(write_extremes(w.key, w.t));
    }
    return {};
  }
};

// Reads the extremes of every listed tag again from its live rows: tag by
// tag (StaleReader), or, when the listed tags hold a good part of all rows
// (a bundle that rewrote most of a library), in one pass over the live
// chunks, which reads each chunk once instead of once per tag row.
}  // namespace

Result<void> refresh_stale(sqlite3* db) {
  std::vector<std::string> keys;
  {
    auto list = CORVANA_TRY(prepare(db, "SELECT tag_key FROM tag_stats_stale"));
    while (CORVANA_TRY(list.step())) keys.emplace_back(text(list, 0));
  }
  if (keys.empty()) return {};
  // A tag costs the reader about the lesser of its rows and the chunks per
  // row of it.
  auto held = CORVANA_TRY(
      prepare(db,
              "WITH n (rowids) AS (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks) SELECT (SELECT "
              "COALESCE(SUM(MIN(t.chunks, n.rowids / MAX(t.chunks, 1))), 0) FROM tag_stats_stale s CROSS JOIN "
              "tag_stats t ON t.tag_key = s.tag_key), n.rowids FROM n"));
  CORVANA_TRY_VOID(held.step());
  const std::int64_t rowids = integer(held, 1);
  const bool one_pass = integer(held, 0) * 4 > rowids;
  held.reset();
  auto write_extremes = CORVANA_TRY(ExtremesWriter::open(db));
  if (one_pass) {
    std::unordered_map<std::string, TagAgg, KeyHash, std::equal_to<>> tags;
    for (auto& key : keys) tags.emplace(std::move(key), TagAgg{});
    auto rows = CORVANA_TRY(
        prepare(db,
                "SELECT pc.created_at, pc.rowid, ct.tag_en, pc.category, ct.tag_key FROM prompt_chunks pc CROSS "
                "JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0"));
    while (CORVANA_TRY(rows.step())) {
      auto it = tags.find(text(rows, 4));
      if (it != tags.end()) take(it->second, Stamp::of(rows, 0), integer(rows, 1), text(rows, 2), text(rows, 3));
    }
    for (const auto& [key, t] : tags) CORVANA_TRY_VOID(write_extremes(key, t));
  } else {
    auto reader = CORVANA_TRY(StaleReader::open(db, rowids, write_extremes));
    for (const auto& key : keys) CORVANA_TRY_VOID(reader.take_tag(key));
    CORVANA_TRY_VOID(reader.walk_and_write());
  }
  return run_once(db, "DELETE FROM tag_stats_stale");
}

}  // namespace tag_rows

using namespace tag_rows;

Result<void> refresh_stale_tag_stats(DbConnection& conn) {
  return in_job("reading the tag extremes again", refresh_stale(conn.raw()));
}

Result<void> refresh_stale_tag_stats_before_reading(DbConnection& conn) {
  if (CORVANA_TRY(conn.query_int64("SELECT EXISTS (SELECT 1 FROM tag_stats_stale)")).value_or(0) == 0) return {};
  // A library found damaged is only read: it answers with what it holds.
  if (CORVANA_TRY(conn.query_int64("PRAGMA query_only")).value_or(0) != 0) return {};
  if (conn.in_transaction()) return refresh_stale_tag_stats(conn);
  return with_transaction(conn, [](DbConnection& tx) { return refresh_stale_tag_stats(tx); });
}

}  // namespace corvana::db

