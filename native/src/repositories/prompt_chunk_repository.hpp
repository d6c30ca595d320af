#pragma once
// Prompt chunks (the categorised pieces of an image's analysis) and the tag
// index `chunk_tags` derived from their text. Free functions over a borrowed
// connection; the caller decides whether a transaction surrounds a call.
//
// Invariant kept by every write here: a live chunk has exactly one
// `chunk_tags` row per key that extract_tags finds in its text (with that
// tag's first spelling), and a tombstoned chunk has none. The aggregates of
// the live tag rows (image_tags, tag_stats, category_tag_counts) follow every
// change by database triggers, or, for an image analysed again, by one fold
// of its changes.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db_connection.hpp"
#include "models/prompt_chunk.hpp"
#include "util/text.hpp"

namespace corvana::db {
class DeferredTagChanges;
}

namespace corvana {

// A chunk row as a synced merge left it (the merge's RETURNING columns).
struct MergedChunk {
  std::string id;
  std::string text_en;
  bool is_deleted = false;
};

struct PromptChunkRepository {
  // The newest-wins merge of a synced chunk row: an INSERT of these columns,
  // in this order, followed by this conflict clause (an equal or older stamp
  // keeps the local row). Shared by the merge of one row and the bundle's
  // merge of many rows in one statement.
  static constexpr std::string_view kSyncColumns =
      "id, source_image_id, category, text_en, confidence, created_at, local_updated_at, is_deleted";
  static constexpr std::string_view kSyncConflict =
      " ON CONFLICT(id) DO UPDATE SET source_image_id = excluded.source_image_id, category = "
      "excluded.category, text_en = excluded.text_en, confidence = excluded.confidence, local_updated_at = "
      "excluded.local_updated_at, is_deleted = excluded.is_deleted WHERE excluded.local_updated_at > "
      "prompt_chunks.local_updated_at";

  // "id, source_image_id, category, text_en, confidence, created_at, local_updated_at, is_deleted"
  static Result<models::PromptChunk> from_row(const db::Statement& st);
  // The same into an existing record, reusing the room of its strings.
  static Result<void> read_row(const db::Statement& st, models::PromptChunk& into);

  // Creates a live chunk with a new id on a live image. An image id that
  // names no image, or a deleted one, is refused with NotFound: a chunk there
  // would count in the tag statistics and be sent for translation.
  static Result<models::PromptChunk> create(db::DbConnection& conn, const std::string& source_image_id,
                                            const models::NewPromptChunk& input);
  static Result<std::optional<models::PromptChunk>> get(db::DbConnection& conn, const std::string& id);
  static Result<models::PromptChunk> update(db::DbConnection& conn, const std::string& id,
                                            const std::string& text_en);
  static Result<void> soft_delete(db::DbConnection& conn, const std::string& id);
  static Result<void> soft_delete_by_source_image(db::DbConnection& conn, const std::string& source_image_id);
  // An image analysed again: its live chunks replaced by `chunks` (created as
  // create does). The new chunks go in before
  // the old ones are tombstoned, so that a tag the image keeps finds its
  // newest row among the new chunks instead of being looked for again
  // across the library.
  // Its tag aggregates are kept once for the whole image (db::defer_tag_index
  // and its fold) in the caller's transaction (one of its own when none is
  // open), which must not be inside another deferral; tags whose oldest or
  // newest row went stay listed for their readers
  // (db::refresh_stale_tag_stats_before_reading).
  static Result<void> replace_for_source_image(db::DbConnection& conn, const std::string& source_image_id,
                                               const std::vector<models::NewPromptChunk>& chunks);

  static Result<std::vector<models::PromptChunk>> list_by_source_image(db::DbConnection& conn,
                                                                       const std::string& source_image_id);
  static Result<std::vector<models::PromptChunk>> list_by_persona(db::DbConnection& conn,
                                                                  const std::string& persona_id);
  static Result<std::vector<models::PromptChunk>> list_all(db::DbConnection& conn);

