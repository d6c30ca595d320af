#include "repositories/tag_statistics.hpp"

#include <algorithm>
#include <bit>
#include <iterator>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/counting_functions.hpp"
#include "db/tag_aggregates_fill.hpp"
#include "db/transaction.hpp"
#include "repositories/image_id_sets.hpp"

namespace corvana {

namespace {

// Tag keys, each numbered in the order first seen: an open-addressing table
// over one array of keys. The views read a row per tag of every image in
// scope (hundreds of thousands), so the lookup of a key read from a row is
// the inner loop: one hash, mostly one probe, no node to chase.
class TagTable {
 public:
  static constexpr std::size_t npos = SIZE_MAX;

  explicit TagTable(std::size_t expected = 1024) {
    keys_.reserve(expected);
    hashes_.reserve(expected);
    rehash(expected * 2);
  }

  // The number of `key`, given the next free one when new.
  std::size_t intern(std::string_view key) {
    const std::size_t h = std::hash<std::string_view>{}(key);
    std::size_t at = h & mask_;
    for (;; at = (at + 1) & mask_) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0) break;
      if (hashes_[slot - 1] == h && keys_[slot - 1] == key) return slot - 1;
    }
    keys_.emplace_back(key);
    hashes_.push_back(h);
    slots_[at] = static_cast<std::uint32_t>(keys_.size());
    if (keys_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
    return keys_.size() - 1;
  }

  // The number of `key`, or npos.
  std::size_t find(std::string_view key) const {
    const std::size_t h = std::hash<std::string_view>{}(key);
    for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0) return npos;
      if (hashes_[slot - 1] == h && keys_[slot - 1] == key) return slot - 1;
    }
  }

  const std::string& key(std::size_t i) const { return keys_[i]; }
  std::size_t size() const { return keys_.size(); }

 private:
  void rehash(std::size_t want) {
    std::size_t n = 16;
    while (n < want) n *= 2;
    slots_.assign(n, 0);
    mask_ = n - 1;
    for (std::size_t i = 0; i < hashes_.size(); ++i) {
      std::size_t at = hashes_[i] & mask_;
      while (slots_[at] != 0) at = (at + 1) & mask_;
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }

  std::vector<std::string> keys_;
  std::vector<std::size_t> hashes_;
  std::vector<std::uint32_t> slots_;  // 1 + the key's number; 0 when free
  std::size_t mask_ = 0;
};

// Gives each entry the spelling and category its tag is shown with: those of
// the oldest live chunk in the whole library that carries it (by creation
// time, then row order), whatever the scope; kept per tag by the tag
// aggregates. Every counted tag has a live chunk, so it has one. The keys of
// `entries` are distinct.
template <class Entry>
Result<void> fill_first_seen(db::DbConnection& conn, std::vector<Entry>& entries) {
  CORVANA_TRY_VOID(db::refresh_stale_tag_stats_before_reading(conn));
  if (entries.size() > 256) {
    // Most of the tags: one pass over them all beats a lookup each.
    TagTable wanted(entries.size());
    for (const auto& e : entries) wanted.intern(e.tag_key);
    auto st = CORVANA_TRY(conn.prepare("SELECT tag_key, first_tag_en, first_category FROM tag_stats"));
    while (CORVANA_TRY(st.step())) {
      const std::size_t i = wanted.find(CORVANA_TRY(st.get_text_view(0)));
      if (i == TagTable::npos) continue;
      entries[i].tag_en = CORVANA_TRY(st.get_text_view(1));
      entries[i].category = CORVANA_TRY(st.get_text_view(2));
    }
    return {};
  }
  auto st = CORVANA_TRY(conn.prepare("SELECT first_tag_en, first_category FROM tag_stats WHERE tag_key = ?1"));
  for (auto& e : entries) {
    st.reset();
    st.bind(1, e.tag_key);
    if (CORVANA_TRY(st.step())) {
      e.tag_en = CORVANA_TRY(st.get_text_view(0));
      e.category = CORVANA_TRY(st.get_text_view(1));
    }
  }
  return {};
}

// Sums per tag key. Made for the number of tags expected at once: growing
// its arrays step by step would copy them and touch new memory each time.
class TagCounts {
 public:
  explicit TagCounts(std::size_t expected = 1024) : keys_(expected) { counts_.reserve(expected); }

  void add(std::string_view key, std::int64_t n) {
    const std::size_t i = keys_.intern(key);
    if (i == counts_.size()) counts_.push_back(0);
    counts_[i] += n;
  }

  // The first `limit` keys with a positive sum: the largest first, then by
  // key; each with its sum.
  std::vector<std::pair<std::string, std::int64_t>> ranked(std::size_t limit) const {
    std::vector<std::uint32_t> order;
    order.reserve(counts_.size());
    for (std::size_t i = 0; i < counts_.size(); ++i)
      if (counts_[i] > 0) order.push_back(static_cast<std::uint32_t>(i));
    const std::size_t keep = std::min(order.size(), limit);
    auto before = [&](std::uint32_t a, std::uint32_t b) {
      return counts_[a] != counts_[b] ? counts_[a] > counts_[b] : keys_.key(a) < keys_.key(b);
    };
    if (keep == order.size()) {
      std::sort(order.begin(), order.end(), before);
    } else {
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), before);
    }
    std::vector<std::pair<std::string, std::int64_t>> out;
    out.reserve(keep);
    for (std::size_t r = 0; r < keep; ++r) out.emplace_back(keys_.key(order[r]), counts_[order[r]]);
    return out;
  }

 private:
  TagTable keys_;
  std::vector<std::int64_t> counts_;  // by the key's number
};

