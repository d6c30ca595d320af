#pragma once
// Saved prompt templates. Tags and variables are kept as whole JSON texts
// (no statement looks inside them); a folder id must name a live folder when
// written locally, a persona id that is not live is simply dropped. Rows from
// sync keep whatever ids they carry.
#include <optional>
#include <string>
#include <vector>

#include "db/db_connection.hpp"
#include "models/prompt_template.hpp"

namespace corvana {

// The compact `tags_json` text: [{"text":..,"category":..,"translation":..}].
Result<std::string> encode_template_tags(const std::vector<models::PromptTemplateTag>& tags);
// The compact `variables_json` text: ["a","b"].
Result<std::string> encode_template_variables(const std::vector<std::string>& variables);

// A row as read, before its JSON columns are decoded.
struct RawPromptTemplateRow {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::string tags_json;
  std::string variables_json;
  std::optional<std::string> folder_id;
  std::optional<std::string> persona_id;
  std::string created_at;
  std::string updated_at;
  std::string local_updated_at;
  bool is_deleted = false;
};

// Decodes the two JSON columns; InvalidInput "corrupt tags_json for prompt
// template <id>: <message>" (or variables_json) when either is malformed.
Result<models::PromptTemplate> decode_template_json(RawPromptTemplateRow row);

struct PromptTemplateRepository {
  // Reads "id, title, description, tags_json, variables_json, folder_id,
  // persona_id, created_at, updated_at, local_updated_at, is_deleted".
  static Result<RawPromptTemplateRow> from_row(const db::Statement& st);

  static Result<models::PromptTemplate> create(db::DbConnection& conn,
                                               const models::NewPromptTemplate& input);
  static Result<std::optional<models::PromptTemplate>> get(db::DbConnection& conn, const std::string& id);
  // Live templates, newest `created_at` first; one undecodable row fails all.
  static Result<std::vector<models::PromptTemplate>> list_all(db::DbConnection& conn);
  // Absent fields keep the stored values; both stamps move regardless.
  static Result<models::PromptTemplate> update(db::DbConnection& conn, const std::string& id,
                                               const models::UpdatePromptTemplate& input);
  static Result<models::PromptTemplate> set_persona(db::DbConnection& conn, const std::string& id,
                                                    const std::optional<std::string>& persona_id);
  // Not a content change: `updated_at` stays.
  static Result<models::PromptTemplate> move_to_folder(db::DbConnection& conn, const std::string& id,
                                                       const std::optional<std::string>& folder_id);
  static Result<void> soft_delete(db::DbConnection& conn, const std::string& id);
  // Unlinks the live templates of a deleted persona.
  static Result<void> clear_persona(db::DbConnection& conn, const std::string& persona_id);

  static Result<std::vector<models::PromptTemplate>> list_dirty_since(db::DbConnection& conn,
                                                                      const std::string& cursor);
  // Newest-wins merge of a row from another device (equal stamps keep the local row).
  // True when it inserted or replaced the local row.
  static Result<bool> upsert_from_sync(db::DbConnection& conn, const models::PromptTemplate& row);

  // NotFound "template folder <id> not found" unless `folder_id` is empty or a live folder.
  static Result<void> ensure_folder_exists(db::DbConnection& conn,
                                           const std::optional<std::string>& folder_id);
  // The persona id when it names a live persona, otherwise nothing.
  static Result<std::optional<std::string>> resolve_persona(db::DbConnection& conn,
                                                            const std::optional<std::string>& persona_id);
};

}  // namespace corvana
