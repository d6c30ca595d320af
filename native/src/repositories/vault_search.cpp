#include "repositories/vault_search.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

#include "db/counting_functions.hpp"
#include "db/transaction.hpp"
#include "json/record.hpp"
#include "repositories/image_id_sets.hpp"
#include "repositories/persona_source_image_mapping_repository.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "repositories/source_image_repository.hpp"

namespace corvana {

namespace {

using Value = std::variant<std::string, std::int64_t>;

struct Filter {
  std::vector<std::string> fragments{"si.is_deleted = 0"};
  std::vector<Value> values;  // in text order

  std::string joined() const {
    std::string out;
    for (const auto& f : fragments) {
      if (!out.empty()) out += " AND ";
      out += f;
    }
    return out;
  }
};

void bind_values(db::Statement& st, const std::vector<Value>& values) {
  int i = 0;
  for (const auto& v : values) std::visit([&](const auto& x) { st.bind(++i, x); }, v);
}

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

// The tag keys in their first order, each once: a repeated key asks nothing
// more of an image, and must not make an AND impossible to satisfy.
std::vector<std::string> distinct_in_order(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& t : tags)
    if (seen.insert(t).second) out.push_back(t);
  return out;
}

// How many images a filter's keys may be on before the search stops
// collecting every matching image first. Below it, listing the few images
// that carry the keys is the cheapest start; above it, walking the images
// newest first and checking each one finds a page after a few dozen checks.
constexpr std::int64_t kSelectiveImages = 2000;

struct TagPlan {
  std::vector<std::string> keys;  // distinct; rarest first for an AND
  std::vector<std::int64_t> images;  // the number of images each key is on
  bool selective = true;          // few enough images to collect the matches first
};

// Orders an AND's keys rarest first and tells whether an OR's keys are rare
// enough to collect, from the number of images each key is on (kept per key
// by the tag aggregates, so one lookup each).
Result<TagPlan> plan_tags(db::DbConnection& conn, std::vector<std::string> tags, bool any_of) {
  TagPlan plan;
  if (tags.empty()) {
    plan.keys = std::move(tags);
    return plan;
  }
  auto st = CORVANA_TRY(conn.cached("SELECT images FROM tag_stats WHERE tag_key = ?1"));
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    st.reset();
    st.bind(1, tags[i]);
    const std::int64_t n = CORVANA_TRY(st.step()) ? CORVANA_TRY(st.get_int64(0)) : 0;
    order.emplace_back(n, i);
  }
  if (any_of) {
    std::int64_t images = 0;
    for (const auto& [n, i] : order) images += n;
    plan.selective = images <= kSelectiveImages;
    plan.keys = std::move(tags);
    for (const auto& [n, i] : order) plan.images.push_back(n);
    return plan;
  }
  std::stable_sort(order.begin(), order.end());
  plan.selective = order.front().first <= kSelectiveImages;
  for (const auto& [n, i] : order) {
    plan.keys.push_back(std::move(tags[i]));
    plan.images.push_back(n);
  }
  return plan;
}

// The image tags are keyed by the image's rowid and the tag's id.
constexpr std::string_view kImageHasAnyKey =
    "EXISTS (SELECT 1 FROM image_tags it WHERE it.tag_id IN (SELECT id FROM tag_ids WHERE tag_key IN (";
constexpr std::string_view kImageHasAnyKeyEnd = ")) AND it.image_rowid = si.rowid)";

// The images whose names hold `text` (live or not): a statement of their
// rowids and its values, the one way names are matched. The LIKE decides:
// it folds ASCII's case only and takes the text literally. A text of three
// characters or more first takes from the names' trigram index the images
// that `candidates` finds there (by default the text as one phrase: the names
// that hold it with every letter folded to one case, which include each name
// the LIKE matches), so only those are checked; a shorter text makes no
// trigram and is matched against every name, read from the narrow index of
// names.
struct NameMatch {
  std::string sql;
  std::vector<Value> values;
};

bool has_trigrams(std::string_view text) {
  std::size_t characters = 0;
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return characters >= 3 && text.find('\0') == std::string_view::npos;
}

NameMatch images_named(std::string_view text, std::optional<std::string> candidates = std::nullopt) {
  NameMatch m;
  if (has_trigrams(text)) {
    m.sql =
        "SELECT named.rowid FROM image_names_fts names CROSS JOIN source_images named ON named.rowid = names.rowid "
        "WHERE names.image_names_fts MATCH ? AND named.original_name LIKE ? ESCAPE '\\'";
    m.values.emplace_back(candidates ? std::move(*candidates) : VaultSearch::fts_phrase(text));
  } else {
    m.sql =
        "SELECT rowid FROM source_images INDEXED BY idx_source_images_original_name WHERE original_name LIKE ? "
        "ESCAPE '\\'";
  }
  m.values.emplace_back(VaultSearch::like_contains_pattern(text));
  return m;
}