using Ranked = std::vector<std::pair<std::string, std::int64_t>>;

// The answer's order: the largest count first, then by key.
bool ranks_before(const std::pair<std::string, std::int64_t>& a, const std::pair<std::string, std::int64_t>& b) {
  return a.second != b.second ? a.second > b.second : a.first < b.first;
}

// Sums per tag id, for the views that count the tags of many images from
// image_tags: the ids are small and dense, so the sums are an array.
class TagIdCounts {
 public:
  void add(std::int64_t id, std::int64_t n) { sums_.add(id, n); }
  // The sums a statement adds to with corvana_tally.
  db::IdSums& sums() { return sums_; }
  // Takes the sum of one id out, leaving it zero.
  std::int64_t take(std::int64_t id) {
    if (id < 0 || static_cast<std::size_t>(id) >= sums_.sums.size()) return 0;
    return std::exchange(sums_.sums[static_cast<std::size_t>(id)], 0);
  }

  // The first `limit` tags with a positive sum, largest first, then by key.
  // Only the tags that can be among them (those at least as common as the
  // `limit`-th) have their keys looked up.
  Result<Ranked> ranked(db::DbConnection& conn, std::size_t limit) const {
    const auto& counts_ = sums_.sums;
    std::vector<std::int64_t> positive;
    for (const auto c : counts_)
      if (c > 0) positive.push_back(c);
    if (positive.empty() || limit == 0) return Ranked{};
    std::int64_t least = 1;
    if (positive.size() > limit) {
      std::nth_element(positive.begin(), positive.begin() + static_cast<std::ptrdiff_t>(limit - 1), positive.end(),
                       std::greater<>());
      least = positive[limit - 1];
    }
    auto key_of = CORVANA_TRY(conn.cached("SELECT tag_key FROM tag_ids WHERE id = ?1"));
    Ranked out;
    for (std::size_t id = 0; id < counts_.size(); ++id) {
      if (counts_[id] < least) continue;
      key_of.reset();
      key_of.bind(1, static_cast<std::int64_t>(id));
      if (CORVANA_TRY(key_of.step())) out.emplace_back(CORVANA_TRY(key_of.get_text_view(0)), counts_[id]);
    }
    std::sort(out.begin(), out.end(), ranks_before);
    if (out.size() > limit) out.resize(limit);
    return out;
  }

 private:
  db::IdSums sums_;
};

// The images that are not live, few in any library and kept apart by a
// partial index: a persona's live images are its mapped images less these,
// which spares a lookup of every image row.
constexpr const char* kNotLiveImages =
    "(SELECT rowid AS image_rowid, id FROM source_images INDEXED BY idx_source_images_not_live WHERE is_deleted IS NOT 0 AND id IS "
    "NOT NULL)";

// The number of tags in the library.
Result<std::size_t> tag_count(db::DbConnection& conn) {
  return static_cast<std::size_t>(
      std::max<std::int64_t>(CORVANA_TRY(conn.query_int64("SELECT COUNT(*) FROM tag_stats")).value_or(0), 0));
}

Result<std::int32_t> checked_i32(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max())
    return unexpected(db::database_error("Integer " + std::to_string(v) + " out of range at index 3"));
  return static_cast<std::int32_t>(v);
}

Result<std::int32_t> get_i32(const db::Statement& st, int col) {
  const auto v = CORVANA_TRY(st.get_int64(col));
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return unexpected(
        db::database_error("Integer " + std::to_string(v) + " out of range at index " + std::to_string(col)));
  }
  return static_cast<std::int32_t>(v);
}

// What a row counted directly (the tags of each selected image, a lookup per
// image, its pages spread over the table) costs against a row of a tag's
// kept set (a word of 64 images, read straight through): about twice.
constexpr double kDirectRowCost = 2.0;

// The rows of a tag's kept set: a word per 64 images at the most, and never
// more words than the library has.
double kept_set_rows(double images, std::int64_t library) {
  return std::min(images, static_cast<double>(library / 64 + 1));
}

// A tag whose images may be counted against the selected ones; it shares at
// most `bound` of them.
struct ListCandidate {
  std::int64_t bound;
  std::string key;
};

