/*
 * Carries vault images from a search request to a result page and counts what the filter panel can
 * offer. A VaultSearchInput selects a scope and filters; the VaultSearchPage that answers it holds
 * the images plus two side maps keyed by image id, and its next_cursor goes back unchanged as the
 * cursor of the following request. The facets describe a whole scope rather than a page, and their
 * category view can also be fetched in stretches by offset. The structs hold the data, and the
 * RecordTraits specialisations below give their JSON keys.
 */
#pragma once
// A reference picture of the vault, the summary shown before deleting one,
// the request and page of the paginated vault search, and the counts of the
// vault's filter panel.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "models/prompt_chunk.hpp"

namespace corvana::models {

struct SourceImage {
  std::string id;
  std::string image_local_path;
  std::optional<std::string> thumbnail_local_path;
  // Width, height and file size are optional so that an unknown figure stays apart from a stored
  // 0; test for a value before working out an aspect ratio.
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  // The largest value is 4,294,967,295, one byte short of 4 GiB; a caller holding a 64-bit size
  // has to check the range before narrowing it.
  std::optional<uint32_t> file_size_bytes;
  std::optional<std::string> original_name;
  std::optional<std::string> metadata;
  std::optional<std::string> subject_type;
  std::optional<std::string> subject_type_source;
  std::string created_at;
  std::string local_updated_at;
  bool is_deleted = false;
  // The same false is given again as the default of the isDemo key, so an object built in C++ and
  // one read from a payload without the key agree; change both together.
  bool is_demo = false;

  bool operator==(const SourceImage&) const = default;
};

// Persona names serve for display and do not identify a row: nothing here makes them unique, so do
// not look personas up by them.
struct SourceImageDeleteImpact {
  std::vector<std::string> mapped_persona_names;
  int32_t chunk_count = 0;

  bool operator==(const SourceImageDeleteImpact&) const = default;
};

// A default-built request has no persona, unmapped_only false and empty filters, which selects All
// Vault unfiltered, but its limit is 0. The caller therefore still has to choose a page size.
struct VaultSearchInput {
  std::optional<std::string> persona_id;
  bool unmapped_only = false;
  std::vector<std::string> tags;
  // By the rule documented for matchMode the comparison is with the exact text "OR", so a
  // lower-case "or" counts as AND. With the tags red and blue, AND wants images that have both and
  // OR accepts either.
  std::string match_mode;
  std::optional<std::string> query;
  std::vector<std::string> subject_types;
  // Leave unset for the first page. The cursor marks a place in one result list, so start again
  // without it when the scope or a filter changes; otherwise matches ahead of that place are
  // passed over.
  std::optional<std::string> cursor;
  uint32_t limit = 0;

  bool operator==(const VaultSearchInput&) const = default;
};

struct VaultSearchPage {
  std::vector<SourceImage> items;
  // Kept apart from items.size(), which tells the length of this page alone.
  uint32_t total_count = 0;
  std::optional<std::string> next_cursor;
  // Look ids up with find or contains. operator[] would insert an empty vector for an image
  // without tags and so break the rule that such an image has no entry. Iteration runs in id
  // order, not in the order of items, so walk items and look each id up.
  std::map<std::string, std::vector<std::string>> tags_by_image_id;
  std::map<std::string, std::vector<std::string>> persona_ids_by_image_id;

  bool operator==(const VaultSearchPage&) const = default;
};

// A list of these pairs can hold a group for null, which a JSON object keyed by subject type could
// not, since object keys are strings. To search for that group, a request sends "UNCLASSIFIED" in
// subject_types instead of null.
struct SubjectTypeImageCount {
  std::optional<std::string> subject_type;
  uint32_t count = 0;

  bool operator==(const SubjectTypeImageCount&) const = default;
};

// The two tag lists count the same live chunks in different groupings. A tag carried by 3 chunks
// of one category and 2 of another appears once in tags with count 5, and twice in category_tags
// with counts 3 and 2.
struct VaultFilterFacets {
  // Counts images, whereas the tag entries count chunks, so a tag's count can exceed this figure
  // when images have several chunks.
  uint32_t image_count = 0;
  std::vector<SubjectTypeImageCount> subject_types;
  std::vector<TagCatalogEntry> tags;
  // Filled only on request, so an empty list does not prove that the scope has no tags; the tags
  // list tells that.
  std::vector<TagCatalogEntry> category_tags;

  bool operator==(const VaultFilterFacets&) const = default;
};

// One page of the cloud's category view: a stretch of the scope's entries
// per chunk category and tag, in the order of `VaultFilterFacets::category_tags`.
struct VaultCategoryTagPage {
  // The length varies, because a run of ties in one category is not split. If one category's
  // counts from offset 0 are 9, 7, 7, 7, 4, the next stretch may start at 1 or 4 but not at 2 or
  // 3, which lie inside the run of sevens.
  std::vector<TagCatalogEntry> entries;
  uint32_t total = 0;
  // Pass this value on as the next offset instead of adding a requested size to the old one, which
  // could land inside a run of ties or skip entries.
  std::optional<uint32_t> next_offset;