// Where the names' index should look for `text`: the whole text as a phrase,
// or, when some of its trigrams are in most names (a common prefix such as
// "IMG_" or an extension), the stretches of it between those, each as a
// phrase, all of them required. A trigram in most names tells almost nothing
// and costs a step through a list as long as the library for every
// candidate; the names the stretches find still include every name that
// holds the text, and the LIKE checks them. How common a trigram is comes
// from how closely its first few names follow each other by rowid; a guess
// that only steers the cost, never the answers. When the stretches would
// find too many names the whole phrase is used after all.
Result<std::string> name_candidates(db::DbConnection& conn, std::string_view text) {
  std::string whole = VaultSearch::fts_phrase(text);
  // A long text is rare enough as it is, and would take many looks.
  if (text.size() > 256 || text.find('\0') != std::string_view::npos) return whole;
  // The characters' places; a text that is not valid UTF-8 keeps the whole
  // phrase, as its pieces could be read as fewer characters than they seem.
  std::vector<std::int32_t> starts;
  const auto size = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < size;) {
    starts.push_back(i);
    UChar32 c = 0;
    U8_NEXT(text.data(), i, size, c);
    if (c < 0) return whole;
  }
  starts.push_back(size);
  const std::size_t characters = starts.size() - 1;
  if (characters < 4) return whole;

  constexpr std::int64_t kSample = 64;
  auto probe = CORVANA_TRY(
      conn.cached("SELECT rowid FROM image_names_fts WHERE image_names_fts MATCH ?1 ORDER BY rowid LIMIT ?2"));
  auto piece = [&](std::size_t from, std::size_t to) {  // characters [from, to)
    return text.substr(static_cast<std::size_t>(starts[from]), static_cast<std::size_t>(starts[to] - starts[from]));
  };
  std::vector<bool> common;
  for (std::size_t w = 0; w + 3 <= characters; ++w) {
    probe.reset();
    probe.bind_all(VaultSearch::fts_phrase(piece(w, w + 3)), kSample);
    std::int64_t n = 0, first = 0, last = 0;
    while (CORVANA_TRY(probe.step())) {
      last = CORVANA_TRY(probe.get_int64(0));
      if (n++ == 0) first = last;
    }
    // In at least half of the names of the stretch its first names span.
    common.push_back(n == kSample && last - first + 1 <= 2 * kSample);
  }
  if (std::none_of(common.begin(), common.end(), [](bool b) { return b; }) ||
      std::all_of(common.begin(), common.end(), [](bool b) { return b; }))
    return whole;

  std::string stretches;
  for (std::size_t w = 0; w < common.size();) {
    if (common[w]) {
      ++w;
      continue;
    }
    std::size_t end = w;
    while (end + 1 < common.size() && !common[end + 1]) ++end;
    if (!stretches.empty()) stretches += " AND ";
    stretches += VaultSearch::fts_phrase(piece(w, end + 3));
    w = end + 1;
  }
  constexpr std::int64_t kMostCandidates = 4096;
  const auto found = CORVANA_TRY(conn.query_int64(
      "SELECT COUNT(*) FROM (SELECT 1 FROM image_names_fts WHERE image_names_fts MATCH ?1 LIMIT ?2)", stretches,
      kMostCandidates + 1));
  if (found.value_or(0) > kMostCandidates) return whole;
  return stretches;
}

// Two forms of one filter, with the same answers. `Collect` lists the images
// that carry a rare key or a text first and lets SQLite order them: right for
// the count and for filters that few images pass. `Walk` goes down the images
// newest first and checks each one, so a page is found after a few dozen
// checks when many images pass, without collecting every match first.
enum class Shape { Collect, Walk };