// The `limit` candidates that share the most images with `selected`, in the
// answer's order: each candidate's kept set of images met with the selected
// ones, most promising first, until the next one's bound is below the last
// kept.
Result<Ranked> best_by_lists(db::DbConnection& conn, std::vector<ListCandidate>& candidates,
                             const ImageBits& selected, std::uint32_t limit) {
  std::sort(candidates.begin(), candidates.end(),
            [](const ListCandidate& a, const ListCandidate& b) { return a.bound > b.bound; });
  Ranked best;  // in the answer's order, at most `limit`
  auto st = CORVANA_TRY(conn.cached(
      "SELECT word, bits FROM tag_image_words WHERE tag_id = (SELECT id FROM tag_ids WHERE tag_key = ?1)"));
  const auto& words = selected.words();
  for (auto& c : candidates) {
    if (best.size() == limit && c.bound < best.back().second) break;
    st.reset();
    st.bind(1, c.key);
    std::int64_t shared = 0;
    while (CORVANA_TRY(st.step())) {
      const auto w = CORVANA_TRY(st.get_int64(0));
      if (w < 0 || static_cast<std::uint64_t>(w) >= words.size()) continue;
      shared += std::popcount(words[static_cast<std::size_t>(w)] &
                              static_cast<std::uint64_t>(CORVANA_TRY(st.get_int64(1))));
    }
    if (shared == 0) continue;
    std::pair<std::string, std::int64_t> entry{std::move(c.key), shared};
    if (best.size() == limit) {
      if (!ranks_before(entry, best.back())) continue;
      best.pop_back();
    }
    best.insert(std::upper_bound(best.begin(), best.end(), entry, ranks_before), std::move(entry));
  }
  return best;
}

// The co-occurrence of a tag on a good share of the library, found from the
// other tags' image lists rather than from every tag of its images: the
// tags are taken most common first, each one's images are counted against
// the selected tag's, and the search stops at the first tag on fewer images
// than the last of the best `limit` found so far has in common with it, as
// neither it nor any rarer tag can reach them. The most common tags are
// where the answer is, so this reads a few long lists where counting the
// tags of every selected image reads a row per tag of each of them. Answers
// nothing when the counts of the kept tag totals suggest that the direct
// count reads fewer rows (for a tag on few images, the best shares are
// small, and most lists would be read).
Result<std::optional<Ranked>> cooccurring_from_lists(db::DbConnection& conn, const std::string& tag_key,
                                                     std::int64_t tag_id, std::int64_t images, std::int64_t library,
                                                     std::uint32_t limit) {
  if (limit == 0 || library <= 0) return std::optional<Ranked>{};
  // The other tags' image counts first, most first, to weigh the two ways
  // before any key is copied.
  std::vector<std::int64_t> counts;
  std::int64_t tag_rows = images;  // one per tag of each image
  {
    auto st = CORVANA_TRY(conn.prepare("SELECT images FROM tag_stats WHERE tag_key <> ?1"));
    st.bind(1, tag_key);
    while (CORVANA_TRY(st.step())) {
      const auto on = CORVANA_TRY(st.get_int64(0));
      tag_rows += on;
      if (on > 0) counts.push_back(on);
    }
  }
  std::sort(counts.begin(), counts.end(), std::greater<>());
  // The rows each way: every tag of the selected images, against the lists
  // down to where a tag on as many images as the `limit`-th most common,
  // shared at the selected tag's share, would stop the search.
  // (The direct count reads the tags of the images without it instead when
  // they are fewer.)
  const double direct = kDirectRowCost * static_cast<double>(std::min(images, library - images)) *
                        static_cast<double>(tag_rows) / static_cast<double>(library);
  const double stop = counts.size() > limit ? static_cast<double>(counts[limit - 1]) * static_cast<double>(images) /
                                                  static_cast<double>(library)
                                            : 0.0;
  double by_lists = kept_set_rows(static_cast<double>(images), library);
  for (const auto c : counts) {
    if (static_cast<double>(c) < stop || by_lists > direct) break;
    by_lists += kept_set_rows(static_cast<double>(c), library);
  }
  if (by_lists > direct) return std::optional<Ranked>{};

  std::vector<ListCandidate> candidates;
  candidates.reserve(counts.size());
  {
    auto st = CORVANA_TRY(conn.prepare("SELECT tag_key, images FROM tag_stats WHERE tag_key <> ?1 AND images > 0"));
    st.bind(1, tag_key);
    while (CORVANA_TRY(st.step()))
      candidates.push_back({CORVANA_TRY(st.get_int64(1)), std::string(CORVANA_TRY(st.get_text_view(0)))});
  }
  return std::optional<Ranked>(
      CORVANA_TRY(best_by_lists(conn, candidates, CORVANA_TRY(kept_tag_images(conn, tag_id)), limit)));
}

