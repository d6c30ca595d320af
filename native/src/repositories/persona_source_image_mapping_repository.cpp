/*
 * Stores the links between personas and images, one row per pair, with deletion as a flag so that
 * it can be synced. Creating a link that was deleted revives the pair's row instead of adding
 * another. Local changes stamp local_updated_at, list_dirty_since selects by it, and
 * merge_from_sync compares it so that the newer side wins. A row can be matched by its id or by
 * its pair, as two devices may link the same pair under different ids.
 */
#include "repositories/persona_source_image_mapping_repository.hpp"

#include "util/uuid.hpp"

namespace corvana {

namespace {

using models::PersonaSourceImageMapping;
using Repo = PersonaSourceImageMappingRepository;

std::string select_from(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += Repo::kColumns;
  sql += " FROM persona_source_image_mappings ";
  sql += tail;
  return sql;
}

template <class... Args>
Result<std::vector<PersonaSourceImageMapping>> query_all(db::DbConnection& conn, const std::string& sql,
                                                         const Args&... args) {
  auto st = CORVANA_TRY(conn.prepare(sql));
  st.bind_all(args...);
  std::vector<PersonaSourceImageMapping> out;
  while (CORVANA_TRY(st.step())) out.push_back(CORVANA_TRY(Repo::from_row(st)));
  return out;
}

}  // namespace

// Reads by position, so Repo::kColumns must name the id, persona, image, stamp and deleted flag in
// this order.
Result<PersonaSourceImageMapping> Repo::from_row(const db::Statement& st) {
  PersonaSourceImageMapping m;
  m.id = CORVANA_TRY(st.get_text(0));
  m.persona_id = CORVANA_TRY(st.get_text(1));
  m.source_image_id = CORVANA_TRY(st.get_text(2));
  m.local_updated_at = CORVANA_TRY(st.get_text(3));
  m.is_deleted = CORVANA_TRY(st.get_bool(4));
  return m;
}

// An existing row for the pair, live or deleted, takes the conflict branch: it becomes live with a
// new stamp and keeps its old id, and the uuid generated here goes unused.
Result<PersonaSourceImageMapping> Repo::create(db::DbConnection& conn, const std::string& persona_id,
                                               const std::string& source_image_id) {
  // A deleted persona takes no images: the mapping would hide the image from
  // the inbox behind a persona nobody sees. Checked in the same statement; an
  // unknown persona is still refused by the foreign key.
  const auto changed = CORVANA_TRY(conn.execute(
      "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, local_updated_at, "
      "is_deleted) "
      "SELECT ?1, ?2, ?3, CURRENT_TIMESTAMP, 0 WHERE NOT EXISTS (SELECT 1 FROM personas WHERE id = ?2 AND "
      "is_deleted <> 0) ON CONFLICT(persona_id, source_image_id) DO UPDATE SET "
      "is_deleted = 0, local_updated_at = CURRENT_TIMESTAMP",
      new_uuid_v4(), persona_id, source_image_id));
  // The conflict branch counts as a change as well, so zero means that the SELECT gave no row,
  // which happens when the persona is a tombstone.
  if (changed == 0) return unexpected(AppError::not_found("persona " + persona_id + " not found"));
  // Looked up by pair, not by the generated uuid, which is not in the table when an older row was
  // revived.
  auto rows = CORVANA_TRY(
      query_all(conn, select_from("WHERE persona_id = ?1 AND source_image_id = ?2 AND is_deleted = 0"),
                persona_id, source_image_id));
  if (rows.empty()) {
    return unexpected(AppError::not_found("persona_source_image_mapping (" + persona_id + ", " +
                                          source_image_id + ") not found after upsert"));
  }
  return std::move(rows.front());
}

Result<void> Repo::soft_delete_pair(db::DbConnection& conn, const std::string& persona_id,
                                    const std::string& source_image_id) {
  auto changed = CORVANA_TRY(conn.execute(
      "UPDATE persona_source_image_mappings SET is_deleted = 1, local_updated_at = CURRENT_TIMESTAMP "
      "WHERE persona_id = ?1 AND source_image_id = ?2 AND is_deleted = 0",
      persona_id, source_image_id));
  // The filter on live rows makes a second call for the same pair fail with not_found instead of
  // restamping the tombstone.
  if (changed == 0) {
    return unexpected(AppError::not_found("no active mapping between persona " + persona_id +
                                          " and source_image " + source_image_id));
  }
  return {};
}

// An image without live links is no error here, unlike in soft_delete_pair. Links already deleted
// keep their stamps and so are not offered to sync again.
Result<void> Repo::soft_delete_by_source_image(db::DbConnection& conn, const std::string& source_image_id) {
  CORVANA_TRY(conn.execute(
      "UPDATE persona_source_image_mappings SET is_deleted = 1, local_updated_at = CURRENT_TIMESTAMP "
      "WHERE source_image_id = ?1 AND is_deleted = 0",
      source_image_id));
  return {};
}

Result<std::vector<PersonaSourceImageMapping>> Repo::list_by_source_image(
    db::DbConnection& conn, const std::string& source_image_id) {
  // Tests the link's own flag alone, so links to a deleted persona are still listed;
  // persona_ids_by_image joins personas and leaves them out.
  return query_all(conn, select_from("WHERE source_image_id = ?1 AND is_deleted = 0"), source_image_id);
}

Result<std::vector<PersonaSourceImageMapping>> Repo::list_all(db::DbConnection& conn) {
  // In the order the links were made, as a scan of the table gives them: the
  // index of live links by persona would otherwise be chosen and reorder them.
  return query_all(conn, select_from("WHERE is_deleted = 0 ORDER BY rowid"));
}

Result<std::map<std::string, std::vector<std::string>>> Repo::persona_ids_by_image(
    db::DbConnection& conn, const std::vector<models::SourceImage>& images) {
  std::map<std::string, std::vector<std::string>> out;
  if (images.empty()) return out;
  // A page's worth of images, each one seek in the by-image index, whose
  // entries for one image run in the order the rows were made.
  auto st = CORVANA_TRY(
      conn.cached("SELECT m.persona_id FROM persona_source_image_mappings m JOIN personas p ON p.id = m.persona_id "
                  "WHERE m.source_image_id = ?1 AND m.is_deleted = 0 AND p.is_deleted = 0 ORDER BY m.rowid"));
  for (const auto& img : images) {
    // The cached statement still stands where its last run ended. It has to be reset before a new
    // id can be bound and stepped from the start.
    st.reset();
    st.bind(1, img.id);
    std::vector<std::string> ids;
    while (CORVANA_TRY(st.step())) ids.push_back(CORVANA_TRY(st.get_text(0)));
    // An image without a live link to a live persona gets no entry, so callers must treat a
    // missing key as an empty list.
    if (!ids.empty()) out.emplace(img.id, std::move(ids));
  }
  return out;
}

// Deleted links are included so that deletions spread, while links to demo images are held back
// from sync. The stamp test is strict, and the oldest change comes first.
Result<std::vector<PersonaSourceImageMapping>> Repo::list_dirty_since(db::DbConnection& conn,
                                                                      const std::string& since) {
  return query_all(
      conn,
      select_from("WHERE local_updated_at > ?1 AND source_image_id NOT IN "
                  "(SELECT id FROM source_images WHERE is_demo = 1) ORDER BY local_updated_at ASC"),
      since);
}

// Two conflicts are handled. A known id takes over the incoming pair, stamp and flag. A known pair
// under another id takes the stamp and flag but keeps its own id: if the local row is A for (p, i)
// and a newer B arrives for (p, i), the table still holds A alone. Both branches need a strictly
// newer stamp, so merging the same row twice changes nothing the second time and answers false.
Result<bool> Repo::merge_from_sync(db::DbConnection& conn, const PersonaSourceImageMapping& row) {
  const auto changed = CORVANA_TRY(conn.execute(
      "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, local_updated_at, "
      "is_deleted) "
      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(id) DO UPDATE SET persona_id = excluded.persona_id, "
      "source_image_id = excluded.source_image_id, local_updated_at = excluded.local_updated_at, "
      "is_deleted = excluded.is_deleted "
      "WHERE excluded.local_updated_at > persona_source_image_mappings.local_updated_at "
      "ON CONFLICT(persona_id, source_image_id) DO UPDATE SET local_updated_at = excluded.local_updated_at, "
      "is_deleted = excluded.is_deleted "
      "WHERE excluded.local_updated_at > persona_source_image_mappings.local_updated_at",
      row.id, row.persona_id, row.source_image_id, row.local_updated_at, row.is_deleted ? 1 : 0));
  return changed > 0;
}

Result<PersonaSourceImageMapping> Repo::upsert_from_sync(db::DbConnection& conn,
                                                         const PersonaSourceImageMapping& row) {
  CORVANA_TRY(merge_from_sync(conn, row));
  // No filter on is_deleted, since the merged link may be a tombstone. If the incoming row was
  // older, the answer is the local row as it stood.
  auto rows = CORVANA_TRY(query_all(conn, select_from("WHERE id = ?1"), row.id));
  if (rows.empty()) {
    // Merged onto the pair's row, which keeps its own id.
    rows = CORVANA_TRY(query_all(conn, select_from("WHERE persona_id = ?1 AND source_image_id = ?2"),
                                 row.persona_id, row.source_image_id));
  }
  if (rows.empty()) {
    return unexpected(
        AppError::not_found("persona_source_image_mapping " + row.id + " not found after upsert"));
  }
  return std::move(rows.front());
}

}  // namespace corvana
