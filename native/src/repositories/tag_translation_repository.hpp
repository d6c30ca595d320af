#pragma once
// The cache of tag translations, one row per (tag key, language). A save may
// be refused by the keep rule: a live manual row is never replaced by a
// machine or dictionary text, a live cloud row never by a local model's or a
// dictionary's. A manual edit keeps a one-level backup of the text it replaced.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db_connection.hpp"
#include "models/tag_translation.hpp"

namespace corvana {

struct TagTranslationRepository {
  // Reads "tag_en, language, translated_text, source, created_at".
  static Result<models::TagTranslation> from_row(const db::Statement& st);

  // Answers the stored row after the save, which is the old one when kept.
  static Result<models::TagTranslation> save(db::DbConnection& conn, const models::NewTagTranslation& input);
  static Result<std::vector<models::TagTranslation>> get_cached(db::DbConnection& conn,
                                                                const std::vector<std::string>& tags,
                                                                const std::string& language);
  // Tombstones a live row; a missing one is no error.
  static Result<void> delete_one(db::DbConnection& conn, const std::string& tag_en,
                                 const std::string& language);
  // Swaps a manual row with its backup; true when a row changed.
  static Result<bool> revert_manual(db::DbConnection& conn, const std::string& tag_en,
                                    const std::string& language);
  // Removes every row of every language outright.
  static Result<void> delete_all(db::DbConnection& conn);

  static Result<models::TagTranslationStatusPage> list_status(db::DbConnection& conn,
                                                              const std::string& language,
                                                              const std::string& search,
                                                              const std::vector<std::string>& processing,
                                                              uint32_t offset, uint32_t limit);
  static Result<models::UntranslatedTagBacklog> get_untranslated_backlog(
      db::DbConnection& conn, const std::string& language, const std::vector<std::string>& exclude,
      uint32_t limit);
  // Tombstones the live machine and dictionary rows of `language` that are
  // blank or written in a script the language does not use.
  static Result<uint32_t> purge_invalid(db::DbConnection& conn, const std::string& language);

  static Result<std::vector<models::TagTranslationBundleRow>> list_dirty_since(db::DbConnection& conn,
                                                                               const std::string& cursor);
  // Merges a row from another device, keyed by (tag, language): a tombstone
  // on either side goes by the newer stamp; between live rows the higher
  // ranked source wins (manual, then cloud, then the rest), an equal rank by
  // the newer stamp, and a reverted manual edit is recognised on both sides.
  // Answers the rows changed (0 when the stored row stays).
  static Result<std::int64_t> upsert_from_sync(db::DbConnection& conn, const models::TagTranslationBundleRow& row);
};

// Whether a translation into `language` is blank or holds a character of a
// script that language does not use (Hangul, kana, CJK ideographs).
bool is_invalid_translation(const std::string& language, const std::string& text);

}  // namespace corvana