Filter build_filter(const models::VaultSearchInput& in, const TagPlan& tags, Shape shape) {
  Filter f;
  const bool walk = shape == Shape::Walk;
  if (in.persona_id) {
    // Collected, driven from the persona's mappings (an index on persona and
    // image), so a count touches the persona's images rather than the whole
    // library. A walk instead looks up each image it passes in that index:
    // it passes a few hundred, where listing the mappings reads them all.
    if (walk) {
      f.fragments.emplace_back(
          "EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE psim.persona_id = ? AND "
          "psim.source_image_id = si.id AND psim.is_deleted = 0)");
    } else {
      f.fragments.emplace_back(
          "si.id IN (SELECT psim.source_image_id FROM persona_source_image_mappings psim WHERE psim.persona_id = ? "
          "AND psim.is_deleted = 0)");
    }
    f.values.emplace_back(*in.persona_id);
  } else if (in.unmapped_only) {
    // The Inbox as the triggers keep it: a walk looks each image up by its
    // rowid, a collect reads the list, neither asks the links.
    f.fragments.emplace_back(walk ? "EXISTS (SELECT 1 FROM inbox_images ib WHERE ib.image_rowid = si.rowid)"
                                  : "si.rowid IN (SELECT image_rowid FROM inbox_images)");
  }

  const auto& keys = tags.keys;
  if (!keys.empty()) {
    const bool collect_tags = tags.selective && !walk;
    if (in.match_mode == "OR") {
      // Any one key on any live chunk.
      if (collect_tags) {
        f.fragments.push_back(
            "si.rowid IN (SELECT it.image_rowid FROM image_tags it WHERE it.tag_id IN (SELECT id FROM tag_ids WHERE "
            "tag_key IN (" +
            placeholders(keys.size()) + ")))");
      } else {
        f.fragments.push_back(std::string(kImageHasAnyKey) + placeholders(keys.size()) +
                              std::string(kImageHasAnyKeyEnd));
      }
      for (const auto& t : keys) f.values.emplace_back(t);
    } else {
      // Every key on some live chunk of the image, not necessarily the same
      // one; rarest key first, so that most images fail the first check. When
      // collecting, the rarest key picks the candidates and the others are
      // checked per candidate, which costs far less than grouping every row of
      // every key.
      std::size_t first_check = 0;
      if (collect_tags) {
        f.fragments.emplace_back(
            "si.rowid IN (SELECT it.image_rowid FROM image_tags it WHERE it.tag_id = (SELECT id FROM tag_ids WHERE "
            "tag_key = ?))");
        f.values.emplace_back(keys.front());
        first_check = 1;
      }
      for (std::size_t i = first_check; i < keys.size(); ++i) {
        f.fragments.push_back(std::string(kImageHasAnyKey) + "?" + std::string(kImageHasAnyKeyEnd));
        f.values.emplace_back(keys[i]);
      }
    }
  }

  if (in.query) {
    auto text = trim_unicode_space(*in.query);
    if (!text.empty()) {
      // The images of the live chunks the full-text index finds (the high
      // half of its rowids, so no chunk row is read) and those whose name
      // matches (found by the names' trigrams), by rowid, listed once per
      // statement: a collect reads just those images, a walk checks each
      // image against the list.
      NameMatch named = images_named(text);
      f.fragments.emplace_back(
          std::string(walk ? "+si.rowid" : "si.rowid") +
          " IN (SELECT fts.rowid >> 32 FROM prompt_chunks_fts fts WHERE fts.prompt_chunks_fts MATCH ? UNION " +
          named.sql + ")");
      f.values.emplace_back(VaultSearch::fts_phrase(text));
      for (auto& v : named.values) f.values.push_back(std::move(v));
    }
  }

  if (!in.subject_types.empty()) {
    // A walk must go down the date index: offered the index by type, SQLite
    // would read every image of the type and sort them for one page.
    const std::string column = walk ? "+si.subject_type" : "si.subject_type";
    std::string parts;
    for (const auto& s : in.subject_types) {
      if (!parts.empty()) parts += " OR ";
      if (s == "UNCLASSIFIED") {
        parts += column + " IS NULL";
      } else {
        parts += column + " = ?";
        f.values.emplace_back(s);
      }
    }
    f.fragments.push_back("(" + parts + ")");
  }
  return f;
}

}  // namespace

std::uint32_t VaultSearch::effective_page_size(std::uint32_t limit) {
  if (limit == 0) return 1;
  return limit > kMaxPageSize ? kMaxPageSize : limit;
}