  bool operator==(const VaultCategoryTagPage&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::SourceImage> {
  using R = corvana::models::SourceImage;
  static constexpr std::string_view name = "SourceImage";
  static constexpr std::string_view module = "source_image";
  static constexpr std::string_view doc = "";
  // The isDemo default is a captureless lambda, and the unary plus converts it to an ordinary
  // function pointer. That conversion is a constant expression, as the constexpr tuple needs.
  static constexpr auto fields = std::make_tuple(
      json::field("id", &R::id), json::field("imageLocalPath", &R::image_local_path),
      json::field("thumbnailLocalPath", &R::thumbnail_local_path), json::field("width", &R::width),
      json::field("height", &R::height), json::field("fileSizeBytes", &R::file_size_bytes),
      json::field("originalName", &R::original_name), json::field("metadata", &R::metadata),
      json::field("subjectType", &R::subject_type,
                  " The genre classification (`PHOTO_PERSON`, `ANIME_PERSON`, the other subject\n"
                  " types its schema has) — a dedicated column as of 0020, not a\n"
                  " `metadata` JSON key anymore. Never validated against that enum on\n"
                  " this side (same \"pass it through opaquely\" precedent the old\n"
                  " metadata-based field had) — the frontend is the only place the\n"
                  " allowed values are enumerated."),
      json::field("subjectTypeSource", &R::subject_type_source,
                  " Who last set `subject_type` — `SUBJECT_TYPE_SOURCE_MODEL` (Decompose)\n"
                  " or `SUBJECT_TYPE_SOURCE_MANUAL` (the Inspector's override). `None`\n"
                  " only for a never-classified image."),
      json::field("createdAt", &R::created_at), json::field("localUpdatedAt", &R::local_updated_at),
      json::field("isDeleted", &R::is_deleted),
      json::field_default(
          "isDemo", &R::is_demo, +[] { return false; },
          " The built-in first-run demo card (0025). Local-only: sync never carries a demo row,\n"
          " and `upsert_from_sync` ignores this field in an incoming payload (the flag is\n"
          " decided here, by `DEMO_SEED_ID`, never by another device). `default` keeps older\n"
          " bundles and payloads that predate the column readable."));
};

template <>
struct corvana::json::RecordTraits<corvana::models::SourceImageDeleteImpact> {
  using R = corvana::models::SourceImageDeleteImpact;
  static constexpr std::string_view name = "SourceImageDeleteImpact";
  static constexpr std::string_view module = "source_image";
  static constexpr std::string_view doc =
      " Not a table row — a read-only summary assembled for the delete\n"
      " confirmation dialog, so the frontend can warn \"used by personas: X, Y\"\n"
      " before a \"delete entirely\" action (as opposed to a single detach) reaches\n"
      " personas the user isn't currently looking at.";
  static constexpr auto fields = std::make_tuple(json::field("mappedPersonaNames", &R::mapped_persona_names),
                                                 json::field("chunkCount", &R::chunk_count));
};

template <>
struct corvana::json::RecordTraits<corvana::models::VaultSearchInput> {
  using R = corvana::models::VaultSearchInput;
  static constexpr std::string_view name = "VaultSearchInput";
  static constexpr std::string_view module = "source_image";
  static constexpr std::string_view doc =
      " Filter + page request for `search_vault_images_paginated` — the Phase 2\n"
      " replacement for fetching every row via `list_all`/`list_by_persona`/\n"
      " `list_unmapped` and filtering the full array on the client.\n"
      " `tags` are already lower-cased tag keys (matching `chunk_tags.tag_key`);\n"
      " an empty `tags` means no tag filter at all, not \"match zero tags.\"\n"
      " `subject_types` is multi-select: `\"UNCLASSIFIED\"` matches the frontend's\n"
      " own `UNCLASSIFIED_SUBJECT_TYPE` sentinel (images with no `subject_type`\n"
      " value), and each other entry matches that exact `subject_type` and nothing else.\n"
      " `cursor` is an opaque \"<created_at>|<id>\" string echoed back verbatim\n"
      " from a previous page's `next_cursor` (the server's own place in the list),\n"
      " never constructed or\n"
      " parsed by the frontend itself.";
  static constexpr auto fields = std::make_tuple(
      json::field("personaId", &R::persona_id,
                  " `Some(id)` scopes to one persona's own tab; `None` + `unmapped_only:\n"
                  " false` means All Vault; `None` + `unmapped_only: true` means Inbox —\n"
                  " the same 3 scopes `list_by_persona`/`list_all`/`list_unmapped` cover\n"
                  " today, unified into one paginated entry point."),
      json::field("unmappedOnly", &R::unmapped_only), json::field("tags", &R::tags),
      json::field("matchMode", &R::match_mode,
                  " Mirrors the frontend's own tag match mode (\"AND\"/\"OR\") and its default:\n"
                  " any value other than the literal string \"OR\" is treated as \"AND\", so an\n"
                  " absent or unrecognised value falls back to the same default that the\n"
                  " frontend's own `filterSourceImagesByTags` already uses."),
      json::field("query", &R::query),
      json::field("subjectTypes", &R::subject_types,
                  " Empty = \"All\" (no genre filter), matching `tags`' own empty-means-\n"
                  " unfiltered convention just above — multi-select, so 1+ genres OR\n"
                  " together (an image matching ANY selected genre is included), not\n"
                  " AND (an image can only ever have exactly one subject_type, so\n"
                  " requiring all selected genres at once would always match nothing\n"
                  " once more than one is selected)."),
      json::field("cursor", &R::cursor), json::field("limit", &R::limit));
};

template <>
struct corvana::json::RecordTraits<corvana::models::VaultSearchPage> {
  using R = corvana::models::VaultSearchPage;
  static constexpr std::string_view name = "VaultSearchPage";
  static constexpr std::string_view module = "source_image";
  static constexpr std::string_view doc = "";
  static constexpr auto fields =
      std::make_tuple(json::field("items", &R::items), json::field("totalCount", &R::total_count),
                      json::field("nextCursor", &R::next_cursor),
                      json::field("tagsByImageId", &R::tags_by_image_id,
                                  " Per-image tags for exactly this page's own `items` — added so the\n"
                                  " gallery card's own tag chips no longer need the frontend to fetch\n"
                                  " *every* prompt_chunk in the vault just to look up tags for the\n"
                                  " handful of images actually on screen (the old `useAllPromptChunks`+\n"
                                  " `groupTagsByImage` approach, which paginating `items` alone\n"
                                  " wouldn't have removed the need for). Only keys present here have\n"
                                  " any tags at all — mirrors `groupTagsByImage`'s own \"no entry for a\n"
                                  " tagless image\" contract, not an empty array."),
                      json::field("personaIdsByImageId", &R::persona_ids_by_image_id,
                                  " The live personas each of this page's `items` is linked to (live\n"
                                  " links, in the order they were made), so a card names its personas\n"
                                  " without the list of every link in the library. An image without\n"
                                  " such a link has no entry."));
};

template <>
struct corvana::json::RecordTraits<corvana::models::SubjectTypeImageCount> {
  using R = corvana::models::SubjectTypeImageCount;
  static constexpr std::string_view name = "SubjectTypeImageCount";
  static constexpr std::string_view module = "source_image";
  static constexpr std::string_view doc =
      " How many images of a scope have one stored `subject_type` (`null`: images\n"
      " without one).";
  static constexpr auto fields =
      std::make_tuple(json::field("subjectType", &R::subject_type), json::field("count", &R::count));
};

template <>
struct corvana::json::RecordTraits<corvana::models::VaultFilterFacets> {
  using R = corvana::models::VaultFilterFacets;
  static constexpr std::string_view name = "VaultFilterFacets";
  static constexpr std::string_view module = "source_image";
  static constexpr std::string_view doc =
      " What the filter panel offers, counted on this side so the page never loads\n"
      " every chunk or every image to count them itself.";
  static constexpr auto fields = std::make_tuple(
      json::field("imageCount", &R::image_count, " The live images of the scope."),
      json::field("subjectTypes", &R::subject_types,
                  " The scope's images per stored subject type, in no particular order."),
      json::field("tags", &R::tags,
                  " Every tag of the scope's live chunks once: `count` is the number of live\n"
                  " chunks carrying it, `tagEn`/`category` those of its first sighting\n"
                  " (the tag catalog's). Most chunks first, ties by key."),
      json::field("categoryTags", &R::category_tags,
                  " Only when asked for: one entry per chunk category and tag, `count` the\n"
                  " live chunks of that category carrying it, `category` the group's own.\n"
                  " By category, then most chunks first, ties by key."));
};

template <>
struct corvana::json::RecordTraits<corvana::models::VaultCategoryTagPage> {
  using R = corvana::models::VaultCategoryTagPage;
  static constexpr std::string_view name = "VaultCategoryTagPage";
  static constexpr std::string_view module = "source_image";
  static constexpr std::string_view doc =
      " A stretch of the tag cloud's category view, so that the page receives what it\n"
      " shows rather than every category and tag of a large library at once.";
  // total stays the size of the whole view while entries is one stretch, so what remains is total
  // minus the asked offset minus the number of entries: offset 40 with 25 entries out of 100
  // leaves 35.
  static constexpr auto fields = std::make_tuple(
      json::field("entries", &R::entries,
                  " Entries as in `VaultFilterFacets.categoryTags`, from the asked offset on. A\n"
                  " stretch never ends inside a run of one category's entries with equal counts,\n"
                  " so the page can order the ties its own way."),
      json::field("total", &R::total, " The number of entries of the whole view."),
      json::field("nextOffset", &R::next_offset, " Where the next stretch starts; `null` after the last."));
};
