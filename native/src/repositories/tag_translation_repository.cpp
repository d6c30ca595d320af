/*
 * Stores tag translations in tag_translations, one row per tag key and language, and joins them
 * with the per-tag aggregates in tag_stats to tell which tags still lack a translation. Sources
 * are ranked: manual beats cloud, and cloud beats the rest, both when saving here and when merging
 * rows from a sync. save, delete_one and revert_manual stamp local_updated_at, which
 * list_dirty_since filters on and upsert_from_sync compares to settle conflicts. delete_one only
 * marks a row with is_deleted, so the deletion can travel through a sync, and reads meant for
 * display have to skip such rows. Queries on tag_stats refresh it first.
 */
#include "repositories/tag_translation_repository.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

#include "db/tag_aggregates_fill.hpp"
#include "db/text_functions.hpp"
#include "json/record.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "util/text.hpp"

namespace corvana {

namespace {

using models::TagTranslation;

// The column order is a contract with from_row, which reads by index; save and get_cached both
// build their SELECT on it.
constexpr std::string_view kColumns = "SELECT tag_en, language, translated_text, source, created_at";

using utf8::next_code_point;

// "%text%" with \, % and _ escaped by a backslash; "" for a blank search.
std::string search_pattern(const std::string& search) {
  std::string folded = unicode_lower(trim_unicode_space(search));
  // The empty pattern switches kStatusFilter off; going on would give "%%", which also hides
  // nothing but costs a LIKE per row.
  if (folded.empty()) return {};
  std::string out = "%";
  // Going byte by byte is sound in UTF-8, since the three escaped characters are ASCII and never
  // occur inside a multi-byte sequence. " 50%_A " becomes "%50\%\_a%".
  for (char c : folded) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

// Negative counts become 0 and large ones saturate: 3,000,000,000 gives 2,147,483,647 instead of
// wrapping.
int32_t to_i32(std::int64_t n) {
  return static_cast<int32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<int32_t>::max()));
}

// Each tag of the live library once, with its smallest spelling, its newest
// sighting and its newest chunk, all kept per tag by the tag aggregates.
constexpr std::string_view kStatusCommon =
    "WITH tags AS ("
    "SELECT tag_key, min_tag_en AS tag_en, last_at AS seen_at, last_rowid AS seen_rowid FROM tag_stats), "
"status_rows AS ("
    "SELECT t.tag_key AS tag_key, t.tag_en AS tag_en, t.seen_at AS seen_at, t.seen_rowid AS seen_rowid, "
    "CASE WHEN TRIM(tt.translated_text) <> '' THEN tt.translated_text END AS translated_text, "
    "CASE WHEN TRIM(tt.translated_text) <> '' THEN tt.source END AS source, "
    "COALESCE(tt.updated_at, tt.created_at) AS translated_at, "
    "CASE WHEN tt.source = 'manual' THEN tt.previous_text END AS previous_text, "
    "CASE WHEN t.tag_key IN (SELECT value FROM json_each(?2)) THEN 0 "
    "WHEN tt.translated_text IS NULL OR TRIM(tt.translated_text) = '' THEN 1 ELSE 2 END AS rank "
    "FROM tags t LEFT JOIN tag_translations tt "
    "ON tt.tag_en = t.tag_key AND tt.language = ?1 AND tt.is_deleted = 0) ";

// Matches the tag key or the translation, not the displayed spelling tag_en. The ESCAPE character
// must stay the one search_pattern inserts, and corvana_unicode_lower has to be registered on the
// connection before a statement with this text is prepared.
constexpr std::string_view kStatusFilter =
    "WHERE ?3 = '' OR corvana_unicode_lower(tag_key) LIKE ?3 ESCAPE '\\' "
    "OR corvana_unicode_lower(COALESCE(translated_text, '')) LIKE ?3 ESCAPE '\\'";

// Both ends of a range are inclusive.
bool in_ranges(UChar32 c, std::initializer_list<std::pair<UChar32, UChar32>> ranges) {
  for (auto [lo, hi] : ranges)
    if (c >= lo && c <= hi) return true;
  return false;
}
bool is_hangul(UChar32 c) { return in_ranges(c, {{0x1100, 0x11FF}, {0x3130, 0x318F}, {0xAC00, 0xD7AF}}); }
bool is_kana(UChar32 c) { return in_ranges(c, {{0x3040, 0x30FF}, {0x31F0, 0x31FF}, {0xFF66, 0xFF9F}}); }
bool is_cjk_ideograph(UChar32 c) {
  return in_ranges(c, {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}});
}

}  // namespace