// The same within a persona: `selected` are the persona's images with the
// tag, `mapped` the number of the persona's images, `library` the largest
// image rowid. A tag's chunks among the persona's images bound the images
// it can share, and the persona's tags come with those counts kept; each
// set read is still the tag's images in the whole library. Answers nothing
// when the direct count (every tag of the selected images) reads fewer rows.
Result<std::optional<Ranked>> persona_cooccurring_from_lists(db::DbConnection& conn, const std::string& tag_key,
                                                             const std::string& persona_id, const ImageBits& selected,
                                                             std::int64_t mapped, std::int64_t library,
                                                             std::uint32_t limit) {
  const auto selected_count = static_cast<std::int64_t>(selected.count());
  // A tag on few of the persona's images has few rows to count directly,
  // fewer than the persona's own tag counts that weighing the lists reads.
  if (limit == 0 || mapped <= 0 || selected_count == 0 || selected_count * 16 < mapped)
    return std::optional<Ranked>{};
  struct Tag {
    std::int64_t chunks;
    std::string key;
  };
  std::vector<Tag> tags;
  double persona_rows = 0;
  {
    auto st = CORVANA_TRY(conn.prepare(
        "SELECT tag_key, SUM(chunks) FROM persona_tag_counts WHERE persona_id = ?1 AND tag_key <> ?2 GROUP BY tag_key"));
    st.bind_all(persona_id, tag_key);
    while (CORVANA_TRY(st.step())) {
      const auto chunks = CORVANA_TRY(st.get_int64(1));
      persona_rows += static_cast<double>(chunks);
      if (chunks > 0) tags.push_back({chunks, std::string(CORVANA_TRY(st.get_text_view(0)))});
    }
  }
  if (tags.empty()) return std::optional<Ranked>{};
  std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.chunks > b.chunks; });
  // The rows each way: every tag of the selected images, against the lists
  // down to where a tag as common in the persona as its `limit`-th, shared at
  // the selected images' share and counted in images rather than chunks
  // (as the whole library has that tag), would stop the search.
  auto stats = CORVANA_TRY(conn.cached("SELECT images, chunks FROM tag_stats WHERE tag_key = ?1"));
  const auto images_and_chunks = [&](const std::string& key) -> Result<std::pair<double, double>> {
    stats.reset();
    stats.bind(1, key);
    if (!CORVANA_TRY(stats.step())) return std::pair{0.0, 1.0};
    return std::pair{static_cast<double>(CORVANA_TRY(stats.get_int64(0))),
                     static_cast<double>(std::max<std::int64_t>(CORVANA_TRY(stats.get_int64(1)), 1))};
  };
  const double share = static_cast<double>(selected_count) / static_cast<double>(mapped);
  const double direct =
      kDirectRowCost * static_cast<double>(selected_count) * persona_rows / static_cast<double>(mapped);
  double stop = 0;
  if (tags.size() > limit) {
    const auto [images, chunks] = CORVANA_TRY(images_and_chunks(tags[limit - 1].key));
    stop = static_cast<double>(tags[limit - 1].chunks) * images / chunks * share;
  }
  double by_lists = 0;
  for (const auto& t : tags) {
    if (static_cast<double>(t.chunks) < stop || by_lists > direct) break;
    by_lists += kept_set_rows(CORVANA_TRY(images_and_chunks(t.key)).first, library);
  }
  if (by_lists > direct) return std::optional<Ranked>{};
  std::vector<ListCandidate> candidates;
  candidates.reserve(tags.size());
  for (auto& t : tags) candidates.push_back({t.chunks, std::move(t.key)});
  return std::optional<Ranked>(CORVANA_TRY(best_by_lists(conn, candidates, selected, limit)));
}

}  // namespace

