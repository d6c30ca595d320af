/*
 * Keeps the image records of `source_images` and reads them back through one fixed column list and
 * one row reader, with no state of its own. Local writes change a few columns by id and stamp
 * `local_updated_at`; those that answer an image then fetch the live row, which also turns an
 * unknown id into NotFound. Changed rows are streamed out by stamp through one reused record. Rows
 * arriving from sync go through a single conditional upsert, which compares stamps inside the
 * statement.
 */
#include "repositories/source_image_repository.hpp"

#include <cstdint>

namespace corvana {

namespace {

using models::SourceImage;

// `kColumns` has no trailing space, so one is added here; `tail` starts with its own "FROM", which
// lets callers choose the filter and order.
std::string select_from(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += SourceImageRepository::kColumns;
  sql += ' ';
  sql += tail;
  return sql;
}

// Reads a nullable integer column as an unsigned 32-bit value, with NULL becoming an empty
// optional. 4294967295 is accepted, while -1 and 4294967296 are answered with a database error
// naming the column and value.
Result<std::optional<std::uint32_t>> optional_u32(const db::Statement& st, int col) {
  auto v = CORVANA_TRY(st.get_optional_int64(col));
  if (!v) return std::optional<std::uint32_t>{};
  // The range is tested before the cast because the cast would wrap silently, turning 4294967296
  // into 0.
  if (*v < 0 || *v > static_cast<std::int64_t>(UINT32_MAX)) {
    return unexpected(db::database_error("Integral value out of range at index: " + std::to_string(col) +
                                         ", value: " + std::to_string(*v)));
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v));
}

// Runs a query whose columns are in `kColumns` order and collects its rows. The first row that
// cannot be read fails the whole call, so no partial list is returned.
template <class... Args>
Result<std::vector<SourceImage>> query_all(db::DbConnection& conn, const std::string& sql,
                                           const Args&... args) {
  auto st = CORVANA_TRY(conn.prepare(sql));
  st.bind_all(args...);
  std::vector<SourceImage> out;
  while (CORVANA_TRY(st.step())) out.push_back(CORVANA_TRY(SourceImageRepository::from_row(st)));
  return out;
}

// Steps once and reads the first row, or answers nothing when there is none. Whether tombstones
// are seen depends on the SQL passed in: `get` filters them out, `upsert_from_sync` does not.
Result<std::optional<SourceImage>> query_one(db::DbConnection& conn, const std::string& sql,
                                             const std::string& id) {
  auto st = CORVANA_TRY(conn.prepare(sql));
  st.bind(1, id);
  if (!CORVANA_TRY(st.step())) return std::optional<SourceImage>{};
  return std::optional<SourceImage>(CORVANA_TRY(SourceImageRepository::from_row(st)));
}

// The live row after a write, or NotFound "source_image <id> <what>".
Result<SourceImage> read_back(db::DbConnection& conn, const std::string& id, std::string_view what) {
  auto row = CORVANA_TRY(SourceImageRepository::get(conn, id));
  if (!row) return unexpected(AppError::not_found("source_image " + id + " " + std::string(what)));
  return std::move(*row);
}

// For writers that need the stored values before they write: `update` to fill in absent arguments,
// `set_subject_type` to see who set the genre.
Result<SourceImage> require_live(db::DbConnection& conn, const std::string& id) {
  auto row = CORVANA_TRY(SourceImageRepository::get(conn, id));
  if (!row) return unexpected(AppError::not_found("source_image " + id + " not found"));
  return std::move(*row);
}

}  // namespace

Result<SourceImage> SourceImageRepository::from_row(const db::Statement& st, int first) {
  SourceImage r;
  CORVANA_TRY_VOID(read_row(st, r, first));
  return r;
}

// Assigns every column's field on each call, since `into` may still hold the previous row. If a
// column fails, the record is left partly overwritten and should not be used.
Result<void> SourceImageRepository::read_row(const db::Statement& st, SourceImage& r, int first) {
  auto optional_text = [&](int col, std::optional<std::string>& to) -> Result<void> {
    const auto text = CORVANA_TRY(st.get_optional_text_view(col));
    // Without this reset, a row with a NULL name would show the name of the row read before it
    // into the same record.
    if (!text) to.reset();
    else if (to) to->assign(*text);
    else to.emplace(*text);
    return {};
  };
  // The offsets follow `kColumns`, and `first` shifts them for queries that select other columns
  // ahead: with `first` = 2 the id is column 2 and the demo flag column 15.
  r.id = CORVANA_TRY(st.get_text_view(first + 0));
  r.image_local_path = CORVANA_TRY(st.get_text_view(first + 1));
  CORVANA_TRY_VOID(optional_text(first + 2, r.original_name));
  CORVANA_TRY_VOID(optional_text(first + 3, r.metadata));
  r.created_at = CORVANA_TRY(st.get_text_view(first + 4));
  r.local_updated_at = CORVANA_TRY(st.get_text_view(first + 5));
  r.is_deleted = CORVANA_TRY(st.get_bool(first + 6));
  CORVANA_TRY_VOID(optional_text(first + 7, r.thumbnail_local_path));
  r.width = CORVANA_TRY(optional_u32(st, first + 8));
  r.height = CORVANA_TRY(optional_u32(st, first + 9));
  r.file_size_bytes = CORVANA_TRY(optional_u32(st, first + 10));
  CORVANA_TRY_VOID(optional_text(first + 11, r.subject_type));
  CORVANA_TRY_VOID(optional_text(first + 12, r.subject_type_source));
  r.is_demo = CORVANA_TRY(st.get_bool(first + 13));
  return {};
}

