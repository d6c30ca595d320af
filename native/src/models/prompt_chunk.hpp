/*
 * Defines six flat records around prompt chunks and gives each a RecordTraits specialisation that
 * maps its members to JSON keys. Three belong to the chunks themselves: the full row, the input
 * for a new one and the replacement text for an existing one. The other three are result rows for
 * tag statistics, which repeat the tag's key, text and category so that each row can be read
 * alone. The structs share no base, so a member added to one of them has to be added to its traits
 * as well.
 */
#pragma once
// Prompt chunks (one categorised piece of an image's analysis), the inputs
// that create them or replace their text, and the rows of the tag statistics.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace corvana::models {

// The full row, with its own id, the id of its image, its times and a deletion flag. Deletion is a
// value in the record, so a deleted chunk can still be held and passed on like any other.
struct PromptChunk {
  std::string id;
  std::string source_image_id;
  std::string category;
  std::string text_en;
  // Nothing here limits the range. As a double it also affects operator==, under which a NaN makes
  // a chunk unequal even to its own copy.
  double confidence = 0;
  std::string created_at;
  std::string local_updated_at;
  bool is_deleted = false;

  bool operator==(const PromptChunk&) const = default;
};

// Has no id, image id or times, so whoever turns it into a PromptChunk must supply them.
// DemoSeedInput carries a list of these.
struct NewPromptChunk {
  std::string category;
  std::string text_en;
  double confidence = 0;

  bool operator==(const NewPromptChunk&) const = default;
};

// The id picks the chunk and the text is its complete new value, not a piece to add: to extend
// "red" with "blue", the sender passes the joined text.
struct PromptChunkTextUpdate {
  std::string id;
  std::string text_en;

  bool operator==(const PromptChunkTextUpdate&) const = default;
};

// One row per tag_key. The tag_en and category values come from the first chunk seen with that
// key, so a later chunk with another spelling or category does not show here.
struct TagCatalogEntry {
  std::string tag_key;
  std::string tag_en;
  std::string category;
  // Counts chunks: a tag found in two chunks of the same image gives 2 here, but 1 in
  // CooccurringTagEntry.
  int32_t count = 0;

  bool operator==(const TagCatalogEntry&) const = default;
};

// Starts with the same four members as TagCatalogEntry but is a separate type, so a change to the
// shared columns has to be made in both.
struct TagInsightsExportRow {
  std::string tag_key;
  std::string tag_en;
  std::string category;
  int32_t count = 0;
  // In the UTC form given in the traits, with the year first and fixed widths, comparing the
  // strings also orders the times.
  std::string first_seen;
  std::string last_seen;
  // Order counts in operator==, so two rows with the same names in a different order are unequal;
  // the names are expected to be sorted.
  std::vector<std::string> persona_names;

  bool operator==(const TagInsightsExportRow&) const = default;
};

// Describes another tag relative to a selected one. The selected tag is not stored in the row, so
// the receiver must remember which tag it asked about.
struct CooccurringTagEntry {
  std::string tag_key;
  std::string tag_en;
  std::string category;
  int32_t count = 0;
  // The share of the selected tag's images: if that tag is on 8 images and 2 of them also carry
  // this one, count is 2 and percentage is 25. Rounding can give 0 for a pair that does occur,
  // such as 1 image in 300.
  int32_t percentage = 0;