std::int32_t rounded_percentage(std::int64_t part, std::int64_t whole) {
  const double p = static_cast<double>(part) / static_cast<double>(whole) * 100.0;
  if (std::isnan(p)) return 0;
  const double r = std::round(p);  // halves away from zero
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

Result<std::vector<models::TagCatalogEntry>> PromptChunkRepository::get_tag_catalog(
    db::DbConnection& conn, const std::optional<std::string>& persona_id) {
  if (!persona_id) {
    // The whole library's counts are kept per tag. The list is made at its
    // full size at once: growing it step by step would copy it several times.
    std::vector<models::TagCatalogEntry> out;
    out.reserve(CORVANA_TRY(tag_count(conn)));
    CORVANA_TRY_VOID(db::refresh_stale_tag_stats_before_reading(conn));
    auto st = CORVANA_TRY(conn.prepare(
        "SELECT tag_key, first_tag_en, first_category, chunks FROM tag_stats ORDER BY chunks DESC, tag_key ASC"));
    while (CORVANA_TRY(st.step())) {
      models::TagCatalogEntry e;
      e.tag_key = CORVANA_TRY(st.get_text(0));
      e.tag_en = CORVANA_TRY(st.get_text(1));
      e.category = CORVANA_TRY(st.get_text(2));
      e.count = CORVANA_TRY(get_i32(st, 3));
      out.push_back(std::move(e));
    }
    return out;
  }
  return get_persona_tag_catalog(conn, *persona_id, false);
}

Result<std::vector<models::TagCatalogEntry>> PromptChunkRepository::get_persona_tag_catalog(
    db::DbConnection& conn, const std::string& persona_id, bool live_images_only) {
  // The persona's kept counts per tag and category, summed per tag (its rows
  // come in key order); the images no longer live, few in any library, have
  // their rows taken off when only live images count. The spelling and
  // category are the library-wide first sighting.
  TagCounts counts(CORVANA_TRY(tag_count(conn)));
  {
    auto st = CORVANA_TRY(conn.prepare("SELECT tag_key, chunks FROM persona_tag_counts WHERE persona_id = ?1"));
    st.bind(1, persona_id);
    while (CORVANA_TRY(st.step())) counts.add(CORVANA_TRY(st.get_text_view(0)), CORVANA_TRY(st.get_int64(1)));
  }
  if (live_images_only) {
    auto st = CORVANA_TRY(conn.prepare(
        std::string("SELECT t.tag_key, it.chunks FROM ") + kNotLiveImages +
        " nl CROSS JOIN persona_source_image_mappings psim ON psim.persona_id = ?1 AND psim.source_image_id = "
        "nl.id AND psim.is_deleted = 0 CROSS JOIN image_tags it ON it.image_rowid = nl.image_rowid CROSS JOIN tag_ids t "
        "ON t.id = it.tag_id"));
    st.bind(1, persona_id);
    while (CORVANA_TRY(st.step())) counts.add(CORVANA_TRY(st.get_text_view(0)), -CORVANA_TRY(st.get_int64(1)));
  }
  auto ranked = counts.ranked(SIZE_MAX);
  std::vector<models::TagCatalogEntry> out;
  out.reserve(ranked.size());
  for (auto& [key, count] : ranked) {
    models::TagCatalogEntry e;
    e.count = CORVANA_TRY(checked_i32(count));
    e.tag_key = std::move(key);
    out.push_back(std::move(e));
  }
  CORVANA_TRY_VOID(fill_first_seen(conn, out));
  return out;
}

Result<std::vector<models::TagCatalogEntry>> PromptChunkRepository::get_category_tag_counts(
    db::DbConnection& conn, const std::optional<std::string>& persona_id) {
  // The counts per category, each category's in key order: the library's are
  // kept per category and tag; a persona's are summed here from its live
  // images' live chunks, read image by image (grouping them in SQL would sort
  // every tag row).
  // The spellings first, from the kept first sighting of every tag: the
  // counts then refer to a tag by its number in `keys`, and a key without a
  // sighting is left out.
  TagTable keys(CORVANA_TRY(tag_count(conn)));
  std::vector<std::string> spellings;
  {
    CORVANA_TRY_VOID(db::refresh_stale_tag_stats_before_reading(conn));
    auto st = CORVANA_TRY(conn.prepare("SELECT tag_key, first_tag_en FROM tag_stats"));
    while (CORVANA_TRY(st.step())) {
      if (keys.intern(CORVANA_TRY(st.get_text_view(0))) == spellings.size())
        spellings.emplace_back(CORVANA_TRY(st.get_text_view(1)));
    }
  }
  struct Count {
    std::int64_t chunks;
    std::uint32_t key;  // in `keys`
  };
  struct Category {
    std::string name;
    std::vector<Count> counts;  // in key order
  };
  std::vector<Category> categories;
  if (!persona_id) {
    auto st = CORVANA_TRY(
        conn.prepare("SELECT category, tag_key, chunks FROM category_tag_counts ORDER BY category, tag_key"));
    while (CORVANA_TRY(st.step())) {
      const auto category = CORVANA_TRY(st.get_text_view(0));
      if (categories.empty() || categories.back().name != category)
        categories.push_back({std::string(category), {}});
      const std::size_t i = keys.find(CORVANA_TRY(st.get_text_view(1)));
      if (i == TagTable::npos) continue;
      categories.back().counts.push_back({CORVANA_TRY(st.get_int64(2)), static_cast<std::uint32_t>(i)});
    }
  } else {
    // The persona's kept counts, less the rows of its images that are no
    // longer live (few in any library).
    std::vector<std::pair<std::string, TagCounts>> sums;
    auto sum_rows = [&](db::Statement& st, std::int64_t sign) -> Result<void> {
      TagCounts* current = nullptr;
      std::string current_name;
      while (CORVANA_TRY(st.step())) {
        const auto category = CORVANA_TRY(st.get_text_view(0));
        if (!current || category != current_name) {
          current_name.assign(category);
          auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == category; });
          if (it == sums.end()) {
            sums.emplace_back(std::string(category), TagCounts(256));
            it = sums.end() - 1;
          }
          current = &it->second;
        }
        current->add(CORVANA_TRY(st.get_text_view(1)), sign * CORVANA_TRY(st.get_int64(2)));
      }
      return {};
    };
    {
      auto st = CORVANA_TRY(
          conn.prepare("SELECT category, tag_key, chunks FROM persona_tag_counts WHERE persona_id = ?1"));
      st.bind(1, *persona_id);
      CORVANA_TRY_VOID(sum_rows(st, 1));
    }
    {
      auto st = CORVANA_TRY(conn.prepare(
          std::string("SELECT pc.category, ct.tag_key, 1 FROM ") + kNotLiveImages +
          " nl CROSS JOIN persona_source_image_mappings psim ON psim.persona_id = ?1 AND psim.source_image_id = "
          "nl.id AND psim.is_deleted = 0 CROSS JOIN prompt_chunks pc ON pc.source_image_id = psim.source_image_id "
          "CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0"));
      st.bind(1, *persona_id);
      CORVANA_TRY_VOID(sum_rows(st, -1));
    }
    std::sort(sums.begin(), sums.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [name, counts] : sums) {
      Category c{std::move(name), {}};
      // Ranked already: kept in that order below.
      for (const auto& [key, n] : counts.ranked(SIZE_MAX)) {
        const std::size_t i = keys.find(key);
        if (i != TagTable::npos) c.counts.push_back({n, static_cast<std::uint32_t>(i)});
      }
      categories.push_back(std::move(c));
    }
  }

  std::vector<models::TagCatalogEntry> out;
  std::size_t total = 0;
  for (const auto& c : categories) total += c.counts.size();
  out.reserve(total);
  for (auto& c : categories) {
    // Most first, the key breaking ties: the keys are in order already.
    std::stable_sort(c.counts.begin(), c.counts.end(),
                     [](const Count& a, const Count& b) { return a.chunks > b.chunks; });
    for (const auto& [chunks, i] : c.counts) {
      models::TagCatalogEntry e;
      e.tag_key = keys.key(i);
      e.tag_en = spellings[i];
      e.category = c.name;
      e.count = CORVANA_TRY(checked_i32(chunks));
      out.push_back(std::move(e));
    }
  }
  return out;
}