Result<SourceImage> SourceImageRepository::create(db::DbConnection& conn, const std::string& id,
                                                  const std::string& image_local_path,
                                                  const std::optional<std::string>& original_name,
                                                  const std::optional<std::string>& metadata) {
  // The size, thumbnail, genre and demo columns are not named, so they start at the table's
  // defaults and are filled in later by their own setters or by a merge.
  CORVANA_TRY(conn.execute(
      "INSERT INTO source_images (id, image_local_path, original_name, metadata, local_updated_at) "
      "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP)",
      id, image_local_path, original_name, metadata));
  return read_back(conn, id, "not found after insert");
}

Result<std::optional<SourceImage>> SourceImageRepository::get(db::DbConnection& conn, const std::string& id) {
  return query_one(conn, select_from("FROM source_images WHERE id = ?1 AND is_deleted = 0"), id);
}

Result<std::vector<SourceImage>> SourceImageRepository::list_all(db::DbConnection& conn) {
  return query_all(conn, select_from("FROM source_images WHERE is_deleted = 0 ORDER BY created_at DESC"));
}

Result<std::vector<SourceImage>> SourceImageRepository::list_by_persona(db::DbConnection& conn,
                                                                        const std::string& persona_id) {
  // The joined tables both have an `is_deleted` column, so the plain names of `kColumns` would be
  // ambiguous here; the `si.` list avoids that.
  std::string sql = "SELECT ";
  sql += kColumnsSi;
  // Both the mapping and the image must be live: removing either takes the image out of the
  // persona's list without touching the other row.
  sql +=
      " FROM source_images si INNER JOIN persona_source_image_mappings psim ON psim.source_image_id = si.id "
      "WHERE psim.persona_id = ?1 AND psim.is_deleted = 0 AND si.is_deleted = 0 ORDER BY si.created_at DESC";
  return query_all(conn, sql, persona_id);
}

Result<std::vector<SourceImage>> SourceImageRepository::list_unmapped(db::DbConnection& conn) {
  std::string sql = "SELECT ";
  sql += kColumnsSi;
  // Tombstoned mappings do not count, so an image whose last live mapping is deleted appears here
  // again. An image with one live and one deleted mapping does not.
  sql +=
      " FROM source_images si WHERE si.is_deleted = 0 AND NOT EXISTS ( SELECT 1 FROM "
      "persona_source_image_mappings psim WHERE psim.source_image_id = si.id AND psim.is_deleted = 0 ) "
      "ORDER BY si.created_at DESC";
  return query_all(conn, sql);
}

Result<SourceImage> SourceImageRepository::update(db::DbConnection& conn, const std::string& id,
                                                  const std::optional<std::string>& original_name,
                                                  const std::optional<std::string>& metadata) {
  auto current = CORVANA_TRY(require_live(conn, id));
  // These references point either at the argument or into `current`, which avoids a copy but means
  // `current` must live until the UPDATE has run. An empty string counts as given and is stored;
  // only an absent value falls back.
  const auto& name = original_name ? original_name : current.original_name;
  const auto& meta = metadata ? metadata : current.metadata;
  CORVANA_TRY(conn.execute(
      "UPDATE source_images SET original_name = ?1, metadata = ?2, local_updated_at = CURRENT_TIMESTAMP "
      "WHERE id = ?3",
      name, meta, id));
  return read_back(conn, id, "not found after update");
}

Result<SourceImage> SourceImageRepository::set_subject_type(db::DbConnection& conn, const std::string& id,
                                                            const std::optional<std::string>& subject_type,
                                                            const std::string& source) {
  auto current = CORVANA_TRY(require_live(conn, id));
  // The user's own choice outlives any later analysis.
  if (source == "model" && current.subject_type_source == std::optional<std::string>("manual"))
    return current;
  // Reached for a source other than "model", or when the stored source is not "manual". In the
  // refused case above nothing is written, so the stamp does not move and the row does not become
  // dirty.
  CORVANA_TRY(
      conn.execute("UPDATE source_images SET subject_type = ?1, subject_type_source = ?2, "
                   "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?3",
                   subject_type, source, id));
  return read_back(conn, id, "not found after setting subject type");
}

// No check comes first: for an unknown id the UPDATE matches nothing and the read-back reports it
// as NotFound. `set_file_size` and `set_thumbnail_path` work the same way.
Result<SourceImage> SourceImageRepository::set_dimensions(db::DbConnection& conn, const std::string& id,
                                                          std::uint32_t width, std::uint32_t height) {
  CORVANA_TRY(conn.execute(
      "UPDATE source_images SET width = ?1, height = ?2, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?3",
      width, height, id));
  return read_back(conn, id, "not found after setting dimensions");
}