std::string VaultSearch::fts_phrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string VaultSearch::like_contains_pattern(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

namespace {

using RowidList = std::vector<std::int64_t>;

// The images of the last few phrases a connection was asked for, with the
// version of the full-text rows they were read at (drawn afresh by every
// write of those rows): a text search asked again (a later page, a refresh,
// the same words after a link, a setting or a favourite changed) takes them
// from here instead of walking the index again. A set is an eighth of a
// byte per image.
struct KeptPhraseImages {
  static constexpr std::size_t kPhrases = 8;
  std::optional<std::int64_t> version;
  std::vector<std::pair<std::string, ImageBits>> phrases;  // the most recently asked last
};

// The images whose live chunks hold the phrase `text`. The full-text rows
// are keyed by image (image rowid << 32 | chunk rowid), so the images come
// from the index alone, without a chunk row being read; one statement
// gathers them into a bit set, where handing back each matching chunk (six
// per image for a common word) cost more than the index's own walk.
Result<ImageBits> images_of_chunk_text(db::DbConnection& conn, std::string_view text) {
  std::string phrase = VaultSearch::fts_phrase(text);
  // Read before the index, in the caller's snapshot: rows written after it
  // are then never kept under it.
  const auto version = CORVANA_TRY(conn.query_int64("SELECT version FROM text_index_version WHERE id = 1"));
  auto& kept = conn.kept<KeptPhraseImages>();
  if (kept.version != version) {
    kept.phrases.clear();
    kept.version = version;
  }
  auto& phrases = kept.phrases;
  if (const auto it = std::find_if(phrases.begin(), phrases.end(), [&](const auto& p) { return p.first == phrase; });
      version && it != phrases.end()) {
    std::rotate(it, it + 1, phrases.end());
    return phrases.back().second;
  }
  auto chunks = CORVANA_TRY(conn.cached(
      "SELECT corvana_gather_images(rowid, ?2) FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH ?1"));
  std::vector<std::uint64_t> words;
  chunks.bind(1, phrase);
  chunks.bind_pointer(2, &words, db::kRowidWordsType);
  CORVANA_TRY(chunks.run());
  ImageBits images = ImageBits::of_words(std::move(words));
  if (version) {
    if (phrases.size() >= KeptPhraseImages::kPhrases) phrases.erase(phrases.begin());
    phrases.emplace_back(std::move(phrase), images);
  }
  return images;
}

// The images whose live chunks hold the phrase `text` or whose names hold it
// (live or not), by rowid, sorted and each once.
Result<RowidList> images_of_text(db::DbConnection& conn, std::string_view text) {
  RowidList of_chunks = CORVANA_TRY(images_of_chunk_text(conn, text)).rowids();
  const NameMatch named =
      images_named(text, has_trigrams(text) ? std::optional(CORVANA_TRY(name_candidates(conn, text))) : std::nullopt);
  auto names = CORVANA_TRY(conn.cached(named.sql));
  bind_values(names, named.values);
  RowidList of_names;
  while (CORVANA_TRY(names.step())) of_names.push_back(CORVANA_TRY(names.get_int64(0)));
  if (of_names.empty()) return of_chunks;
  std::sort(of_names.begin(), of_names.end());
  RowidList out;
  out.reserve(of_chunks.size() + of_names.size());
  std::set_union(of_chunks.begin(), of_chunks.end(), of_names.begin(), of_names.end(), std::back_inserter(out));
  return out;
}

// The few images that are not live (kept apart by a partial index), by
// rowid, sorted.
Result<RowidList> not_live_images(db::DbConnection& conn) {
  auto st = CORVANA_TRY(conn.cached(
      "SELECT rowid FROM source_images INDEXED BY idx_source_images_not_live WHERE is_deleted IS NOT 0"));
  RowidList out;
  while (CORVANA_TRY(st.step())) out.push_back(CORVANA_TRY(st.get_int64(0)));
  std::sort(out.begin(), out.end());
  return out;
}

// The live images that match a text alone (no persona, no keys), by rowid,
// sorted: those `images_of_text` finds less the few that are not live.
Result<RowidList> live_images_of_text(db::DbConnection& conn, std::string_view text) {
  RowidList images = CORVANA_TRY(images_of_text(conn, text));
  const RowidList not_live = CORVANA_TRY(not_live_images(conn));
  if (not_live.empty()) return images;
  std::erase_if(images, [&](std::int64_t r) { return std::binary_search(not_live.begin(), not_live.end(), r); });
  return images;
}

// The images of a tag key, in rowid order, from the index by tag.
Result<std::unique_ptr<RowIdSource>> images_of_key(db::DbConnection& conn, const std::string& key,
                                                   std::int64_t images) {
  return RowIdSource::open(
      conn,
      "SELECT image_rowid FROM image_tags INDEXED BY idx_image_tags_tag_id WHERE tag_id = (SELECT id FROM tag_ids "
      "WHERE tag_key = ?1) ORDER BY image_rowid",
      "SELECT image_rowid FROM image_tags INDEXED BY idx_image_tags_tag_id WHERE tag_id = (SELECT id FROM tag_ids "
      "WHERE tag_key = ?1) AND image_rowid >= ?2 ORDER BY image_rowid",
      {key}, static_cast<std::uint64_t>(std::max<std::int64_t>(images, 0)));
}

// The live images of any of the subject types ("UNCLASSIFIED" for those
// without one), in rowid order, from the index of live images by type: each
// type's entries are in rowid order there. The library's size stands in for
// the size, so that a tag's or a persona's list leads when there is one.
Result<std::unique_ptr<IdSource>> images_of_subject_types(db::DbConnection& conn,
                                                          const std::vector<std::string>& types,
                                                          std::uint64_t library) {
  std::vector<std::unique_ptr<IdSource>> parts;
  std::unordered_set<std::string> seen;
  for (const auto& t : types) {
    if (!seen.insert(t).second) continue;
    constexpr std::string_view head =
        "SELECT rowid FROM source_images INDEXED BY idx_source_images_live_subject_type WHERE is_deleted = 0 AND ";
    if (t == "UNCLASSIFIED") {
      parts.push_back(CORVANA_TRY(RowIdSource::open(
          conn, std::string(head) + "subject_type IS NULL ORDER BY rowid",
          std::string(head) + "subject_type IS NULL AND rowid >= ?1 ORDER BY rowid", {}, library)));
    } else {
      parts.push_back(CORVANA_TRY(RowIdSource::open(
          conn, std::string(head) + "subject_type = ?1 ORDER BY rowid",
          std::string(head) + "subject_type = ?1 AND rowid >= ?2 ORDER BY rowid", {t}, library)));
    }
  }
  return std::unique_ptr<IdSource>(std::make_unique<UnionIdSource>(std::move(parts)));
}

// The images a persona is mapped to, in rowid order, from the list the
// triggers keep of each persona's live links by image rowid. Its size is the
// count of the persona's stretch of that narrow index.
Result<std::unique_ptr<RowIdSource>> images_of_persona(db::DbConnection& conn, const std::string& persona_id) {
  const auto size = std::max<std::int64_t>(
      CORVANA_TRY(conn.query_int64("SELECT COUNT(*) FROM persona_images WHERE persona_id = ?1", persona_id))
          .value_or(0),
      0);
  return RowIdSource::open(
      conn, "SELECT image_rowid FROM persona_images WHERE persona_id = ?1 ORDER BY image_rowid",
      "SELECT image_rowid FROM persona_images WHERE persona_id = ?1 AND image_rowid >= ?2 ORDER BY image_rowid",
      {persona_id}, static_cast<std::uint64_t>(size));
}

// The number of live images of the persona (when one is given) that carry
// every key (AND) or any key (OR) and match the text, from the sorted id
// lists of each: the persona's live mappings and each key's images read from
// their indexes side by side, and the images of the chunks the full-text
// index finds and of the names that match, listed once. The few images that
// are not live (kept apart by a partial index) are passed over. When
// `matches` is given, it receives the live images that pass, sorted: all of
// them with a text or in the Inbox, otherwise when they are at most
// `kSelectiveImages` or when `collected` tells that their page would be
// collected rather than walked for. The count alone is remembered while the
// library is unchanged, so it is only taken from memory when those images
// are not wanted.
Result<std::uint32_t> count_in_lists(db::DbConnection& conn, const db::DbConnection::ChangeStamp& stamp,
                                     const std::optional<std::string>& persona_id, bool inbox, const TagPlan& tags,
                                     bool any_of, std::string_view text,
                                     const std::vector<std::string>& subject_types,
                                     std::optional<RowidList>* matches,
                                     const std::function<bool(std::int64_t)>& collected) {
  const auto& keys = tags.keys;
  std::string key = std::string(any_of ? "vault-lists-any" : "vault-lists-all");
  if (persona_id) key += "\npersona:" + *persona_id;
  if (inbox) key += "\ninbox";
  for (const auto& k : keys) key += "\n" + std::to_string(k.size()) + ":" + k;
  for (const auto& t : subject_types) key += "\ntype " + std::to_string(t.size()) + ":" + t;
  key += "\ntext:" + std::string(text);
  // The Inbox's matches are all kept too: its page is then picked from them
  // down the date index alone, where a walk reads every image row it passes.
  const bool keep_all = !text.empty() || inbox;
  if (!matches || !keep_all) {
    if (auto n = conn.remembered(key, stamp); n && (!matches || *n <= kSelectiveImages || !collected(*n)))
      return static_cast<std::uint32_t>(*n);
  }

  std::vector<std::unique_ptr<IdSource>> owned;
  std::vector<IdSource*> sources;
  if (persona_id) {
    owned.push_back(CORVANA_TRY(images_of_persona(conn, *persona_id)));
    sources.push_back(owned.back().get());
  }
  if (inbox) {
    // Its size (a count of a narrow table) lets a rarer key's list lead.
    const auto size = std::max<std::int64_t>(
        CORVANA_TRY(conn.query_int64("SELECT COUNT(*) FROM inbox_images")).value_or(0), 0);
    owned.push_back(CORVANA_TRY(RowIdSource::open(
        conn, "SELECT image_rowid FROM inbox_images ORDER BY image_rowid",
        "SELECT image_rowid FROM inbox_images WHERE image_rowid >= ?1 ORDER BY image_rowid", {},
        static_cast<std::uint64_t>(size))));
    sources.push_back(owned.back().get());
  }
  if (!keys.empty()) {
    if (any_of) {
      std::vector<std::unique_ptr<IdSource>> parts;
      for (std::size_t i = 0; i < keys.size(); ++i)
        parts.push_back(CORVANA_TRY(images_of_key(conn, keys[i], tags.images[i])));
      owned.push_back(std::make_unique<UnionIdSource>(std::move(parts)));
      sources.push_back(owned.back().get());
    } else {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        owned.push_back(CORVANA_TRY(images_of_key(conn, keys[i], tags.images[i])));
        sources.push_back(owned.back().get());
      }
    }
  }
  if (!subject_types.empty()) {
    const auto library = std::max<std::int64_t>(
        CORVANA_TRY(conn.query_int64("SELECT MAX(rowid) FROM source_images")).value_or(0), 0);
    owned.push_back(CORVANA_TRY(images_of_subject_types(conn, subject_types, static_cast<std::uint64_t>(library))));
    sources.push_back(owned.back().get());
  }
  // A scope or key without images: nothing passes, whatever the text.
  const bool none = std::any_of(sources.begin(), sources.end(), [](const IdSource* s) { return s->done(); });
  RowidList matching;  // the images of the text
  if (!text.empty() && !none) {
    matching = CORVANA_TRY(images_of_text(conn, text));
    owned.push_back(std::make_unique<ListIdSource>(matching));
    sources.push_back(owned.back().get());
  }

  RowidList not_live = CORVANA_TRY(not_live_images(conn));
  std::optional<RowidList> passed;
  if (matches) passed.emplace();
  std::int64_t n = 0;
  CORVANA_TRY_VOID(for_each_shared_id(sources, [&](std::int64_t id) {
    if (!not_live.empty() && std::binary_search(not_live.begin(), not_live.end(), id)) return;
    ++n;
    if (passed) passed->push_back(id);
  }));
  if (passed && !keep_all && n > kSelectiveImages && !collected(n)) passed.reset();
  conn.remember(std::move(key), stamp, n);
  if (matches) *matches = std::move(passed);
  return static_cast<std::uint32_t>(n);
}

// The page of `page_size` + 1 images among many `matches` (sorted rowids,
// all live) after the cursor: the date index is walked newest first and each
// image looked up in the list, which finds the page after a short stretch
// when the matches are a good share of the library, without reading an image
// row that does not pass.
Result<RowidList> page_among(db::DbConnection& conn, const RowidList& matches,
                             const std::optional<std::pair<std::string, std::string>>& after,
                             std::uint32_t page_size) {
  const std::string select = std::string("SELECT rowid FROM source_images INDEXED BY idx_source_images_created_at ") +
                             (after ? "WHERE (created_at, id) < (?1, ?2) " : "") + "ORDER BY created_at DESC, id DESC";
  auto st = CORVANA_TRY(conn.cached(select));
  if (after) st.bind_all(after->first, after->second);
  RowidList page;
  while (page.size() <= page_size && CORVANA_TRY(st.step())) {
    const auto r = CORVANA_TRY(st.get_int64(0));
    if (std::binary_search(matches.begin(), matches.end(), r)) page.push_back(r);
  }
  return page;
}

Result<models::VaultSearchPage> search_in_snapshot(db::DbConnection& conn, const models::VaultSearchInput& input,
                                                   std::uint64_t longest_walk) {
  const std::uint32_t page_size = VaultSearch::effective_page_size(input.limit);
  const bool any_of = input.match_mode == "OR";
  const auto stamp = CORVANA_TRY(conn.change_stamp());
  const auto tags = CORVANA_TRY(plan_tags(conn, distinct_in_order(input.tags), any_of));

  models::VaultSearchPage page;
  const std::string_view text = input.query ? trim_unicode_space(*input.query) : std::string_view();
  // The images that pass, by rowid, when the count has just listed them (or,
  // for a text alone, as the full-text index lists them).
  std::optional<RowidList> matches;
  const bool no_types = input.subject_types.empty();
  // Walk when the images that pass are common enough that a page is found
  // after a short stretch of the date index; collect when they are rare. The
  // size of the library only steers that choice, so the largest rowid
  // stands in for it: one step down the table instead of a count.
  const auto library = std::max<std::int64_t>(
      CORVANA_TRY(conn.query_int64("SELECT MAX(rowid) FROM source_images")).value_or(0), 0);
  auto walk_for = [&](std::int64_t matching) -> std::uint64_t {
    return matching <= 0 ? UINT64_MAX
                         : std::uint64_t{page_size + 1} * static_cast<std::uint64_t>(library) /
                               static_cast<std::uint64_t>(matching);
  };

  // The Inbox (within no persona) is kept as a list of its images' rowids.
  const bool inbox = input.unmapped_only && !input.persona_id;
  if (tags.keys.empty() && text.empty() && !input.persona_id && no_types && inbox) {
    // The Inbox alone: the kept list's size, remembered while the library
    // is unchanged.
    const std::string key = "vault-inbox-count";
    if (auto kept = conn.remembered(key, stamp)) {
      page.total_count = static_cast<std::uint32_t>(*kept);
    } else {
      const auto n = CORVANA_TRY(conn.query_int64("SELECT COUNT(*) FROM inbox_images")).value_or(0);
      conn.remember(key, stamp, n);
      page.total_count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, UINT32_MAX));
    }
  } else if (tags.keys.empty() && text.empty() && !input.persona_id && no_types) {
    // Every live image: the table's size (counted from its pages' headers,
    // without reading a row) less the few images that are not live.
    const auto all = CORVANA_TRY(conn.query_int64("SELECT COUNT(*) FROM source_images")).value_or(0);
    const auto not_live = CORVANA_TRY(conn.query_int64("SELECT COUNT(*) FROM source_images INDEXED BY "
                                                       "idx_source_images_not_live WHERE is_deleted IS NOT 0"))
                              .value_or(0);
    page.total_count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(all - not_live, 0, UINT32_MAX));
  } else if (!inbox && !text.empty() && tags.keys.empty() && !input.persona_id && no_types) {
    // A text alone: its images are listed by rowid, as the full-text index
    // gives them, and the page taken from them.
    matches = CORVANA_TRY(live_images_of_text(conn, text));
    page.total_count = static_cast<std::uint32_t>(std::min<std::size_t>(matches->size(), UINT32_MAX));
  } else {
    // The page takes the images that pass from the count, when it has just
    // listed them, rather than asking the full-text index and scanning the
    // names again (with a text), or reading a key's images again to collect
    // a few matches. Many matches without a text are found by a short walk.
    // Many matches whose page would be collected are kept as well: the
    // page is then picked from them down the date index, which reads no
    // image row, where collecting them reads every one.
    page.total_count = CORVANA_TRY(count_in_lists(conn, stamp, input.persona_id, inbox, tags, any_of, text,
                                                  input.subject_types, &matches, [&](std::int64_t n) {
                                                    return walk_for(n) > longest_walk;
                                                  }));
  }

  const std::uint64_t expected_walk = walk_for(page.total_count);
  const Shape shape = expected_walk <= longest_walk ? Shape::Walk : Shape::Collect;

  std::optional<std::pair<std::string, std::string>> after;  // the cursor's time and id
  if (input.cursor) {
    const auto& cursor = *input.cursor;
    auto bar = cursor.find('|');
    if (bar == std::string::npos)
      return unexpected(AppError::invalid_input("malformed vault search cursor: " + cursor));
    after.emplace(cursor.substr(0, bar), cursor.substr(bar + 1));
  }
  // Many images listed by a text, or by the lists when their page would be
  // collected: the page's own few are picked from them first, so the page
  // statement reads no more than those.
  if (matches && matches->size() > static_cast<std::size_t>(kSelectiveImages) &&
      (shape == Shape::Walk || text.empty()))
    matches = CORVANA_TRY(page_among(conn, *matches, after, page_size));

  Filter filter;
  if (matches) {
    filter.fragments.push_back(std::string(shape == Shape::Walk ? "+si.rowid" : "si.rowid") +
                               " IN (SELECT value FROM json_each(?))");
    std::string list = "[";
    for (const std::int64_t r : *matches) {
      if (list.size() > 1) list += ',';
      list += std::to_string(r);
    }
    filter.values.emplace_back(list + "]");
  } else {
    filter = build_filter(input, tags, shape);
  }

  std::string page_where = filter.joined();
  std::vector<Value> values = filter.values;
  if (after) {
    // "before (time, id) in the listing order" as a row value, which the
    // (created_at DESC, id DESC) index can seek to directly instead of walking
    // every row of the earlier pages. A NULL time fails both forms alike.
    page_where += " AND (si.created_at, si.id) < (?, ?)";
    values.emplace_back(after->first);
    values.emplace_back(after->second);
  }
  values.emplace_back(static_cast<std::int64_t>(page_size) + 1);

  auto st = CORVANA_TRY(conn.cached("SELECT " + std::string(SourceImageRepository::kColumnsSi) +
                                     " FROM source_images si WHERE " + page_where +
                                     " ORDER BY si.created_at DESC, si.id DESC LIMIT ?"));
  bind_values(st, values);
  while (CORVANA_TRY(st.step())) page.items.push_back(CORVANA_TRY(SourceImageRepository::from_row(st)));

  if (page.items.size() > page_size) {
    page.items.resize(page_size);
    const auto& last = page.items.back();
    page.next_cursor = last.created_at + "|" + last.id;
  }
  page.tags_by_image_id = CORVANA_TRY(VaultSearch::tags_by_image(conn, page.items));
  page.persona_ids_by_image_id = CORVANA_TRY(PersonaSourceImageMappingRepository::persona_ids_by_image(conn, page.items));
  return page;
}

}  // namespace