  // Grows chunks of the image in place and adds new ones; the first failure
  // ends the call, leaving earlier writes for the caller's transaction.
  static Result<void> append(db::DbConnection& conn, const std::string& source_image_id,
                             const std::vector<models::PromptChunkTextUpdate>& updates,
                             const std::vector<models::NewPromptChunk>& creates);

  static Result<void> replace_chunk_tags(db::DbConnection& conn, const std::string& chunk_id,
                                         std::string_view text_en);

  // Chunks stamped after the cursor, tombstones included, demo image excluded.
  static Result<std::vector<models::PromptChunk>> list_dirty_since(db::DbConnection& conn,
                                                                   const std::string& cursor);
  // The same rows one at a time in one reused record, none of them kept: a
  // library has many chunks. Without `by_stamp` they come in table order, the
  // cheaper read for a caller that only adds them up.
  static Result<void> for_each_dirty_since(db::DbConnection& conn, const std::string& cursor,
                                           const std::function<void(const models::PromptChunk&)>& each,
                                           bool by_stamp = true);
  // Newest-wins merge of a row from another device (an equal stamp keeps the
  // local row); answers the stored row.
  static Result<models::PromptChunk> upsert_from_sync(db::DbConnection& conn, const models::PromptChunk& row);
  // The same merge without the read-back: true when it inserted or replaced
  // the row (its tag rows rewritten with it). It is the two steps below.
  static Result<bool> merge_from_sync(db::DbConnection& conn, const models::PromptChunk& row);
  // The row alone, one statement: on failure nothing is written.
  static Result<bool> merge_row_from_sync(db::DbConnection& conn, const models::PromptChunk& row);
  // After a merge that changed the row: its tag rows rewritten from the text
  // (none for a tombstone). A failure here leaves the row without its tags,
  // so the caller's transaction must not commit. Not while the tag index is
  // deferred (db::defer_tag_index): that takes the one below.
  static Result<void> retag_merged(db::DbConnection& conn, const models::PromptChunk& row);
  // The same for many merged rows at once (an id merged twice takes its last
  // text). A tag row that stays the same is left in place, so the tag
  // aggregates only see the tags that actually come or go; while the tag
  // index is deferred, it lists those in `deferred` for the fold itself.
  static Result<void> retag_merged_rows(db::DbConnection& conn, const std::vector<MergedChunk>& rows,
                                        db::DeferredTagChanges& deferred);

  // Tag statistics over `chunk_tags` (tag_statistics.cpp). A persona id
  // limits them to the persona's live mappings.
  static Result<std::vector<models::TagCatalogEntry>> get_tag_catalog(
      db::DbConnection& conn, const std::optional<std::string>& persona_id);
  // A persona's tags in the catalogue's order; with `live_images_only` the
  // counts leave out its images that are deleted (the filter panel's scope).
  static Result<std::vector<models::TagCatalogEntry>> get_persona_tag_catalog(db::DbConnection& conn,
                                                                              const std::string& persona_id,
                                                                              bool live_images_only);
  // The live chunks per category and tag (of the persona's live images when
  // one is given): by category, then the most chunks first, then by key; each
  // with the library-wide first spelling of its tag.
  static Result<std::vector<models::TagCatalogEntry>> get_category_tag_counts(
      db::DbConnection& conn, const std::optional<std::string>& persona_id);
  static Result<std::vector<models::CooccurringTagEntry>> get_cooccurring_tags(
      db::DbConnection& conn, const std::string& tag_key, const std::optional<std::string>& persona_id,
      std::uint32_t limit);
  static Result<std::vector<models::TagInsightsExportRow>> get_tag_insights_export(
      db::DbConnection& conn, const std::optional<std::string>& persona_id);
 private:
  // create and replace_chunk_tags; with `deferred`, while the tag index is
  // deferred, the tag rows that come and go are listed there for the fold.
  static Result<models::PromptChunk> create_chunk(db::DbConnection& conn, const std::string& source_image_id,
                                                  const models::NewPromptChunk& input,
                                                  db::DeferredTagChanges* deferred);
  static Result<void> write_chunk_tags(db::DbConnection& conn, const std::string& chunk_id,
                                       std::string_view text_en, db::DeferredTagChanges* deferred);
};

}  // namespace corvana