Result<SourceImage> SourceImageRepository::set_file_size(db::DbConnection& conn, const std::string& id,
                                                         std::uint32_t size_bytes) {
  CORVANA_TRY(conn.execute(
      "UPDATE source_images SET file_size_bytes = ?1, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
      size_bytes, id));
  return read_back(conn, id, "not found after setting file size");
}

Result<SourceImage> SourceImageRepository::set_thumbnail_path(db::DbConnection& conn, const std::string& id,
                                                              const std::string& thumbnail_local_path) {
  CORVANA_TRY(
      conn.execute("UPDATE source_images SET thumbnail_local_path = ?1, local_updated_at = CURRENT_TIMESTAMP "
                   "WHERE id = ?2",
                   thumbnail_local_path, id));
  return read_back(conn, id, "not found after setting thumbnail path");
}

Result<void> SourceImageRepository::soft_delete(db::DbConnection& conn, const std::string& id) {
  CORVANA_TRY(conn.execute(
      "UPDATE source_images SET is_deleted = 1, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?1", id));
  return {};
}

Result<std::vector<SourceImage>> SourceImageRepository::list_dirty_since(db::DbConnection& conn,
                                                                         const std::string& since) {
  std::vector<SourceImage> out;
  // The callback has to copy, because the record it receives is overwritten by the next row.
  // `by_stamp` is left at its default, which gives the oldest-first order.
  CORVANA_TRY_VOID(for_each_dirty_since(conn, since, [&](const SourceImage& row) { out.push_back(row); }));
  return out;
}

// `each` runs while the SELECT is still open, and its argument is valid only during that call. If
// a later row fails to read, the error is returned after `each` has already seen the earlier rows.
Result<void> SourceImageRepository::for_each_dirty_since(db::DbConnection& conn, const std::string& since,
                                                         const std::function<void(const SourceImage&)>& each,
                                                         bool by_stamp) {
  // In table order the stamp is only a filter ("+" keeps the stamp index out).
  auto st = CORVANA_TRY(conn.prepare(
      select_from(by_stamp ? "FROM source_images WHERE local_updated_at > ?1 AND is_demo = 0 "
                             "ORDER BY local_updated_at ASC"
                           : "FROM source_images WHERE +local_updated_at > ?1 AND is_demo = 0")));
  st.bind(1, since);
  // Kept outside the loop so that `read_row` can reuse the strings' storage from row to row.
  SourceImage row;
  while (CORVANA_TRY(st.step())) {
    CORVANA_TRY_VOID(read_row(st, row));
    each(row);
  }
  return {};
}

Result<bool> SourceImageRepository::merge_from_sync(db::DbConnection& conn, const SourceImage& row) {
  // Decided here, never taken from the other device.
  const bool is_demo = row.id.size() == DEMO_SEED_ID.size() && row.id == DEMO_SEED_ID;
  // The stamp test sits in the conflict clause, so comparing and replacing are one statement with
  // no separate read before it. The `is_demo` value is used for a new row only, as the update list
  // leaves that column out.
  auto st = CORVANA_TRY(conn.cached(
      "INSERT INTO source_images (id, image_local_path, original_name, metadata, created_at, "
      "local_updated_at, "
      "is_deleted, thumbnail_local_path, width, height, file_size_bytes, subject_type, subject_type_source, "
      "is_demo) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
      "ON CONFLICT(id) DO UPDATE SET image_local_path = excluded.image_local_path, "
      "original_name = excluded.original_name, metadata = excluded.metadata, "
      "local_updated_at = excluded.local_updated_at, is_deleted = excluded.is_deleted, width = "
      "excluded.width, "
      "height = excluded.height, file_size_bytes = excluded.file_size_bytes, "
      "subject_type = excluded.subject_type, subject_type_source = excluded.subject_type_source "
      "WHERE excluded.local_updated_at > source_images.local_updated_at"));
  // The values follow the INSERT's column list, which has the same order as `kColumns`; a new
  // column needs a place in the list, a placeholder and a value here.
  st.bind_all(row.id, row.image_local_path, row.original_name, row.metadata, row.created_at,
              row.local_updated_at, row.is_deleted ? 1 : 0, row.thumbnail_local_path, row.width, row.height,
              row.file_size_bytes, row.subject_type, row.subject_type_source, is_demo ? 1 : 0);
  // An incoming stamp that is older than or equal to the stored one changes no row, so the answer
  // is false, which is not an error.
  return CORVANA_TRY(st.run()) > 0;
}

Result<SourceImage> SourceImageRepository::upsert_from_sync(db::DbConnection& conn, const SourceImage& row) {
  CORVANA_TRY(merge_from_sync(conn, row));
  // This reads without the `is_deleted` filter, since the merged row may be a tombstone, which
  // `get` would report as missing. If the local row was newer, it is that local row which is
  // returned.
  auto stored = CORVANA_TRY(query_one(conn, select_from("FROM source_images WHERE id = ?1"), row.id));
  if (!stored) return unexpected(AppError::not_found("source_image " + row.id + " not found after upsert"));
  return std::move(*stored);
}

}  // namespace corvana
