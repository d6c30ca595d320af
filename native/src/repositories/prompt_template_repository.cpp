/*
 * Stores prompt templates as rows of `prompt_templates` and reads them back, keeping no state
 * beyond the connection passed in. A read runs one shared SELECT, takes the columns by position
 * into a raw row, then parses the two JSON texts into the model. Local writes do their encoding
 * and checks before the statement runs, and those that answer a template fetch the row again
 * afterwards. They stamp `local_updated_at` from the database clock, which is the column the dirty
 * listing filters on. A synced row brings its own stamp instead and replaces a stored row only
 * when that stamp is newer.
 */
#include "repositories/prompt_template_repository.hpp"

#include <exception>

#include "json/record.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace corvana {

namespace {

using models::PromptTemplate;

// `from_row` reads these columns by index, so a column added or moved here must be changed there
// as well. The trailing space lets a clause such as "WHERE ..." be appended directly.
constexpr std::string_view kSelect =
    "SELECT id, title, description, tags_json, variables_json, folder_id, persona_id, created_at, "
    "updated_at, "
    "local_updated_at, is_deleted FROM prompt_templates ";

std::string select_sql(std::string_view rest) {
  std::string sql(kSelect);
  sql += rest;
  return sql;
}

// Turns an exception from the JSON writer into an InvalidInput error, so that callers deal with
// one kind of failure. `what` names the column in the message, as in "failed to serialize template
// tags: ...".
template <class T>
Result<std::string> encode(const T& value, std::string_view what) {
  try {
    return json::to_json(value);
  } catch (const std::exception& e) {
    return unexpected(
        AppError::invalid_input("failed to serialize template " + std::string(what) + ": " + e.what()));
  }
}

// A row whose stored JSON no longer reads (a hand edit, a damaged file) is
// left out with a log line, so that the other templates stay usable; opening
// that template on its own still answers the error.
Result<std::vector<PromptTemplate>> read_all(db::Statement& st) {
  std::vector<PromptTemplate> out;
  while (CORVANA_TRY(st.step())) {
    // The two steps fail differently: a column that cannot be read ends the whole listing with its
    // error, while JSON that cannot be parsed only drops this row.
    auto decoded = decode_template_json(CORVANA_TRY(PromptTemplateRepository::from_row(st)));
    if (!decoded) {
      log_stderr("[prompt_templates] skipped a stored row: " + decoded.error().display());
      continue;
    }
    out.push_back(std::move(*decoded));
  }
  return out;
}

// `after` is appended as it stands and so brings its own leading space: id "a1" with " after
// update" gives "prompt template a1 not found after update".
AppError template_not_found(const std::string& id, std::string_view after = {}) {
  return AppError::not_found("prompt template " + id + " not found" + std::string(after));
}

// Fetches the row again after a write so that the answer carries values set by the database, such
// as the stamps. It goes through `get`, so a tombstoned row counts as not found.
Result<PromptTemplate> read_back(db::DbConnection& conn, const std::string& id, std::string_view after) {
  auto stored = CORVANA_TRY(PromptTemplateRepository::get(conn, id));
  if (!stored) return unexpected(template_not_found(id, after));
  return std::move(*stored);
}

// The check made before changing an existing template. It decodes the row too, so a live row with
// unreadable JSON fails here and the caller's UPDATE does not run.
Result<PromptTemplate> require(db::DbConnection& conn, const std::string& id) {
  return read_back(conn, id, {});
}

}  // namespace

Result<std::string> encode_template_tags(const std::vector<models::PromptTemplateTag>& tags) {
  return encode(tags, "tags");
}

Result<std::string> encode_template_variables(const std::vector<std::string>& variables) {
  return encode(variables, "variables");
}

// Takes the row by value so that its strings can be moved into the model instead of copied.
Result<PromptTemplate> decode_template_json(RawPromptTemplateRow row) {
  auto tags = json::from_stored_text<std::vector<models::PromptTemplateTag>>(row.tags_json);
  if (!tags)
    return unexpected(
        AppError::invalid_input("corrupt tags_json for prompt template " + row.id + ": " + tags.error()));
  auto variables = json::from_stored_text<std::vector<std::string>>(row.variables_json);
  if (!variables)
    return unexpected(AppError::invalid_input("corrupt variables_json for prompt template " + row.id + ": " +
                                              variables.error()));
  PromptTemplate t;
  // Moving starts only after both JSON columns have parsed, because the error messages above still
  // need `row.id`.
  t.id = std::move(row.id);
  t.title = std::move(row.title);
  t.description = std::move(row.description);
  t.tags = std::move(*tags);
  t.variables = std::move(*variables);
  t.folder_id = std::move(row.folder_id);
  t.persona_id = std::move(row.persona_id);
  t.created_at = std::move(row.created_at);
  t.updated_at = std::move(row.updated_at);
  t.local_updated_at = std::move(row.local_updated_at);
  t.is_deleted = row.is_deleted;
  return t;
}