Result<std::vector<models::CooccurringTagEntry>> PromptChunkRepository::get_cooccurring_tags(
    db::DbConnection& conn, const std::string& tag_key, const std::optional<std::string>& persona_id,
    std::uint32_t limit) {
  // The selected images carry the tag on a live chunk (within the persona's
  // images when one is given); each of their other tags counts once per
  // image. Each statement gives one row per tag of a selected image, read
  // image by image from the kept image tags, by tag id.
  const auto tag_id = CORVANA_TRY(conn.query_int64("SELECT id FROM tag_ids WHERE tag_key = ?1", tag_key));
  if (!tag_id) return std::vector<models::CooccurringTagEntry>{};
  TagIdCounts counts;
  std::optional<Ranked> listed;  // the answer, when found from lists
  std::int64_t n = 0;
  // Each statement tallies one row per tag of a selected image into the
  // counts itself (its first parameter bound as it needs). The selected tag
  // is on each selected image once: its own sum is their number.
  const auto tally = [&](db::Statement& st, int sums_at) -> Result<void> {
    st.bind_pointer(sums_at, &counts.sums(), db::kIdSumsType);
    CORVANA_TRY(st.run());
    return {};
  };
  if (persona_id) {
    // The persona's images with the tag: the kept sets of both met. Then
    // each one's tags, or the other tags' sets met with them.
    const ImageBits of_persona = CORVANA_TRY(kept_persona_images(conn, *persona_id));
    ImageBits selected = CORVANA_TRY(kept_tag_images(conn, *tag_id));
    selected &= of_persona;
    const auto mapped = static_cast<std::int64_t>(of_persona.count());
    const auto library = std::max<std::int64_t>(
        CORVANA_TRY(conn.query_int64("SELECT MAX(rowid) FROM source_images")).value_or(0), 0);
    listed =
        CORVANA_TRY(persona_cooccurring_from_lists(conn, tag_key, *persona_id, selected, mapped, library, limit));
    if (listed) {
      n = static_cast<std::int64_t>(selected.count());
    } else {
      auto tags_of =
          CORVANA_TRY(conn.prepare("SELECT corvana_tally(tag_id, ?2, 1) FROM image_tags WHERE image_rowid = ?1"));
      for (const auto r : selected.rowids()) {
        tags_of.reset();
        tags_of.bind(1, r);
        CORVANA_TRY_VOID(tally(tags_of, 2));
      }
      n = counts.take(*tag_id);
    }
  } else {
    const auto images =
        CORVANA_TRY(conn.query_int64("SELECT images FROM tag_stats WHERE tag_key = ?1", tag_key)).value_or(0);
    if (images == 0) return std::vector<models::CooccurringTagEntry>{};
    const auto library = CORVANA_TRY(conn.query_int64("SELECT COUNT(*) FROM source_images")).value_or(0);
    // A tag on neither few nor nearly all images may be answered from the
    // other tags' image lists.
    if (images * 16 >= library && (library - images) * 16 >= library)
      listed = CORVANA_TRY(cooccurring_from_lists(conn, tag_key, *tag_id, images, library, limit));
    if (listed) {
      n = images;
    } else if (images * 2 > library) {
      // A tag on most images: every tag's own image count, less the images
      // that lack the selected tag, reads far fewer rows than the images
      // that have it.
      auto all = CORVANA_TRY(conn.prepare(
          "SELECT t.id, s.images FROM tag_stats s CROSS JOIN tag_ids t ON t.tag_key = s.tag_key WHERE s.tag_key <> ?1"));
      all.bind(1, tag_key);
      while (CORVANA_TRY(all.step())) counts.add(CORVANA_TRY(all.get_int64(0)), CORVANA_TRY(all.get_int64(1)));
      // The images without it: every image against the sorted list of those
      // with it, both read in rowid order, which is also the order of
      // image_tags, so the reads of their tags move forward through it.
      const ImageBits with_tag = CORVANA_TRY(kept_tag_images(conn, *tag_id));
      auto rowids = CORVANA_TRY(conn.prepare("SELECT rowid FROM source_images ORDER BY rowid"));
      auto tags_of =
          CORVANA_TRY(conn.prepare("SELECT corvana_tally(tag_id, ?2, -1) FROM image_tags WHERE image_rowid = ?1"));
      while (CORVANA_TRY(rowids.step())) {
        const auto r = CORVANA_TRY(rowids.get_int64(0));
        if (with_tag.test(r)) continue;
        tags_of.reset();
        tags_of.bind(1, r);
        CORVANA_TRY_VOID(tally(tags_of, 2));
      }
      n = images;
    } else {
      auto st = CORVANA_TRY(conn.prepare(
          "SELECT corvana_tally(b.tag_id, ?2, 1) FROM image_tags a INDEXED BY idx_image_tags_tag_id CROSS JOIN "
          "image_tags b ON b.image_rowid = a.image_rowid WHERE a.tag_id = ?1"));
      st.bind(1, *tag_id);
      CORVANA_TRY_VOID(tally(st, 2));
      n = counts.take(*tag_id);
    }
  }
  if (n == 0) return std::vector<models::CooccurringTagEntry>{};

  std::vector<models::CooccurringTagEntry> out;
  for (auto& [key, count] : listed ? std::move(*listed) : CORVANA_TRY(counts.ranked(conn, limit))) {
    models::CooccurringTagEntry e;
    e.count = CORVANA_TRY(checked_i32(count));
    e.percentage = rounded_percentage(count, n);
    e.tag_key = std::move(key);
    out.push_back(std::move(e));
  }
  CORVANA_TRY_VOID(fill_first_seen(conn, out));
  return out;
}

