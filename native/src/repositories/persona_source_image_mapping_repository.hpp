#pragma once
// The many-to-many link between personas and source images. An image without
// a live mapping is in the Inbox. At most one row per (persona, image) pair,
// live or tombstoned: attaching again revives the row in place. Syncable table.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_connection.hpp"
#include "models/persona_source_image_mapping.hpp"
#include "models/source_image.hpp"

namespace corvana {

struct PersonaSourceImageMappingRepository {
  static constexpr std::string_view kColumns =
      "id, persona_id, source_image_id, local_updated_at, is_deleted";

  static Result<models::PersonaSourceImageMapping> from_row(const db::Statement& st);

  // Idempotent attach: a new row, a revived tombstone (same id) or the live
  // row again, always with a fresh stamp. Unknown persona or image ids fail
  // the foreign key (Database).
  static Result<models::PersonaSourceImageMapping> create(db::DbConnection& conn,
                                                          const std::string& persona_id,
                                                          const std::string& source_image_id);
  // Detach; NotFound when the pair has no live mapping.
  static Result<void> soft_delete_pair(db::DbConnection& conn, const std::string& persona_id,
                                       const std::string& source_image_id);
  // Tombstones every live mapping of the image; earlier tombstones keep their stamps.
  static Result<void> soft_delete_by_source_image(db::DbConnection& conn, const std::string& source_image_id);
  static Result<std::vector<models::PersonaSourceImageMapping>> list_by_source_image(
      db::DbConnection& conn, const std::string& source_image_id);
  // Every live mapping, also of tombstoned personas or images.
  static Result<std::vector<models::PersonaSourceImageMapping>> list_all(db::DbConnection& conn);
  // For each of the images, the ids of the live personas it has a live link
  // to, in the order the links were made; an image without one has no entry.
  static Result<std::map<std::string, std::vector<std::string>>> persona_ids_by_image(
      db::DbConnection& conn, const std::vector<models::SourceImage>& images);
  // Changed mappings, tombstones included, those of the demo image left out.
  static Result<std::vector<models::PersonaSourceImageMapping>> list_dirty_since(db::DbConnection& conn,
                                                                                 const std::string& since);
  // Newest-wins by id. A row whose (persona, image) pair is held here under
  // another id merges onto that row, newest-wins too, which keeps its own id:
  // the devices then agree on the pair's state though not on its id. True
  // when a row was inserted or replaced.
  static Result<bool> merge_from_sync(db::DbConnection& conn, const models::PersonaSourceImageMapping& row);
  // The merge, then the row as stored afterwards (by id, else by pair).
  static Result<models::PersonaSourceImageMapping> upsert_from_sync(
      db::DbConnection& conn, const models::PersonaSourceImageMapping& row);
};

}  // namespace corvana