// Judges a translation by script alone: it is invalid when blank or when a single code point
// belongs to a script not expected in the language. Latin letters, digits and punctuation pass for
// any language, so an untranslated English word counts as valid.
bool is_invalid_translation(const std::string& language, const std::string& text) {
  std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return true;
  bool chinese = language == "zh-CN" || language == "zh-TW";
  // The loop has no increment because next_code_point moves i past the code point it reads.
  for (size_t i = 0; i < trimmed.size();) {
    UChar32 c = next_code_point(trimmed, i);
    // Language codes are compared exactly, and a code not listed here takes the last branch, which
    // refuses the three scripts. For "ko", "고양이" passes and "猫" fails; for "ja", "猫" passes
    // because Japanese uses ideographs, and only Hangul is refused.
    bool wrong = chinese            ? is_hangul(c) || is_kana(c)
                 : language == "ko" ? is_kana(c) || is_cjk_ideograph(c)
                 : language == "ja" ? is_hangul(c)
                                    : is_hangul(c) || is_kana(c) || is_cjk_ideograph(c);
    if (wrong) return true;
  }
  return false;
}

// Expects a statement already stepped onto a row whose first five columns are those of kColumns.
// The first column that can't be read ends the call with its error.
Result<TagTranslation> TagTranslationRepository::from_row(const db::Statement& st) {
  TagTranslation t;
  t.tag_en = CORVANA_TRY(st.get_text(0));
  t.language = CORVANA_TRY(st.get_text(1));
  t.translated_text = CORVANA_TRY(st.get_text(2));
  t.source = CORVANA_TRY(st.get_text(3));
  t.created_at = CORVANA_TRY(st.get_text(4));
  return t;
}