Result<std::vector<models::TagInsightsExportRow>> PromptChunkRepository::get_tag_insights_export(
    db::DbConnection& conn, const std::optional<std::string>& persona_id) {
  // The extremes of the kept tag totals are read again first where a write
  // left them to the next reader.
  CORVANA_TRY_VOID(db::refresh_stale_tag_stats_before_reading(conn));
  return db::with_read_snapshot(conn, [&](db::DbConnection& snap) -> Result<std::vector<models::TagInsightsExportRow>> {
    // The live personas in the order their names are listed: by name
    // ignoring case, then as written. A tag's names are the personas' numbers
    // here, so sorting those numbers sorts the names.
    std::vector<std::string> names;
    std::unordered_map<std::string, std::uint32_t> persona_number;
    {
      auto st = CORVANA_TRY(snap.prepare(
          "SELECT id, name FROM personas WHERE COALESCE(is_deleted, 0) = 0 ORDER BY name COLLATE NOCASE ASC, name "
          "ASC"));
      while (CORVANA_TRY(st.step())) {
        persona_number.emplace(CORVANA_TRY(st.get_text(0)), static_cast<std::uint32_t>(names.size()));
        names.push_back(CORVANA_TRY(st.get_text(1)));
      }
    }

    struct Tag {
      std::int64_t count = 0;
      std::optional<std::string> first, last;  // the oldest and newest creation time
      std::vector<std::uint32_t> personas;     // numbers of live personas
    };
    TagTable keys(CORVANA_TRY(tag_count(snap)));
    std::vector<Tag> tags;
    auto tag_at = [&](std::string_view key) -> Tag& {
      const std::size_t i = keys.intern(key);
      if (i == tags.size()) tags.emplace_back();
      return tags[i];
    };
    // Adds a persona to a tag's list, which is filled in persona order when
    // it can be: the sort below then finds it sorted.
    auto add_persona = [](Tag& t, std::uint32_t p) {
      if (t.personas.empty() || t.personas.back() != p) t.personas.push_back(p);
    };
    // The tags whose oldest sighting the kept totals cannot give as the
    // oldest time (a chunk without a time counts as oldest there, and a
    // minimum passes over it).
    std::vector<std::size_t> first_unknown;

    if (!persona_id) {
      // Every live tag row: the kept totals per tag hold its count and the
      // times of its oldest and newest live chunks.
      {
        auto st = CORVANA_TRY(snap.prepare("SELECT tag_key, chunks, first_at, last_at FROM tag_stats"));
        while (CORVANA_TRY(st.step())) {
          const std::size_t at = tags.size();
          Tag& t = tag_at(CORVANA_TRY(st.get_text_view(0)));
          t.count = CORVANA_TRY(st.get_int64(1));
          t.first = CORVANA_TRY(st.get_optional_text(2));
          t.last = CORVANA_TRY(st.get_optional_text(3));
          if (!t.first) first_unknown.push_back(at);
        }
      }
      // A persona names a tag when one of its live links reaches a live chunk
      // with it: what its kept counts per tag hold. Persona by persona, in
      // name order; a persona's rows come in key order, a row per category.
      auto st = CORVANA_TRY(
          snap.prepare("SELECT tag_key FROM persona_tag_counts WHERE persona_id = ?1 AND chunks > 0"));
      std::vector<std::pair<std::uint32_t, const std::string*>> by_name;
      for (const auto& [id, p] : persona_number) by_name.emplace_back(p, &id);
      std::sort(by_name.begin(), by_name.end());
      for (const auto& [p, id] : by_name) {
        st.reset();
        st.bind(1, *id);
        while (CORVANA_TRY(st.step())) {
          const std::size_t i = keys.find(CORVANA_TRY(st.get_text_view(0)));
          if (i != TagTable::npos) add_persona(tags[i], p);
        }
      }
    } else {
      // The persona's linked images (live or not, as a link counts), each
      // image's live chunks and their tag rows; and each image's live
      // personas, which its tags then name.
      auto images = CORVANA_TRY(snap.prepare(
          "SELECT source_image_id FROM persona_source_image_mappings WHERE persona_id = ?1 AND is_deleted = 0"));
      auto personas_of = CORVANA_TRY(snap.prepare(
          "SELECT persona_id FROM persona_source_image_mappings INDEXED BY idx_persona_source_image_mappings_by_image "
          "WHERE source_image_id = ?1 AND is_deleted = 0"));
      auto chunks_of = CORVANA_TRY(snap.prepare(
          "SELECT id, created_at FROM prompt_chunks WHERE source_image_id = ?1 AND is_deleted = 0"));
      auto tags_of = CORVANA_TRY(snap.prepare("SELECT tag_key FROM chunk_tags WHERE chunk_id = ?1"));
      images.bind(1, *persona_id);
      std::vector<std::uint32_t> image_personas;
      std::vector<std::size_t> image_tags;
      while (CORVANA_TRY(images.step())) {
        const std::string image(CORVANA_TRY(images.get_text_view(0)));
        image_personas.clear();
        personas_of.reset();
        personas_of.bind(1, image);
        while (CORVANA_TRY(personas_of.step())) {
          const auto it = persona_number.find(std::string(CORVANA_TRY(personas_of.get_text_view(0))));
          if (it != persona_number.end()) image_personas.push_back(it->second);
        }
        std::sort(image_personas.begin(), image_personas.end());
        image_tags.clear();
        chunks_of.reset();
        chunks_of.bind(1, image);
        while (CORVANA_TRY(chunks_of.step())) {
          const auto created = CORVANA_TRY(chunks_of.get_optional_text_view(1));
          tags_of.reset();
          tags_of.bind(1, CORVANA_TRY(chunks_of.get_text_view(0)));
          while (CORVANA_TRY(tags_of.step())) {
            const std::size_t i = keys.intern(CORVANA_TRY(tags_of.get_text_view(0)));
            if (i == tags.size()) tags.emplace_back();
            Tag& t = tags[i];
            ++t.count;
            if (created) {
              if (!t.first || *created < *t.first) t.first = std::string(*created);
              if (!t.last || *created > *t.last) t.last = std::string(*created);
            }
            image_tags.push_back(i);
          }
        }
        if (image_personas.empty()) continue;
        std::sort(image_tags.begin(), image_tags.end());
        image_tags.erase(std::unique(image_tags.begin(), image_tags.end()), image_tags.end());
        for (const std::size_t i : image_tags)
          for (const auto p : image_personas) tags[i].personas.push_back(p);
      }
    }
    // A tag whose oldest kept sighting has no time: the oldest time among
    // its live rows, read from its own rows (such chunks are rare).
    if (!first_unknown.empty()) {
      auto st = CORVANA_TRY(snap.prepare(
          "SELECT MIN(pc.created_at) FROM chunk_tags ct INDEXED BY idx_chunk_tags_tag_key CROSS JOIN prompt_chunks "
          "pc ON pc.id = ct.chunk_id WHERE ct.tag_key = ?1 AND pc.is_deleted = 0"));
      for (const std::size_t i : first_unknown) {
        st.reset();
        st.bind(1, keys.key(i));
        if (CORVANA_TRY(st.step())) tags[i].first = CORVANA_TRY(st.get_optional_text(0));
      }
    }

    // Most rows first, then by key.
    std::vector<std::uint32_t> order;
    order.reserve(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i)
      if (tags[i].count > 0) order.push_back(static_cast<std::uint32_t>(i));
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return tags[a].count != tags[b].count ? tags[a].count > tags[b].count : keys.key(a) < keys.key(b);
    });
    std::vector<models::TagInsightsExportRow> out;
    out.reserve(order.size());
    for (const auto i : order) {
      Tag& t = tags[i];
      models::TagInsightsExportRow r;
      r.tag_key = keys.key(i);
      r.count = CORVANA_TRY(checked_i32(t.count));
      r.first_seen = t.first.value_or("");
      r.last_seen = t.last.value_or("");
      // Each name once, however many personas share it.
      std::sort(t.personas.begin(), t.personas.end());
      t.personas.erase(std::unique(t.personas.begin(), t.personas.end()), t.personas.end());
      for (const auto p : t.personas)
        if (r.persona_names.empty() || r.persona_names.back() != names[p]) r.persona_names.push_back(names[p]);
      out.push_back(std::move(r));
    }
    CORVANA_TRY_VOID(fill_first_seen(snap, out));
    return out;
  });
}

}  // namespace corvana
