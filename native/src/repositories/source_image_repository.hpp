#pragma once
// The library's images: one row per reference picture in `source_images`,
// with the stored paths of its original and thumbnail (relative to the
// application-data directory), its size, name, opaque metadata and genre. The
// files themselves are never touched here.
//
// Syncable table: every local write stamps `local_updated_at`, deletion is a
// tombstone, user-facing reads see live rows only, and a synced row replaces
// the local one only when its stamp is strictly newer.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_connection.hpp"
#include "models/source_image.hpp"

namespace corvana {

// The fixed id of the built-in demo card; demo data never leaves the device.
inline constexpr std::string_view DEMO_SEED_ID = "5eed5eed-0000-4000-8000-636f7276616e";

struct SourceImageRepository {
  // The fourteen columns every query of images selects, in the order
  // `from_row` reads them. `kColumnsSi` is the same list for queries that name
  // the table `si`. Any other query that answers `SourceImage` records (the
  // vault search) selects one of these and reads its rows with `from_row`.
  static constexpr std::string_view kColumns =
      "id, image_local_path, original_name, metadata, created_at, local_updated_at, is_deleted, "
      "thumbnail_local_path, width, height, file_size_bytes, subject_type, subject_type_source, is_demo";
  static constexpr std::string_view kColumnsSi =
      "si.id, si.image_local_path, si.original_name, si.metadata, si.created_at, si.local_updated_at, "
      "si.is_deleted, si.thumbnail_local_path, si.width, si.height, si.file_size_bytes, si.subject_type, "
      "si.subject_type_source, si.is_demo";

  // Reads the current row of `st`, whose columns `first`..`first + 13` are
  // `kColumns` in order. A NULL in a required column, a value of the wrong
  // type, or a width, height or size outside the unsigned 32-bit range fails
  // with Database.
  static Result<models::SourceImage> from_row(const db::Statement& st, int first = 0);
  // The same into an existing record, reusing the room of its strings.
  static Result<void> read_row(const db::Statement& st, models::SourceImage& into, int first = 0);

  static Result<models::SourceImage> create(db::DbConnection& conn, const std::string& id,
                                            const std::string& image_local_path,
                                            const std::optional<std::string>& original_name,
                                            const std::optional<std::string>& metadata);
  // The live row, or nothing for a missing or deleted id.
  static Result<std::optional<models::SourceImage>> get(db::DbConnection& conn, const std::string& id);
  // Live images, newest `created_at` first.
  static Result<std::vector<models::SourceImage>> list_all(db::DbConnection& conn);
  // Live images with a live mapping to the persona, newest first.
  static Result<std::vector<models::SourceImage>> list_by_persona(db::DbConnection& conn,
                                                                  const std::string& persona_id);
  // Live images without any live mapping (the Inbox), newest first.
  static Result<std::vector<models::SourceImage>> list_unmapped(db::DbConnection& conn);
  // Renames or replaces the metadata; an absent value keeps the stored one.
  static Result<models::SourceImage> update(db::DbConnection& conn, const std::string& id,
                                            const std::optional<std::string>& original_name,
                                            const std::optional<std::string>& metadata);
  // Sets the genre and who set it; a "model" write never replaces a "manual" one.
  static Result<models::SourceImage> set_subject_type(db::DbConnection& conn, const std::string& id,
                                                      const std::optional<std::string>& subject_type,
                                                      const std::string& source);
  static Result<models::SourceImage> set_dimensions(db::DbConnection& conn, const std::string& id,
                                                    std::uint32_t width, std::uint32_t height);
  static Result<models::SourceImage> set_file_size(db::DbConnection& conn, const std::string& id,
                                                   std::uint32_t size_bytes);
  static Result<models::SourceImage> set_thumbnail_path(db::DbConnection& conn, const std::string& id,
                                                        const std::string& thumbnail_local_path);
  // Tombstones the row; an unknown id changes nothing, a tombstone is stamped again.
  static Result<void> soft_delete(db::DbConnection& conn, const std::string& id);
  // Rows changed after `since` (text order), tombstones included, demo rows
  // left out, oldest change first. An empty `since` answers every row.
  static Result<std::vector<models::SourceImage>> list_dirty_since(db::DbConnection& conn,
                                                                   const std::string& since);
  // The same rows one at a time in one reused record, none of them kept.
  // Without `by_stamp` they come in table order, the cheaper read for a
  // caller that does not need the order.
  static Result<void> for_each_dirty_since(db::DbConnection& conn, const std::string& since,
                                           const std::function<void(const models::SourceImage&)>& each,
                                           bool by_stamp = true);
  // Newest-wins merge of another device's row; answers the row as stored.
  // An existing row keeps its `created_at`, thumbnail path and demo flag.
  static Result<models::SourceImage> upsert_from_sync(db::DbConnection& conn, const models::SourceImage& row);
  // The same merge without the read-back: true when it inserted or replaced the row.
  static Result<bool> merge_from_sync(db::DbConnection& conn, const models::SourceImage& row);
};

}  // namespace corvana
