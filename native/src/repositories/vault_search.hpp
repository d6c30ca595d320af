#pragma once
// The paginated, filtered listing of library images behind the gallery: one
// scope (a persona, every image, or the images without a persona), a tag
// filter, a text query and a genre filter, newest first, a page at a time
// behind an opaque "<created_at>|<id>" cursor. Read-only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_connection.hpp"
#include "models/source_image.hpp"

namespace corvana {

struct VaultSearch {
  static constexpr std::uint32_t kMaxPageSize = 200;
  // How many entries of the date index a page may expect to check, going
  // down the library newest first, before the search lists the matches and
  // reads their rows instead. An entry costs a small part of a row read.
  static constexpr std::uint64_t kLongestWalk = 20000;

  // One page of the search. Every filter value reaches SQLite as a bound
  // parameter. The stored (relative) paths are answered as they are.
  // `longest_walk` only tunes how the page is found (tests try both ways);
  // the answer is the same.
  static Result<models::VaultSearchPage> search_paginated(db::DbConnection& conn,
                                                          const models::VaultSearchInput& input,
                                                          std::uint64_t longest_walk = kLongestWalk);

  // The tags of the given images (live chunks only), each key once, spelled as
  // in the oldest chunk that carries it, in order of first appearance. An
  // image without tags has no key.
  static Result<std::map<std::string, std::vector<std::string>>> tags_by_image(
      db::DbConnection& conn, const std::vector<models::SourceImage>& images);

  // The filter panel's counts. The tags are those of every live chunk, or
  // of the persona's images when one is given; the subject types and the
  // image count follow the search's own scope (a persona, the images
  // without one, or all). The per-category entries only when asked for.
  static Result<models::VaultFilterFacets> filter_facets(db::DbConnection& conn,
                                                         const std::optional<std::string>& persona_id,
                                                         bool unmapped_only, bool with_categories);

  // A stretch of the per-category entries (those `filter_facets` gives with
  // the categories) from `offset`: `limit` entries (at least one), and on to
  // the end of the run of the last one's category and count.
  static Result<models::VaultCategoryTagPage> category_tag_page(db::DbConnection& conn,
                                                                const std::optional<std::string>& persona_id,
                                                                std::uint32_t offset, std::uint32_t limit);

  // Helpers of the filter, exposed for tests.
  // 0 reads as 1, anything above the maximum as the maximum.
  static std::uint32_t effective_page_size(std::uint32_t limit);
  // The text as one FTS5 phrase: double quotes doubled, the whole in quotes.
  static std::string fts_phrase(std::string_view text);
  // A LIKE pattern (with ESCAPE '\') matching any text that contains `text`
  // literally: "%", "_" and "\" inside it lose their pattern meaning.
  static std::string like_contains_pattern(std::string_view text);
};

}  // namespace corvana