// Inserts or updates in one statement, then returns what is stored, which need not be what was
// given: with a manual "Kater" in place, saving a cloud "Katze" changes nothing and returns
// "Kater". A deleted row never outranks the new one, so any source revives it.
Result<TagTranslation> TagTranslationRepository::save(db::DbConnection& conn,
                                                      const models::NewTagTranslation& given) {
  // Stored under the tag's key as the chunk tags derive it, so that the row
  // meets the tag however the caller spelled it.
  models::NewTagTranslation input = given;
  input.tag_en = tag_key_of(given.tag_en);
  if (input.tag_en.empty())
    return unexpected(AppError::invalid_input("a tag translation needs a tag; got \"" + given.tag_en + "\""));
  // K: the stored row is live and outranks the new source.
  constexpr std::string_view keep =
      "(tag_translations.is_deleted = 0 AND ((tag_translations.source = 'manual' AND excluded.source <> "
      "'manual') "
      "OR (tag_translations.source = 'cloud' AND excluded.source IN ('local_llm', 'dictionary'))))";
  // Builds the new value of a backup column; the order of the cases matters. A deleted row leaves
  // no backup, a manual text over an automatic one backs up the current value, and a kept row or a
  // manual text over a manual one leaves the backup alone. So cloud "Katze", then manual "Kater",
  // then manual "Mieze" still has "Katze" to revert to. An automatic text replacing an automatic
  // one clears it.
  auto backup = [&](std::string_view current, std::string_view previous) {
    return "CASE WHEN tag_translations.is_deleted <> 0 THEN NULL "
           "WHEN excluded.source = 'manual' AND tag_translations.source <> 'manual' THEN tag_translations." +
           std::string(current) + " WHEN " + std::string(keep) +
           " OR excluded.source = 'manual' THEN tag_translations." + std::string(previous) + " ELSE NULL END";
  };
  // Each column repeats the same condition, so a row is kept or replaced as a whole. Keeping
  // local_updated_at too means a refused save doesn't make the row look changed to
  // list_dirty_since.
  auto kept_or = [&](std::string_view column, std::string_view otherwise) {
    return "CASE WHEN " + std::string(keep) + " THEN tag_translations." + std::string(column) + " ELSE " +
           std::string(otherwise) + " END";
  };
  // The expressions in SET see the row as it was before the update, so the backups still read the
  // old text and source although those are assigned earlier in the list. created_at is not in the
  // list and survives an update.
  std::string sql =
      "INSERT INTO tag_translations (tag_en, language, translated_text, source, updated_at, "
      "local_updated_at) "
      "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) ON CONFLICT(tag_en, language) DO UPDATE "
      "SET "
      "translated_text = " +
      kept_or("translated_text", "excluded.translated_text") +
      ", source = " + kept_or("source", "excluded.source") +
      ", updated_at = " + kept_or("updated_at", "CURRENT_TIMESTAMP") +
      ", local_updated_at = " + kept_or("local_updated_at", "CURRENT_TIMESTAMP") +
      ", is_deleted = " + kept_or("is_deleted", "0") +
      ", previous_text = " + backup("translated_text", "previous_text") +
      ", previous_source = " + backup("source", "previous_source");
  CORVANA_TRY(conn.execute(sql, input.tag_en, input.language, input.translated_text, input.source));

  // Read back by key, since only the database knows which side of the conflict won and what
  // timestamps it holds.
  auto st = CORVANA_TRY(
      conn.prepare(std::string(kColumns) + " FROM tag_translations WHERE tag_en = ?1 AND language = ?2"));
  st.bind_all(input.tag_en, input.language);
  if (!CORVANA_TRY(st.step()))
    return unexpected(db::database_error("tag translation " + input.tag_en + " missing right after save"));
  return from_row(st);
}