Result<models::VaultSearchPage> VaultSearch::search_paginated(db::DbConnection& conn,
                                                              const models::VaultSearchInput& input,
                                                              std::uint64_t longest_walk) {
  // The count, the page and its tags are read from one snapshot, so a write
  // between them cannot make the count disagree with the page.
  return db::with_read_snapshot(
      conn, [&](db::DbConnection& snap) -> Result<models::VaultSearchPage> { return search_in_snapshot(snap, input, longest_walk); });
}

Result<models::VaultFilterFacets> VaultSearch::filter_facets(db::DbConnection& conn,
                                                            const std::optional<std::string>& persona_id,
                                                            bool unmapped_only, bool with_categories) {
  return db::with_read_snapshot(conn, [&](db::DbConnection& snap) -> Result<models::VaultFilterFacets> {
    models::VaultFilterFacets out;
    if (unmapped_only && !persona_id) {
      // The Inbox: the live images without a live link, as the triggers
      // keep them, each one's type read by its rowid.
      auto images = CORVANA_TRY(snap.prepare(
          "SELECT si.subject_type FROM inbox_images ib CROSS JOIN source_images si ON si.rowid = ib.image_rowid"));
      std::map<std::optional<std::string>, std::uint32_t> per_type;
      while (CORVANA_TRY(images.step())) ++per_type[CORVANA_TRY(images.get_optional_text(0))];
      for (auto& [type, count] : per_type) {
        out.image_count += count;
        out.subject_types.push_back({type, count});
      }
    } else {
      models::VaultSearchInput scope_input;
      scope_input.persona_id = persona_id;
      const Filter scope = build_filter(scope_input, TagPlan{}, Shape::Collect);
      // A persona's images are looked up in the narrow index of live images'
      // types rather than among the image rows, which are wide.
      auto st = CORVANA_TRY(
          persona_id
              ? snap.prepare(
                    "SELECT si.subject_type, COUNT(*) FROM persona_source_image_mappings psim INDEXED BY "
                    "idx_persona_source_image_mappings_live CROSS JOIN source_images si INDEXED BY "
                    "idx_source_images_live_id_subject_type ON si.id = psim.source_image_id AND si.is_deleted = 0 "
                    "WHERE psim.persona_id = ?1 AND psim.is_deleted = 0 GROUP BY si.subject_type")
              : snap.prepare("SELECT si.subject_type, COUNT(*) FROM source_images si WHERE " + scope.joined() +
                             " GROUP BY si.subject_type"));
      if (persona_id) {
        st.bind(1, *persona_id);
      } else {
        bind_values(st, scope.values);
      }
      while (CORVANA_TRY(st.step())) {
        models::SubjectTypeImageCount c;
        c.subject_type = CORVANA_TRY(st.get_optional_text(0));
        c.count = static_cast<std::uint32_t>(CORVANA_TRY(st.get_int64(1)));
        out.image_count += c.count;
        out.subject_types.push_back(std::move(c));
      }
    }

    // The scope's tags in the cloud's order, as the tag catalogue gives them.
    out.tags = persona_id ? CORVANA_TRY(PromptChunkRepository::get_persona_tag_catalog(snap, *persona_id, true))
                          : CORVANA_TRY(PromptChunkRepository::get_tag_catalog(snap, std::nullopt));
    if (with_categories)
      out.category_tags = CORVANA_TRY(PromptChunkRepository::get_category_tag_counts(snap, persona_id));
    return out;
  });
}

