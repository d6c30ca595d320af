#pragma once
// The upkeep of the tag aggregates (image_tags, tag_stats,
// category_tag_counts, persona_tag_counts) beyond what the triggers do row by
// row, in three jobs of a file each: the first filling from the live tag rows
// already in a library, for the migrations that add them
// (tag_aggregates_fill.cpp); the deferred fold of a writer of many rows
// (tag_aggregates_fold.cpp); the stale extremes read again
// (tag_aggregates_stale.cpp). Their failures are SQLite's errors as
// sqlite_error() tells them (tag_aggregates_rows.hpp).
#include <memory>
#include <string_view>

#include "db/db_connection.hpp"

namespace corvana::db {

// Registers on the connection (again is harmless):
//   corvana_fill_tag_aggregates()  fills the three empty aggregate tables in
//                                  one pass over the live chunks in image
//                                  order, the grouping done in memory; NULL,
//                                  or an error when a write fails.
//   corvana_fill_persona_tag_counts()  fills the empty persona_tag_counts,
//                                  persona by persona, the same way.
Result<void> register_tag_aggregates_fill(DbConnection& conn);

// The tag rows a deferring writer adds and removes itself, kept in memory
// until the fold: listing them in a table only to read them back cost about
// as much as the tag rows themselves. One object serves one connection.
class DeferredTagChanges {
 public:
  DeferredTagChanges();
  ~DeferredTagChanges();
  DeferredTagChanges(const DeferredTagChanges&) = delete;
  DeferredTagChanges& operator=(const DeferredTagChanges&) = delete;

  // The chunk whose tag rows change next, as it is stored now: true when it
  // is live, and only then do its changes count (add).
  Result<bool> chunk(DbConnection& conn, std::string_view chunk_id);
  // A tag row of that chunk that came (+1) or went (-1).
  void add(int delta, std::string_view tag_key, std::string_view tag_en);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend Result<void> fold_deferred_tag_index(DbConnection& conn, DeferredTagChanges& changes);
};

// Deferred upkeep for a writer of many rows, inside its own write
// transaction: after defer_tag_index the changes of the tag index are only
// collected (those that follow from chunk rows by the triggers in
// tag_index_pending, the tag rows the writer writes itself in `changes`, the
// chunks added or changed, for their full-text rows, in text_index_pending);
// fold_deferred_tag_index applies them in one pass and ends the deferral, and
// must run before that transaction commits. Tags whose oldest or newest row
// went are marked stale; refresh_stale_tag_stats reads their extremes again
// from their rows (run once the writer is done; cheap when nothing is
// marked).
Result<void> defer_tag_index(DbConnection& conn);
Result<void> fold_deferred_tag_index(DbConnection& conn, DeferredTagChanges& changes);
Result<void> refresh_stale_tag_stats(DbConnection& conn);

// A writer of one image at a time (an image analysed again) folds its
// changes the same way but leaves the stale tags listed when it commits:
// reading their extremes again costs up to the square root of the library's
// size per tag, and a tag listed by several writes is read once. So every
// reader of the extremes (tag_stats' first_*, last_* and min_* columns) calls
// this first: when tags are listed, it reads them again in a transaction of
// its own (or in the caller's, when one is open). Only the counts of
// tag_stats are always exact.
Result<void> refresh_stale_tag_stats_before_reading(DbConnection& conn);

}  // namespace corvana::db