// Looks the tags up as given, without tag_key_of, so callers must pass tag keys. Tags without a
// live row are simply absent, a repeated tag yields one row, and the order of the result is not
// fixed.
Result<std::vector<TagTranslation>> TagTranslationRepository::get_cached(db::DbConnection& conn,
                                                                         const std::vector<std::string>& tags,
                                                                         const std::string& language) {
  std::vector<TagTranslation> out;
  if (tags.empty()) return out;
  std::string sql(kColumns);
  sql += " FROM tag_translations WHERE is_deleted = 0 AND language = ? AND tag_en IN (";
  // One placeholder per tag; the language takes parameter 1, so three tags are bound at 2, 3 and
  // 4.
  for (size_t i = 0; i < tags.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")";
  auto st = CORVANA_TRY(conn.prepare(sql));
  st.bind(1, language);
  for (size_t i = 0; i < tags.size(); ++i) st.bind(static_cast<int>(i) + 2, tags[i]);
  while (CORVANA_TRY(st.step())) out.push_back(CORVANA_TRY(from_row(st)));
  return out;
}

// Marks the row deleted and drops its backup. The condition on is_deleted keeps a repeated call
// from stamping the row again and passing it off as a newer deletion in a sync. Finding no row is
// not an error.
Result<void> TagTranslationRepository::delete_one(db::DbConnection& conn, const std::string& tag_en,
                                                  const std::string& language) {
  CORVANA_TRY(conn.execute(
      "UPDATE tag_translations SET is_deleted = 1, previous_text = NULL, previous_source = NULL, "
      "updated_at = CURRENT_TIMESTAMP, local_updated_at = CURRENT_TIMESTAMP "
      "WHERE tag_en = ?1 AND language = ?2 AND is_deleted = 0",
      tag_en, language));
  return {};
}

// Swaps the manual text with its backup and returns whether a row changed. Manual "Kater" over
// cloud "Katze" becomes cloud "Katze" with "Kater" and 'manual' as the backup; a second call then
// finds no manual row and returns false. That leftover backup is how upsert_from_sync recognises a
// deliberate revert.
Result<bool> TagTranslationRepository::revert_manual(db::DbConnection& conn, const std::string& tag_en,
                                                     const std::string& language) {
  // The swap needs no temporary, because the right-hand sides are evaluated on the old row.
  auto changed = CORVANA_TRY(conn.execute(
      "UPDATE tag_translations SET previous_text = translated_text, previous_source = 'manual', "
      "translated_text = previous_text, source = previous_source, updated_at = CURRENT_TIMESTAMP, "
      "local_updated_at = CURRENT_TIMESTAMP WHERE tag_en = ?1 AND language = ?2 AND source = 'manual' "
      "AND is_deleted = 0 AND previous_text IS NOT NULL AND previous_source IS NOT NULL",
      tag_en, language));
  return changed > 0;
}

// Removes the rows themselves, deletion marks and backups included, so list_dirty_since has
// nothing to report about them afterwards.
Result<void> TagTranslationRepository::delete_all(db::DbConnection& conn) {
  CORVANA_TRY(conn.execute("DELETE FROM tag_translations"));
  return {};
}

// Lists processing tags first, then pending, then completed ones by latest translation. Within the
// first two groups that sort key is NULL, so the newest sighting decides. The final tag_key breaks
// remaining ties, which keeps the order stable from page to page.
Result<models::TagTranslationStatusPage> TagTranslationRepository::list_status(
    db::DbConnection& conn, const std::string& language, const std::string& search,
    const std::vector<std::string>& processing, uint32_t offset, uint32_t limit) {
  // The filter folds stored texts exactly as it folds the search text
  // (SQLite's LOWER and LIKE fold ASCII letters only).
  CORVANA_TRY_VOID(db::register_text_functions(conn));
  std::string pattern = search_pattern(search);
  // A JSON array travels as one bound parameter, so the SQL stays the same for any number of tags.
  // The entries are compared with tag_key and must be keys.
  std::string processing_json = json::to_json(processing);

  CORVANA_TRY_VOID(db::refresh_stale_tag_stats_before_reading(conn));
  models::TagTranslationStatusPage page;
  // The page carries the total of all filtered rows, so the tags are
  // aggregated once; only a page past the end needs a count of its own.
  std::string page_sql =
      std::string(kStatusCommon) +
      " SELECT tag_key, tag_en, translated_text, source, rank, previous_text, COUNT(*) OVER () AS total "
      "FROM status_rows " +
      std::string(kStatusFilter) +
      " ORDER BY rank ASC, CASE WHEN rank = 2 THEN translated_at END DESC, seen_at DESC, "
      "seen_rowid DESC, tag_key ASC LIMIT ?4 OFFSET ?5";
  auto st = CORVANA_TRY(conn.prepare(page_sql));
  st.bind_all(language, processing_json, pattern, limit, offset);
  // Stays unset when the page has no rows, which is different from a count of zero.
  std::optional<std::int64_t> total;
  while (CORVANA_TRY(st.step())) {
    models::TagTranslationStatusRow row;
    row.tag_key = CORVANA_TRY(st.get_text(0));
    row.tag_en = CORVANA_TRY(st.get_text(1));
    row.translated_text = CORVANA_TRY(st.get_optional_text(2));
    row.source = CORVANA_TRY(st.get_optional_text(3));
    auto rank = CORVANA_TRY(st.get_int64(4));
    // Being in the processing list takes precedence, so a tag that already has a translation still
    // shows as "processing" while it is redone.
    row.status = rank == 0 ? "processing" : rank == 1 ? "pending" : "completed";
    row.previous_text = CORVANA_TRY(st.get_optional_text(5));
    total = CORVANA_TRY(st.get_int64(6));
    page.rows.push_back(std::move(row));
  }
  // COUNT(*) OVER () counts before LIMIT applies but needs a row to ride on. With 45 matches,
  // offset 40 gives 5 rows that each say 45, while offset 60 gives none and comes here for the 45.
  if (!total) {
    std::string count_sql =
        std::string(kStatusCommon) + " SELECT COUNT(*) FROM status_rows " + std::string(kStatusFilter);
    total = CORVANA_TRY(conn.query_int64(count_sql, language, processing_json, pattern)).value_or(0);
  }
  page.total = to_i32(*total);
  return page;
}

// Returns the most recently seen tags without a usable translation, at most limit of them, and the
// size of the whole backlog. A blank stored text counts as untranslated, as it does in
// list_status. The entries of exclude must be tag keys.
Result<models::UntranslatedTagBacklog> TagTranslationRepository::get_untranslated_backlog(
    db::DbConnection& conn, const std::string& language, const std::vector<std::string>& exclude,
    uint32_t limit) {
  CORVANA_TRY_VOID(db::refresh_stale_tag_stats_before_reading(conn));
  std::string exclude_json = json::to_json(exclude);
  models::UntranslatedTagBacklog backlog;
  // Each tag of the live library once (kept by the tag aggregates), checked
  // against the stored translations and the exclusions; the total of the
  // backlog rides along with its first rows.
  std::string sql =
      "SELECT tag_key, COUNT(*) OVER () AS total FROM tag_stats g WHERE NOT EXISTS (SELECT 1 FROM "
      "tag_translations tt WHERE tt.tag_en = g.tag_key AND tt.language = ?1 AND tt.is_deleted = 0 AND "
      "TRIM(tt.translated_text) <> '') AND g.tag_key NOT IN (SELECT value FROM json_each(?2)) ORDER BY last_at DESC, "
      "last_rowid DESC, tag_key ASC LIMIT ?3";
  auto st = CORVANA_TRY(conn.prepare(sql));
  // Without a page the first row still carries the total.
  st.bind_all(language, exclude_json, std::max<uint32_t>(limit, 1));
  while (CORVANA_TRY(st.step())) {
    backlog.total = to_i32(CORVANA_TRY(st.get_int64(1)));
    // Guards the case of limit 0, where one row is fetched just for its total: 12 waiting tags
    // give total 12 and no keys.
    if (backlog.tag_keys.size() < limit) backlog.tag_keys.push_back(CORVANA_TRY(st.get_text(0)));
  }
  return backlog;
}

// Deletes the automatic translations that is_invalid_translation refuses and returns how many it
// found. Manual ones are left alone whatever their script. The affected tags count as untranslated
// again in list_status and get_untranslated_backlog.
Result<uint32_t> TagTranslationRepository::purge_invalid(db::DbConnection& conn,
                                                         const std::string& language) {
  std::vector<std::string> invalid;
  {
    // The inner scope ends the SELECT before delete_one updates the same table, so the scan never
    // runs over rows being changed under it.
    auto st = CORVANA_TRY(conn.prepare(
        "SELECT tag_en, translated_text FROM tag_translations WHERE language = ?1 AND source <> 'manual' "
        "AND is_deleted = 0"));
    st.bind(1, language);
    while (CORVANA_TRY(st.step())) {
      std::string text = CORVANA_TRY(st.get_text(1));
      if (is_invalid_translation(language, text)) invalid.push_back(CORVANA_TRY(st.get_text(0)));
    }
  }
  for (const auto& tag : invalid) CORVANA_TRY_VOID(delete_one(conn, tag, language));
  return static_cast<uint32_t>(std::min<size_t>(invalid.size(), std::numeric_limits<uint32_t>::max()));
}

// Returns the rows stamped strictly after the cursor, oldest first. Deleted rows are included on
// purpose, since the receiving side learns of a deletion only from them.
Result<std::vector<models::TagTranslationBundleRow>> TagTranslationRepository::list_dirty_since(
    db::DbConnection& conn, const std::string& cursor) {
  auto st = CORVANA_TRY(
      conn.prepare("SELECT tag_en, language, translated_text, source, created_at, updated_at, previous_text, "
                   "previous_source, "
                   "local_updated_at, is_deleted FROM tag_translations WHERE local_updated_at > ?1 "
                   "ORDER BY local_updated_at ASC, tag_en ASC, language ASC"));
  st.bind(1, cursor);
  std::vector<models::TagTranslationBundleRow> out;
  while (CORVANA_TRY(st.step())) {
    models::TagTranslationBundleRow r;
    r.tag_en = CORVANA_TRY(st.get_text(0));
    r.language = CORVANA_TRY(st.get_text(1));
    r.translated_text = CORVANA_TRY(st.get_text(2));
    r.source = CORVANA_TRY(st.get_text(3));
    r.created_at = CORVANA_TRY(st.get_text(4));
    r.updated_at = CORVANA_TRY(st.get_optional_text(5));
    r.previous_text = CORVANA_TRY(st.get_optional_text(6));
    r.previous_source = CORVANA_TRY(st.get_optional_text(7));
    r.local_updated_at = CORVANA_TRY(st.get_text(8));
    r.is_deleted = CORVANA_TRY(st.get_bool(9));
    out.push_back(std::move(r));
  }
  return out;
}

namespace {
// Merge rank of a translation source; `column` is a column reference.
std::string source_rank(std::string_view column) {
  // Sources other than these two share rank 1, so between them the later change wins. An unknown
  // source is treated the same way.
  return "(CASE " + std::string(column) + " WHEN 'manual' THEN 3 WHEN 'cloud' THEN 2 ELSE 1 END)";
}
}  // namespace

// Merges one synced row and returns the number of rows changed: 1 when inserted or applied, 0 when
// the stored row wins. The incoming local_updated_at is stored as it is, so applying the same row
// twice changes nothing the second time.
Result<std::int64_t> TagTranslationRepository::upsert_from_sync(db::DbConnection& conn,
                                                                const models::TagTranslationBundleRow& row) {
  // Built once, on the first call, since the text doesn't depend on the arguments.
  static const std::string sql = [] {
    const std::string pe = source_rank("excluded.source");
    const std::string pl = source_rank("tag_translations.source");
    // If either side is deleted, the newer stamp wins whatever the sources. Between live rows a
    // higher rank wins even when older, and equal ranks go by stamp. Two exceptions protect a
    // revert: a newer stored row that was reverted from exactly the incoming manual text stays,
    // and a newer incoming row reverted from exactly the stored manual text replaces it. COALESCE
    // turns the NULL of a missing backup into 0; otherwise NOT NULL would stay NULL and block a
    // higher-ranked row.
    const std::string guard =
        "(((excluded.is_deleted <> 0 OR tag_translations.is_deleted <> 0) AND excluded.local_updated_at > "
        "tag_translations.local_updated_at) OR (excluded.is_deleted = 0 AND tag_translations.is_deleted = 0 "
        "AND "
        "( (" +
        pe + " > " + pl +
        " AND NOT COALESCE(tag_translations.previous_source = 'manual' AND tag_translations.previous_text = "
        "excluded.translated_text AND tag_translations.local_updated_at > excluded.local_updated_at, 0)) OR "
        "(" +
        pe + " = " + pl +
        " AND excluded.local_updated_at > tag_translations.local_updated_at) OR (tag_translations.source = "
        "'manual' AND excluded.source <> 'manual' AND excluded.previous_source = 'manual' AND "
        "excluded.previous_text = tag_translations.translated_text AND excluded.local_updated_at > "
        "tag_translations.local_updated_at))))";
    return "INSERT INTO tag_translations (tag_en, language, translated_text, source, created_at, updated_at, "
           "previous_text, previous_source, local_updated_at, is_deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
           "?7, ?8, "
           "?9, ?10) ON CONFLICT(tag_en, language) DO UPDATE SET translated_text = excluded.translated_text, "
           "source "
           "= excluded.source, updated_at = excluded.updated_at, previous_text = excluded.previous_text, "
           "previous_source = excluded.previous_source, local_updated_at = excluded.local_updated_at, "
           "is_deleted = "
           "excluded.is_deleted WHERE " +
           guard;
  }();
  return conn.execute(sql, row.tag_en, row.language, row.translated_text, row.source, row.created_at,
                      row.updated_at, row.previous_text, row.previous_source, row.local_updated_at,
                      row.is_deleted ? 1 : 0);
}

}  // namespace corvana
