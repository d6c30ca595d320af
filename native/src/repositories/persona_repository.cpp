/*
 * Stores personas, cleaning the free-form icon and category input before it is bound and again in
 * from_row, so a row holding odd values still reads as usable ones. The queries share one column
 * list and are read through query_all. Local writes stamp local_updated_at with the database
 * clock; list_dirty_since selects by that stamp, and merge_from_sync compares it to let the newer
 * row win. Deletion is a flag: get and list_all hide tombstones, while the sync calls see them.
 */
#include "repositories/persona_repository.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/uuid.hpp"

namespace corvana {

namespace {

using models::Persona;

// Trims Unicode white space (the White_Space property) at both ends.
icu::UnicodeString trimmed(const std::string& text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  int32_t begin = 0, end = s.length();
  while (begin < end) {
    UChar32 c = s.char32At(begin);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin += U16_LENGTH(c);
  }
  while (end > begin) {
    // char32At answers the whole code point even when end - 1 falls on the second half of a
    // surrogate pair, and U16_LENGTH then steps back over both units, so a pair is never split.
    UChar32 c = s.char32At(end - 1);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end -= U16_LENGTH(c);
  }
  return icu::UnicodeString(s, begin, end - begin);  // a copy: `s` dies here
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// An absent list stays absent and is stored as NULL, which reads back as every category, instead
// of becoming a JSON text.
Result<std::optional<std::string>> categories_json(const std::optional<std::vector<std::string>>& list) {
  if (!list) return std::optional<std::string>{};
  // dump() throws on text that is not valid UTF-8; the catch turns that into an error Result so
  // that no exception reaches the callers.
  try {
    return std::optional<std::string>(nlohmann::json(*list).dump());
  } catch (const std::exception& e) {
    return unexpected(
        AppError::invalid_input(std::string("failed to serialize target_categories: ") + e.what()));
  }
}

std::string select_from(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += PersonaRepository::kColumns;
  sql += ' ';
  sql += tail;
  return sql;
}

template <class... Args>
Result<std::vector<Persona>> query_all(db::DbConnection& conn, const std::string& sql, const Args&... args) {
  auto st = CORVANA_TRY(conn.prepare(sql));
  st.bind_all(args...);
  std::vector<Persona> out;
  while (CORVANA_TRY(st.step())) out.push_back(CORVANA_TRY(PersonaRepository::from_row(st)));
  return out;
}

Result<std::optional<Persona>> query_one(db::DbConnection& conn, const std::string& sql,
                                         const std::string& id) {
  auto rows = CORVANA_TRY(query_all(conn, sql, id));
  if (rows.empty()) return std::optional<Persona>{};
  return std::optional<Persona>(std::move(rows.front()));
}

}  // namespace

std::string normalize_persona_icon(const std::optional<std::string>& icon) {
  icu::UnicodeString s = trimmed(icon.value_or(""));
  // The root locale keeps the result the same on every device. Under Turkish rules "PIN" would
  // lower-case to a dotless i, fail the ASCII check below and fall back to "user".
  s.toLower(icu::Locale::getRoot());
  std::string out = utf8(s);
  if (out.empty() || out.size() > 32) return "user";
  for (char c : out) {
    if (!(c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "user";
  }
  return out;
}

std::optional<std::vector<std::string>> normalize_target_categories(
    const std::optional<std::vector<std::string>>& categories) {
  std::vector<std::string> kept;
  if (categories) {
    for (const auto& raw : *categories) {
      icu::UnicodeString s = trimmed(raw);
      s.toUpper(icu::Locale::getRoot());
      std::string id = utf8(s);
      if (id.empty()) continue;
      // Compared after trimming and upper-casing, so " meta", "" and "Meta" leave the single entry
      // "META". The linear search keeps the first-seen order.
      if (std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
      kept.push_back(std::move(id));
    }
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::optional<std::vector<std::string>> parse_target_categories(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  auto doc = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_array()) return std::nullopt;  // also a parse failure (discarded)
  std::vector<std::string> list;
  for (const auto& e : doc) {
    // One element that is not a string discards the whole list, rather than narrowing the persona
    // to the elements that could be read.
    if (!e.is_string()) return std::nullopt;
    list.push_back(e.get<std::string>());
  }
  // Normalising here makes a stored "[]" or "[\" \"]" read as absent too, the same as NULL.
  return normalize_target_categories(list);
}

// The numbers are positions in kColumns: a column moved or inserted there must be moved here as
// well, or values land in the wrong fields. The first column that fails to read ends the call with
// its error.
Result<Persona> PersonaRepository::from_row(const db::Statement& st) {
  Persona p;
  p.id = CORVANA_TRY(st.get_text(0));
  p.name = CORVANA_TRY(st.get_text(1));
  p.description = CORVANA_TRY(st.get_optional_text(2));
  p.created_at = CORVANA_TRY(st.get_text(3));
  p.updated_at = CORVANA_TRY(st.get_text(4));
  p.local_updated_at = CORVANA_TRY(st.get_text(5));
  p.is_deleted = CORVANA_TRY(st.get_bool(6));
  p.target_categories = parse_target_categories(CORVANA_TRY(st.get_optional_text(7)));
  p.icon = normalize_persona_icon(CORVANA_TRY(st.get_optional_text(8)));
  return p;
}

Result<Persona> PersonaRepository::create(db::DbConnection& conn, const std::string& name,
                                          const std::optional<std::string>& description,
                                          const std::optional<std::vector<std::string>>& target_categories,
                                          const std::optional<std::string>& icon) {
  const std::string id = new_uuid_v4();
  auto categories = CORVANA_TRY(categories_json(normalize_target_categories(target_categories)));
  CORVANA_TRY(
      conn.execute("INSERT INTO personas (id, name, description, target_categories, icon, local_updated_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP)",
                   id, name, description, categories, normalize_persona_icon(icon)));
  // Read back because the insert names neither created_at, updated_at nor is_deleted; the table's
  // defaults fill them, and the caller gets the values as stored.
  auto row = CORVANA_TRY(get(conn, id));
  if (!row) return unexpected(AppError::not_found("persona " + id + " not found after insert"));
  return std::move(*row);
}

Result<Persona> PersonaRepository::update(db::DbConnection& conn, const std::string& id,
                                          const UpdatePersona& input) {
  // get() skips tombstones, so a deleted persona cannot be edited or revived through this call; it
  // answers not_found.
  auto current = CORVANA_TRY(get(conn, id));
  if (!current) return unexpected(AppError::not_found("persona " + id + " not found"));
  const std::string& name = input.name ? *input.name : current->name;
  // An absent description keeps the stored one, so this call cannot set it back to NULL. An empty
  // string counts as present and is stored as it is.
  const auto& description = input.description ? input.description : current->description;
  // The choice rests on whether the caller passed a list, not on what is left after normalising. A
  // passed [""] normalises to absent and writes NULL, whereas testing the normalised value would
  // wrongly bring back the stored list.
  auto categories = CORVANA_TRY(categories_json(input.target_categories
                                                    ? normalize_target_categories(input.target_categories)
                                                    : current->target_categories));
  const std::string icon = input.icon ? normalize_persona_icon(input.icon) : current->icon;
  CORVANA_TRY(
      conn.execute("UPDATE personas SET name = ?1, description = ?2, target_categories = ?3, icon = ?4, "
                   "updated_at = CURRENT_TIMESTAMP, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?5",
                   name, description, categories, icon, id));
  auto row = CORVANA_TRY(get(conn, id));
  if (!row) return unexpected(AppError::not_found("persona " + id + " not found after update"));
  return std::move(*row);
}

Result<std::optional<Persona>> PersonaRepository::get(db::DbConnection& conn, const std::string& id) {
  return query_one(conn, select_from("FROM personas WHERE id = ?1 AND is_deleted = 0"), id);
}

Result<std::vector<Persona>> PersonaRepository::list_all(db::DbConnection& conn) {
  return query_all(conn, select_from("FROM personas WHERE is_deleted = 0 ORDER BY created_at DESC"));
}

Result<void> PersonaRepository::soft_delete(db::DbConnection& conn, const std::string& id) {
  // The new stamp is what lets the deletion travel: list_dirty_since picks the tombstone up, and
  // it beats older copies in a merge. There is no filter on is_deleted, so deleting again moves
  // the stamp again. updated_at stays as it was.
  CORVANA_TRY(conn.execute(
      "UPDATE personas SET is_deleted = 1, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?1", id));
  return {};
}

// Tombstones are included, since other devices must learn of deletions. The comparison is strict:
// a row stamped exactly `since` is left out.
Result<std::vector<Persona>> PersonaRepository::list_dirty_since(db::DbConnection& conn,
                                                                 const std::string& since) {
  return query_all(
      conn, select_from("FROM personas WHERE local_updated_at > ?1 ORDER BY local_updated_at ASC"), since);
}

// The WHERE on the conflict branch decides the merge inside one statement. With a local stamp of
// 10:00:05, an incoming 10:00:05 or earlier changes no row and answers false, while 10:00:06
// replaces it. The incoming local_updated_at is stored unchanged rather than restamped, so later
// merges compare the time of the real edit. created_at is taken on insert but left alone on
// replacement.
Result<bool> PersonaRepository::merge_from_sync(db::DbConnection& conn, const Persona& row) {
  auto categories = CORVANA_TRY(categories_json(normalize_target_categories(row.target_categories)));
  const auto changed = CORVANA_TRY(conn.execute(
      "INSERT INTO personas (id, name, description, created_at, updated_at, local_updated_at, is_deleted, "
      "target_categories, icon) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description, "
      "target_categories = excluded.target_categories, icon = excluded.icon, updated_at = "
      "excluded.updated_at, "
      "local_updated_at = excluded.local_updated_at, is_deleted = excluded.is_deleted "
      "WHERE excluded.local_updated_at > personas.local_updated_at",
      row.id, row.name, row.description, row.created_at, row.updated_at, row.local_updated_at,
      row.is_deleted ? 1 : 0, categories, normalize_persona_icon(row.icon)));
  return changed > 0;
}

Result<Persona> PersonaRepository::upsert_from_sync(db::DbConnection& conn, const Persona& row) {
  CORVANA_TRY(merge_from_sync(conn, row));
  // Queried without the is_deleted filter, because the merged row may be a tombstone that get()
  // would not find. When the incoming row lost, this answers the local row.
  auto stored = CORVANA_TRY(query_one(conn, select_from("FROM personas WHERE id = ?1"), row.id));
  if (!stored) return unexpected(AppError::not_found("persona " + row.id + " not found after upsert"));
  return std::move(*stored);
}

}  // namespace corvana