// The indexes follow the column order of `kSelect`. Columns 2, 5 and 6 (description, folder,
// persona) may be absent; the JSON columns stay plain text until `decode_template_json`.
Result<RawPromptTemplateRow> PromptTemplateRepository::from_row(const db::Statement& st) {
  RawPromptTemplateRow r;
  r.id = CORVANA_TRY(st.get_text(0));
  r.title = CORVANA_TRY(st.get_text(1));
  r.description = CORVANA_TRY(st.get_optional_text(2));
  r.tags_json = CORVANA_TRY(st.get_text(3));
  r.variables_json = CORVANA_TRY(st.get_text(4));
  r.folder_id = CORVANA_TRY(st.get_optional_text(5));
  r.persona_id = CORVANA_TRY(st.get_optional_text(6));
  r.created_at = CORVANA_TRY(st.get_text(7));
  r.updated_at = CORVANA_TRY(st.get_text(8));
  r.local_updated_at = CORVANA_TRY(st.get_text(9));
  r.is_deleted = CORVANA_TRY(st.get_bool(10));
  return r;
}

Result<void> PromptTemplateRepository::ensure_folder_exists(db::DbConnection& conn,
                                                            const std::optional<std::string>& folder_id) {
  if (!folder_id) return {};
  auto n = CORVANA_TRY(
      conn.query_int64("SELECT COUNT(*) FROM template_folders WHERE id = ?1 AND is_deleted = 0", *folder_id));
  // A missing folder and a tombstoned one both count 0, so they give the same NotFound.
  if (n.value_or(0) == 0)
    return unexpected(AppError::not_found("template folder " + *folder_id + " not found"));
  return {};
}

// Unlike the folder check, a persona that is missing or tombstoned is no error here: the answer is
// empty and the caller stores the template without a link.
Result<std::optional<std::string>> PromptTemplateRepository::resolve_persona(
    db::DbConnection& conn, const std::optional<std::string>& persona_id) {
  if (!persona_id) return std::optional<std::string>{};
  auto n = CORVANA_TRY(
      conn.query_int64("SELECT COUNT(*) FROM personas WHERE id = ?1 AND is_deleted = 0", *persona_id));
  if (n.value_or(0) == 0) return std::optional<std::string>{};
  return persona_id;
}

Result<PromptTemplate> PromptTemplateRepository::create(db::DbConnection& conn,
                                                        const models::NewPromptTemplate& input) {
  std::string id = new_uuid_v4();
  // Encoding and the folder check come before the INSERT, so a failure in either leaves no row
  // behind.
  std::string tags_json = CORVANA_TRY(encode_template_tags(input.tags));
  std::string variables_json = CORVANA_TRY(encode_template_variables(input.variables));
  CORVANA_TRY_VOID(ensure_folder_exists(conn, input.folder_id));
  auto persona = CORVANA_TRY(resolve_persona(conn, input.persona_id));
  // `created_at`, `updated_at` and `is_deleted` are not named, so the table's defaults fill them;
  // the read-back below picks those values up.
  CORVANA_TRY(
      conn.execute("INSERT INTO prompt_templates (id, title, description, tags_json, variables_json, "
                   "folder_id, persona_id, "
                   "local_updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CURRENT_TIMESTAMP)",
                   id, input.title, input.description, tags_json, variables_json, input.folder_id, persona));
  return read_back(conn, id, " after insert");
}

Result<std::optional<PromptTemplate>> PromptTemplateRepository::get(db::DbConnection& conn,
                                                                    const std::string& id) {
  auto st = CORVANA_TRY(conn.prepare(select_sql("WHERE id = ?1 AND is_deleted = 0")));
  st.bind(1, id);
  if (!CORVANA_TRY(st.step())) return std::optional<PromptTemplate>{};
  // There is no skipping here as in `read_all`: unreadable JSON is returned as the error, and
  // `require` and `read_back` pass it on.
  return std::optional<PromptTemplate>(CORVANA_TRY(decode_template_json(CORVANA_TRY(from_row(st)))));
}

Result<std::vector<PromptTemplate>> PromptTemplateRepository::list_all(db::DbConnection& conn) {
  auto st = CORVANA_TRY(conn.prepare(select_sql("WHERE is_deleted = 0 ORDER BY created_at DESC")));
  return read_all(st);
}

Result<PromptTemplate> PromptTemplateRepository::update(db::DbConnection& conn, const std::string& id,
                                                        const models::UpdatePromptTemplate& input) {
  // The stored template is loaded first and the given fields are laid over it, because the UPDATE
  // writes all four content columns. With only `title` given, the tags and variables are encoded
  // again from their decoded values. Folder and persona are not written here; they have their own
  // methods.
  auto current = CORVANA_TRY(require(conn, id));
  if (input.title) current.title = *input.title;
  if (input.description) current.description = *input.description;
  if (input.tags) current.tags = *input.tags;
  if (input.variables) current.variables = *input.variables;
  std::string tags_json = CORVANA_TRY(encode_template_tags(current.tags));
  std::string variables_json = CORVANA_TRY(encode_template_variables(current.variables));
  CORVANA_TRY(conn.execute(
      "UPDATE prompt_templates SET title = ?1, description = ?2, tags_json = ?3, variables_json = ?4, "
      "updated_at = CURRENT_TIMESTAMP, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?5",
      current.title, current.description, tags_json, variables_json, id));
  return read_back(conn, id, " after update");
}