Result<models::VaultCategoryTagPage> VaultSearch::category_tag_page(db::DbConnection& conn,
                                                                    const std::optional<std::string>& persona_id,
                                                                    std::uint32_t offset, std::uint32_t limit) {
  auto all = CORVANA_TRY(db::with_read_snapshot(
      conn, [&](db::DbConnection& snap) { return PromptChunkRepository::get_category_tag_counts(snap, persona_id); }));
  models::VaultCategoryTagPage page;
  page.total = static_cast<std::uint32_t>(std::min<std::size_t>(all.size(), UINT32_MAX));
  const std::size_t from = std::min<std::size_t>(offset, all.size());
  std::size_t to = std::min<std::size_t>(all.size(), from + std::max<std::uint32_t>(limit, 1));
  // The page orders equal counts by their text in the reader's language, so
  // a run of ties goes whole.
  while (to > from && to < all.size() && all[to].category == all[to - 1].category &&
         all[to].count == all[to - 1].count)
    ++to;
  page.entries.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(from)),
                      std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(to)));
  if (to < all.size()) page.next_offset = static_cast<std::uint32_t>(to);
  return page;
}

Result<std::map<std::string, std::vector<std::string>>> VaultSearch::tags_by_image(
    db::DbConnection& conn, const std::vector<models::SourceImage>& images) {
  std::map<std::string, std::vector<std::string>> out;
  if (images.empty()) return out;
  // Image by image: its live chunks in creation order (a stable sort keeps
  // the database's order within one second; they usually come in order
  // already), then each chunk's tags. Asking per image and per chunk keeps
  // every tag row down to its key and spelling, where one statement for the
  // page would repeat the image and the chunk's time on each.
  auto chunks_of = CORVANA_TRY(
      conn.cached("SELECT id, created_at FROM prompt_chunks WHERE source_image_id = ?1 AND is_deleted = 0"));
  auto tags_of = CORVANA_TRY(conn.cached("SELECT tag_key, tag_en FROM chunk_tags WHERE chunk_id = ?1"));
  struct Chunk {
    std::string id, created_at;
  };
  std::vector<Chunk> chunks;
  std::string keys;                    // the keys of the image so far, one after another
  std::vector<std::uint64_t> spans;    // each key's place in `keys`: offset << 32 | size
  std::vector<std::uint32_t> seen;     // open addressing over `spans`: 1 + index; 0 when free
  for (const auto& img : images) {
    chunks.clear();
    chunks_of.reset();
    chunks_of.bind(1, img.id);
    bool in_order = true;
    while (CORVANA_TRY(chunks_of.step())) {
      Chunk c{std::string(CORVANA_TRY(chunks_of.get_text_view(0))),
              std::string(CORVANA_TRY(chunks_of.get_optional_text_view(1)).value_or(""))};
      if (!chunks.empty() && c.created_at < chunks.back().created_at) in_order = false;
      chunks.push_back(std::move(c));
    }
    if (chunks.empty()) continue;
    if (!in_order)
      std::stable_sort(chunks.begin(), chunks.end(),
                       [](const Chunk& a, const Chunk& b) { return a.created_at < b.created_at; });

    keys.clear();
    spans.clear();
    seen.assign(256, 0);
    std::vector<std::string> list;
    auto key_at = [&](std::uint32_t i) {
      return std::string_view(keys).substr(spans[i] >> 32, spans[i] & 0xffffffffu);
    };
    // Adds `key` unless the image has it already; answers whether it was new.
    auto add_key = [&](std::string_view key) {
      if ((spans.size() + 1) * 2 > seen.size()) {
        seen.assign(seen.size() * 2, 0);
        for (std::uint32_t i = 0; i < spans.size(); ++i) {
          std::size_t at = std::hash<std::string_view>{}(key_at(i)) & (seen.size() - 1);
          while (seen[at] != 0) at = (at + 1) & (seen.size() - 1);
          seen[at] = i + 1;
        }
      }
      std::size_t at = std::hash<std::string_view>{}(key) & (seen.size() - 1);
      for (; seen[at] != 0; at = (at + 1) & (seen.size() - 1))
        if (key_at(seen[at] - 1) == key) return false;
      spans.push_back(static_cast<std::uint64_t>(keys.size()) << 32 | key.size());
      keys.append(key);
      seen[at] = static_cast<std::uint32_t>(spans.size());
      return true;
    };
    for (const auto& c : chunks) {
      tags_of.reset();
      tags_of.bind(1, c.id);
      while (CORVANA_TRY(tags_of.step()))
        if (add_key(CORVANA_TRY(tags_of.get_text_view(0)))) list.emplace_back(CORVANA_TRY(tags_of.get_text_view(1)));
    }
    if (!list.empty()) out[img.id] = std::move(list);
  }
  return out;
}

}  // namespace corvana
