/*
 * Holds plain value structs for translations in their several shapes, each paired with a
 * RecordTraits specialisation that binds its members to camelCase keys and, for some, to
 * documentation text. The structs carry data only: the ranking, paging and status rules quoted in
 * the doc strings are applied by the code that fills them. The same translation appears with more
 * or fewer columns depending on its use, from the four strings of the input to the full row with
 * backup and tombstone flag. A new column therefore has to be considered for each shape, in both
 * the struct and its field list.
 */
#pragma once
// Tag translations: as the commands return them, as they are saved, the rows
// and pages of the background-translation view, the backlog page, and the row
// the sync bundle carries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace corvana::models {

// Has no deletion flag and no update time, so a holder of this shape cannot tell a tombstone from
// a live row; TagTranslationBundleRow carries both.
struct TagTranslation {
  std::string tag_en;
  std::string language;
  std::string translated_text;
  std::string source;
  std::string created_at;

  bool operator==(const TagTranslation&) const = default;
};

// The same four strings as TagTranslation without created_at. All are std::string, so swapping two
// in a positional initialiser still compiles; naming the members avoids that.
struct NewTagTranslation {
  std::string tag_en;
  std::string language;
  std::string translated_text;
  std::string source;

  bool operator==(const NewTagTranslation&) const = default;
};

// Equality includes the order of tag_keys: two pages with the same keys in a different order
// compare unequal.
struct UntranslatedTagBacklog {
  std::vector<std::string> tag_keys;
  // Counts beyond the page: 20 keys with a total of 135 means 115 more tags are waiting. It is
  // stored separately and not derived from tag_keys.
  int32_t total = 0;

  bool operator==(const UntranslatedTagBacklog&) const = default;
};

// Both the key and the display form of the tag are carried, so a row can be shown without looking
// the tag up again.
struct TagTranslationStatusRow {
  std::string tag_key;
  std::string tag_en;
  // An absent value is not the same as an empty string: std::nullopt and "" compare unequal. Blank
  // stored translations are reported as absent, so a reader needs to test only for presence.
  std::optional<std::string> translated_text;
  std::optional<std::string> source;
  // A plain string, not an enum, so the compiler does not check it against the values listed in
  // the field text. A default-constructed row holds "", which is none of them.
  std::string status;
  // Only the replaced text is given here, not where it came from; TagTranslationBundleRow also has
  // previous_source.
  std::optional<std::string> previous_text;

  bool operator==(const TagTranslationStatusRow&) const = default;
};

struct TagTranslationStatusPage {
  std::vector<TagTranslationStatusRow> rows;
  // The size of the whole search result, not of rows. With 50 rows on a page and a total of 230, a
  // pager needs five pages, the last holding 30.
  int32_t total = 0;

  bool operator==(const TagTranslationStatusPage&) const = default;
};

// Wider than TagTranslation because the receiving device has to merge the row, which takes the
// backup, the timestamps and the deletion state as well as the text.
struct TagTranslationBundleRow {
  std::string tag_en;
  std::string language;
  std::string translated_text;
  std::string source;
  std::string created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> previous_text;
  // Read together with previous_text: the value 'manual' here marks a row whose manual edit was
  // taken back, while another source on a manual row names what the edit replaced.
  std::optional<std::string> previous_source;
  std::string local_updated_at;
  // Starts as false, so code that builds a tombstone has to set it explicitly or the row travels
  // as a live one.
  bool is_deleted = false;