Result<PromptTemplate> PromptTemplateRepository::set_persona(db::DbConnection& conn, const std::string& id,
                                                             const std::optional<std::string>& persona_id) {
  // The UPDATE below matches on id alone, so this check is what keeps tombstoned templates from
  // being changed.
  CORVANA_TRY_VOID(require(conn, id));
  // An id that is not live resolves to nothing, so passing a deleted persona removes the current
  // link rather than keeping it.
  auto persona = CORVANA_TRY(resolve_persona(conn, persona_id));
  CORVANA_TRY(
      conn.execute("UPDATE prompt_templates SET persona_id = ?1, updated_at = CURRENT_TIMESTAMP, "
                   "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                   persona, id));
  return read_back(conn, id, " after persona change");
}

Result<PromptTemplate> PromptTemplateRepository::move_to_folder(db::DbConnection& conn, const std::string& id,
                                                                const std::optional<std::string>& folder_id) {
  CORVANA_TRY_VOID(require(conn, id));
  // An absent folder id passes this check, which is how a template is taken out of its folder.
  CORVANA_TRY_VOID(ensure_folder_exists(conn, folder_id));
  CORVANA_TRY(conn.execute(
      "UPDATE prompt_templates SET folder_id = ?1, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
      folder_id, id));
  return read_back(conn, id, " after move");
}

// No existence check is made: an unknown id changes no row and still succeeds. The row stays as a
// tombstone with a new stamp, so `list_dirty_since` can report the deletion.
Result<void> PromptTemplateRepository::soft_delete(db::DbConnection& conn, const std::string& id) {
  CORVANA_TRY(conn.execute(
      "UPDATE prompt_templates SET is_deleted = 1, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?1", id));
  return {};
}

// `updated_at` stays, as losing a persona is not an edit of the content, but the new local stamp
// makes the unlinked rows show up as dirty.
Result<void> PromptTemplateRepository::clear_persona(db::DbConnection& conn, const std::string& persona_id) {
  CORVANA_TRY(
      conn.execute("UPDATE prompt_templates SET persona_id = NULL, local_updated_at = CURRENT_TIMESTAMP "
                   "WHERE persona_id = ?1 AND is_deleted = 0",
                   persona_id));
  return {};
}

// There is no `is_deleted` filter, so tombstones are reported too. The comparison is strict: with
// a cursor ending in 10:00:05, a row stamped 10:00:05 that day is left out and one stamped
// 10:00:06 is returned.
Result<std::vector<PromptTemplate>> PromptTemplateRepository::list_dirty_since(db::DbConnection& conn,
                                                                               const std::string& cursor) {
  auto st =
      CORVANA_TRY(conn.prepare(select_sql("WHERE local_updated_at > ?1 ORDER BY local_updated_at ASC")));
  st.bind(1, cursor);
  return read_all(st);
}

Result<bool> PromptTemplateRepository::upsert_from_sync(db::DbConnection& conn, const PromptTemplate& row) {
  std::string tags_json = CORVANA_TRY(encode_template_tags(row.tags));
  std::string variables_json = CORVANA_TRY(encode_template_variables(row.variables));
  // On conflict `created_at` is not among the assigned columns, so an existing row keeps its own.
  // The stamp written is the sender's, not the current time, so later merges still compare the
  // time of the original change.
  const auto changed = CORVANA_TRY(conn.execute(
      "INSERT INTO prompt_templates (id, title, description, tags_json, variables_json, folder_id, "
      "persona_id, "
      "created_at, updated_at, local_updated_at, is_deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "?10, ?11) "
      "ON CONFLICT(id) DO UPDATE SET title = excluded.title, description = excluded.description, "
      "tags_json = excluded.tags_json, variables_json = excluded.variables_json, folder_id = "
      "excluded.folder_id, "
      "persona_id = excluded.persona_id, updated_at = excluded.updated_at, "
      "local_updated_at = excluded.local_updated_at, is_deleted = excluded.is_deleted "
      "WHERE excluded.local_updated_at > prompt_templates.local_updated_at",
      row.id, row.title, row.description, tags_json, variables_json, row.folder_id, row.persona_id,
      row.created_at, row.updated_at, row.local_updated_at, row.is_deleted ? 1 : 0));
  // When the WHERE of the conflict clause refuses an older or equal stamp, no row changes: a
  // stored 10:00:05 against an incoming 10:00:05 gives 0 and so false.
  return changed > 0;
}

}  // namespace corvana
