#pragma once
// Personas: named groups under which the user files reference images, each
// with the tag categories its images are analysed for and a preset icon.
// Syncable table (change stamps, tombstones, newest-wins merges). The icon and
// the category list are normalised on every write and again on every read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_connection.hpp"
#include "models/persona.hpp"

namespace corvana {

// Trimmed and lower-cased; kept when it is 1 to 32 bytes of "-", a-z and 0-9,
// otherwise (also when absent) "user".
std::string normalize_persona_icon(const std::optional<std::string>& icon);
// Each element trimmed and upper-cased, empty ones and repeats dropped (first
// occurrence kept); nothing left means every category (absent).
std::optional<std::vector<std::string>> normalize_target_categories(
    const std::optional<std::vector<std::string>>& categories);
// The stored column: NULL, or anything that is not a JSON array of strings,
// means every category; a readable array is normalised.
std::optional<std::vector<std::string>> parse_target_categories(const std::optional<std::string>& stored);

struct UpdatePersona {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> target_categories;
  std::optional<std::string> icon;
};

struct PersonaRepository {
  static constexpr std::string_view kColumns =
      "id, name, description, created_at, updated_at, local_updated_at, is_deleted, target_categories, icon";

  // Reads the current row of `st`, whose first columns are `kColumns` in order.
  static Result<models::Persona> from_row(const db::Statement& st);

  static Result<models::Persona> create(db::DbConnection& conn, const std::string& name,
                                        const std::optional<std::string>& description,
                                        const std::optional<std::vector<std::string>>& target_categories,
                                        const std::optional<std::string>& icon);
  // Absent fields keep the stored value; a present empty category list resets
  // the persona to every category.
  static Result<models::Persona> update(db::DbConnection& conn, const std::string& id,
                                        const UpdatePersona& input);
  static Result<std::optional<models::Persona>> get(db::DbConnection& conn, const std::string& id);
  // Live personas, newest `created_at` first.
  static Result<std::vector<models::Persona>> list_all(db::DbConnection& conn);
  // Tombstones the persona alone (no cascade); an unknown id changes nothing.
  static Result<void> soft_delete(db::DbConnection& conn, const std::string& id);
  static Result<std::vector<models::Persona>> list_dirty_since(db::DbConnection& conn,
                                                               const std::string& since);
  // Newest-wins merge of another device's row without reading it back: true
  // when it inserted or replaced the local row.
  static Result<bool> merge_from_sync(db::DbConnection& conn, const models::Persona& row);
  // The merge, then the row as stored afterwards.
  static Result<models::Persona> upsert_from_sync(db::DbConnection& conn, const models::Persona& row);
};

}  // namespace corvana