  bool operator==(const TagTranslationBundleRow&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::TagTranslation> {
  using R = corvana::models::TagTranslation;
  static constexpr std::string_view name = "TagTranslation";
  static constexpr std::string_view module = "tag_translation";
  static constexpr std::string_view doc = "";
  static constexpr auto fields =
      std::make_tuple(json::field("tagEn", &R::tag_en), json::field("language", &R::language),
                      json::field("translatedText", &R::translated_text), json::field("source", &R::source),
                      json::field("createdAt", &R::created_at));
};

template <>
struct corvana::json::RecordTraits<corvana::models::NewTagTranslation> {
  using R = corvana::models::NewTagTranslation;
  static constexpr std::string_view name = "NewTagTranslation";
  static constexpr std::string_view module = "tag_translation";
  static constexpr std::string_view doc = "";
  static constexpr auto fields =
      std::make_tuple(json::field("tagEn", &R::tag_en), json::field("language", &R::language),
                      json::field("translatedText", &R::translated_text), json::field("source", &R::source));
};

template <>
struct corvana::json::RecordTraits<corvana::models::UntranslatedTagBacklog> {
  using R = corvana::models::UntranslatedTagBacklog;
  static constexpr std::string_view name = "UntranslatedTagBacklog";
  static constexpr std::string_view module = "tag_translation";
  static constexpr std::string_view doc =
      " One page of the background translation backlog of `translationQueue`:\n"
      " the newest still-untranslated tag keys for one language, plus how many\n"
      " untranslated tags there are in total (same exclusions applied), so the\n"
      " queue can show progress without a second round trip.";
  static constexpr auto fields =
      std::make_tuple(json::field("tagKeys", &R::tag_keys), json::field("total", &R::total));
};

template <>
struct corvana::json::RecordTraits<corvana::models::TagTranslationStatusRow> {
  using R = corvana::models::TagTranslationStatusRow;
  static constexpr std::string_view name = "TagTranslationStatusRow";
  static constexpr std::string_view module = "tag_translation";
  static constexpr std::string_view doc =
      " One row of the background translation page's tag list\n"
      " (`TagTranslationRepository::list_status`): a tag on a live chunk and\n"
      " where it stands for one language.";
  // The third argument of a field is its documentation text. Adjacent literals join into one
  // string, so each line break inside that text needs its own \n.
  static constexpr auto fields = std::make_tuple(
      json::field("tagKey", &R::tag_key), json::field("tagEn", &R::tag_en, " First-seen display casing."),
      json::field("translatedText", &R::translated_text,
                  " None while untranslated (no row, or a blank one)."),
      json::field("source", &R::source,
                  " 'cloud' | 'local_llm' | 'dictionary' | 'manual', None while untranslated."),
      json::field("status", &R::status,
                  " \"processing\" (in the batch being translated now, as passed in),\n"
                  " \"pending\" or \"completed\"."),
      json::field("previousText", &R::previous_text,
                  " For a manual row: the AI/analysis/dictionary translation it replaced\n"
                  " (migration 0019), which `revert_manual` restores. None otherwise."));
};

template <>
struct corvana::json::RecordTraits<corvana::models::TagTranslationStatusPage> {
  using R = corvana::models::TagTranslationStatusPage;
  static constexpr std::string_view name = "TagTranslationStatusPage";
  static constexpr std::string_view module = "tag_translation";
  static constexpr std::string_view doc = "";
  static constexpr auto fields =
      std::make_tuple(json::field("rows", &R::rows),
                      json::field("total", &R::total, " Rows matching the search, across all pages."));
};

template <>
struct corvana::json::RecordTraits<corvana::models::TagTranslationBundleRow> {
  using R = corvana::models::TagTranslationBundleRow;
  static constexpr std::string_view name = "TagTranslationBundleRow";
  static constexpr std::string_view module = "tag_translation";
  static constexpr std::string_view doc =
      " One translation as the metadata bundle carries it (`metadata/<deviceId>.json.gz.enc`,\n"
      " into `sync_bundle`): the whole row, tombstones included. `source` is\n"
      " 'cloud' | 'local_llm' | 'dictionary' | 'manual'; the merge between devices ranks them\n"
      " (`TagTranslationRepository::upsert_from_sync`).\n"
      "\n"
      " `previous_text`/`previous_source` are the one-level backup of 0019. On a manual row they\n"
      " hold the AI translation it replaced; on a row that came back from a manual one\n"
      " (`revert_manual`) they hold `'manual'` and the manual text it replaced, which is how another\n"
      " device tells \"the user took the edit back\" from \"an automatic translation raced the edit\".";
  // The three optional members are registered with field_default and the others with field.
  // TagTranslationStatusRow registers its optionals with plain field, so the choice is made for
  // each record and does not follow from the member's type.
  static constexpr auto fields = std::make_tuple(
      json::field("tagEn", &R::tag_en), json::field("language", &R::language),
      json::field("translatedText", &R::translated_text), json::field("source", &R::source),
      json::field("createdAt", &R::created_at), json::field_default("updatedAt", &R::updated_at),
      json::field_default("previousText", &R::previous_text),
      json::field_default("previousSource", &R::previous_source),
      json::field("localUpdatedAt", &R::local_updated_at), json::field("isDeleted", &R::is_deleted));
};