  bool operator==(const CooccurringTagEntry&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::PromptChunk> {
  using R = corvana::models::PromptChunk;
  static constexpr std::string_view name = "PromptChunk";
  static constexpr std::string_view module = "prompt_chunk";
  static constexpr std::string_view doc = "";
  // A key and its member pointer stand side by side, and several members are strings, so a swapped
  // pair would still compile and put values under the wrong keys.
  static constexpr auto fields = std::make_tuple(
      json::field("id", &R::id), json::field("sourceImageId", &R::source_image_id),
      json::field("category", &R::category), json::field("textEn", &R::text_en),
      json::field("confidence", &R::confidence), json::field("createdAt", &R::created_at),
      json::field("localUpdatedAt", &R::local_updated_at), json::field("isDeleted", &R::is_deleted));
};

template <>
struct corvana::json::RecordTraits<corvana::models::NewPromptChunk> {
  using R = corvana::models::NewPromptChunk;
  static constexpr std::string_view name = "NewPromptChunk";
  static constexpr std::string_view module = "prompt_chunk";
  static constexpr std::string_view doc = "";
  // The keys are spelled as in PromptChunk, so the shared values have the same names in both JSON
  // forms.
  static constexpr auto fields =
      std::make_tuple(json::field("category", &R::category), json::field("textEn", &R::text_en),
                      json::field("confidence", &R::confidence));
};

template <>
struct corvana::json::RecordTraits<corvana::models::PromptChunkTextUpdate> {
  using R = corvana::models::PromptChunkTextUpdate;
  static constexpr std::string_view name = "PromptChunkTextUpdate";
  static constexpr std::string_view module = "prompt_chunk";
  static constexpr std::string_view doc =
      " One existing chunk's new text, for `append_prompt_chunks` (a Re-decompose\n"
      " \"append\" merge that grows a category's chunk in place).";
  static constexpr auto fields =
      std::make_tuple(json::field("id", &R::id), json::field("textEn", &R::text_en));
};

template <>
struct corvana::json::RecordTraits<corvana::models::TagCatalogEntry> {
  using R = corvana::models::TagCatalogEntry;
  static constexpr std::string_view name = "TagCatalogEntry";
  static constexpr std::string_view module = "prompt_chunk";
  static constexpr std::string_view doc =
      " One row of Tag Insights' left-pane catalog — pre-aggregated server-side\n"
      " via `chunk_tags` (SQL `GROUP BY tag_key`/`COUNT`), replacing the old\n"
      " \"fetch every PromptChunk row and re-parse+aggregate in JS on every\n"
      " render\" approach (`tagFrequency`'s `aggregateTagFrequencies`,\n"
      " still used for small/already-loaded chunk sets but no longer the\n"
      " primary data source for this page). `count` mirrors\n"
      " `aggregateTagFrequencies`' own semantics exactly — number of distinct\n"
      " CHUNKS containing this tag, not raw occurrences. `tag_en`/`category`\n"
      " are resolved from the chronologically first-seen chunk for that\n"
      " `tag_key`, same \"first occurrence wins\" rule the JS version used.";
  static constexpr auto fields =
      std::make_tuple(json::field("tagKey", &R::tag_key), json::field("tagEn", &R::tag_en),
                      json::field("category", &R::category), json::field("count", &R::count));
};

template <>
struct corvana::json::RecordTraits<corvana::models::TagInsightsExportRow> {
  using R = corvana::models::TagInsightsExportRow;
  static constexpr std::string_view name = "TagInsightsExportRow";
  static constexpr std::string_view module = "prompt_chunk";
  // Adjacent literals join into one string, so each line needs its own \n to keep the breaks.
  static constexpr std::string_view doc =
      " One row of Tag Insights' CSV export (`get_tag_insights_export`): the\n"
      " catalog row (same `count` = distinct chunks, same first-seen\n"
      " `tag_en`/`category`) plus when the tag was first and last seen (the\n"
      " `created_at` of its earliest/latest chunk, UTC `YYYY-MM-DD HH:MM:SS`)\n"
      " and the names of the live personas whose images carry it, sorted.";
  static constexpr auto fields =
      std::make_tuple(json::field("tagKey", &R::tag_key), json::field("tagEn", &R::tag_en),
                      json::field("category", &R::category), json::field("count", &R::count),
                      json::field("firstSeen", &R::first_seen), json::field("lastSeen", &R::last_seen),
                      json::field("personaNames", &R::persona_names));
};

template <>
struct corvana::json::RecordTraits<corvana::models::CooccurringTagEntry> {
  using R = corvana::models::CooccurringTagEntry;
  static constexpr std::string_view name = "CooccurringTagEntry";
  static constexpr std::string_view module = "prompt_chunk";
  static constexpr std::string_view doc =
      " One row of Tag Insights' \"frequently paired with\" panel — computed\n"
      " server-side via `chunk_tags`: every image containing the selected tag,\n"
      " then how many of those same images also carry each other tag.\n"
      " `count` is an IMAGE count (not a chunk count — a tag split across\n"
      " multiple chunks of the same image still counts once), and\n"
      " `percentage` is that count rounded to the nearest whole percent of the\n"
      " selected tag's own total image count.";
  // The percentage travels beside the count, as the total it was taken from is not in the row.
  static constexpr auto fields =
      std::make_tuple(json::field("tagKey", &R::tag_key), json::field("tagEn", &R::tag_en),
                      json::field("category", &R::category), json::field("count", &R::count),
                      json::field("percentage", &R::percentage));
};
