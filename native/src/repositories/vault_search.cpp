#include "repositories/vault_search.hpp"

#include <sqlite3.h>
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

void bind_values(db::Statement& st, const std::vector<Value>& values) {
  int i = 0;
  for (const auto& v : values) std::visit([&](const auto& x) { st.bind(++i, x); }, v);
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

// A statement of image rowids and its values.
struct NameMatch {
  std::string sql;
  std::vector<Value> values;
};

bool has_trigrams(std::string_view text) {
  std::size_t characters = 0;
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return characters >= 3 && text.find('\0') == std::string_view::npos;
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
    // In few names: the whole phrase has few candidates, and costs little.
    if (n < kSample) return whole;
    // In at least half of the names of the stretch its first names span.
    common.push_back(last - first + 1 <= 2 * kSample);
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

// The images whose names hold `text` (live or not): a statement of their
// rowids and its values, the one way names are matched. The LIKE decides:
// it folds ASCII's case only and takes the text literally. A text of three
// characters or more first takes from the names' trigram index the images
// that hold it with every letter folded to one case (each name the LIKE
// matches, and perhaps a few it does not), so only those are checked; a
// shorter text makes no trigram and is matched against every name, read from
// the narrow index of names.
Result<NameMatch> images_named(db::DbConnection& conn, std::string_view text) {
  NameMatch m;
  if (has_trigrams(text)) {
    m.sql =
        "SELECT named.rowid FROM image_names_fts names CROSS JOIN source_images named ON named.rowid = names.rowid "
        "WHERE names.image_names_fts MATCH ? AND named.original_name LIKE ? ESCAPE '\\'";
    m.values.emplace_back(CORVANA_TRY(name_candidates(conn, text)));
  } else {
    m.sql =
        "SELECT rowid FROM source_images INDEXED BY idx_source_images_original_name WHERE original_name LIKE ? "
        "ESCAPE '\\'";
  }
  m.values.emplace_back(VaultSearch::like_contains_pattern(text));
  return m;
}

// The images of the last few phrases a connection was asked for, each with
// the version of the full-text rows it was read at (drawn afresh by every
// write of those rows) and the newest change then listed: a text search
// asked again (a later page, a refresh, the same words after a link, a
// setting or a favourite changed) takes them from here, and after a few
// chunk texts changed looks again at just the images of those changes,
// instead of walking the index again. A set is an eighth of a byte per
// image.
struct KeptPhraseImages {
  static constexpr std::size_t kPhrases = 8;
  // More changes or changed images than these and the index is walked
  // again.
  static constexpr std::size_t kChanges = 256;
  static constexpr std::size_t kChangedImages = 64;
  struct Entry {
    std::string phrase;
    ImageBits images;
    std::int64_t version = 0;
    std::optional<std::int64_t> seq;  // the newest change at that version
  };
  std::vector<Entry> entries;  // the most recently asked last
};

// Brings `kept` (read at an earlier version) up to the rows as they are
// now, `seq` being the newest change: each image of the changes since it
// was read is looked up again in the index by the range of its rows.
// Answers false when the changes do not tell which images changed (too
// many, or not listed, or no longer kept back to it).
Result<bool> catch_up(db::DbConnection& conn, KeptPhraseImages::Entry& kept, std::int64_t seq) {
  if (!kept.seq || *kept.seq >= seq) return false;
  // The change it was read after must still be listed, with its version:
  // the changes since are then those of this file's history.
  if (CORVANA_TRY(conn.query_int64("SELECT version FROM text_index_changes WHERE seq = ?1", *kept.seq)) !=
      kept.version)
    return false;
  auto changes = CORVANA_TRY(
      conn.cached("SELECT image_rowid FROM text_index_changes WHERE seq > ?1 ORDER BY seq LIMIT ?2"));
  changes.bind_all(*kept.seq, static_cast<std::int64_t>(KeptPhraseImages::kChanges) + 1);
  std::vector<std::int64_t> images;
  std::size_t rows = 0;
  while (CORVANA_TRY(changes.step())) {
    if (++rows > KeptPhraseImages::kChanges) return false;
    const auto image = CORVANA_TRY(changes.get_optional_int64(0));
    if (!image) return false;
    if (*image >= 0) images.push_back(*image);
  }
  std::sort(images.begin(), images.end());
  images.erase(std::unique(images.begin(), images.end()), images.end());
  if (images.size() > KeptPhraseImages::kChangedImages) return false;
  ImageBits now = kept.images;
  auto holds = CORVANA_TRY(conn.cached(
      "SELECT EXISTS (SELECT 1 FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH ?1 AND rowid BETWEEN ?2 AND "
      "?3)"));
  for (const std::int64_t image : images) {
    holds.reset();
    holds.bind_all(kept.phrase, image << 32, (image << 32) | 0xffffffff);
    if (CORVANA_TRY(holds.step()) && CORVANA_TRY(holds.get_int64(0)) != 0) {
      now.set(image);
    } else {
      now.reset(image);
    }
  }
  kept.images = std::move(now);
  return true;
}

// The images whose live chunks hold the phrase `text`. The full-text rows
// are keyed by image (image rowid << 32 | chunk rowid), so the images come
// from the index alone, without a chunk row being read; one statement
// gathers them into a bit set, where handing back each matching chunk (six
// per image for a common word) cost more than the index's own walk. Read in
// one snapshot with the version and the changes.
Result<ImageBits> images_of_chunk_text(db::DbConnection& conn, std::string_view text) {
  std::string phrase = VaultSearch::fts_phrase(text);
  // A writer's own rows and changes may still be rolled back: in its
  // transaction nothing is kept or taken.
  const bool writing = sqlite3_txn_state(conn.raw(), "main") == SQLITE_TXN_WRITE;
  // Read before the index: rows written after it are then never kept under
  // it.
  const auto version = CORVANA_TRY(conn.query_int64("SELECT version FROM text_index_version WHERE id = 1"));
  std::optional<std::int64_t> seq;  // the newest change, when it is the current version's
  {
    auto newest = CORVANA_TRY(conn.cached("SELECT seq, version FROM text_index_changes ORDER BY seq DESC LIMIT 1"));
    if (CORVANA_TRY(newest.step()) && CORVANA_TRY(newest.get_int64(1)) == version)
      seq = CORVANA_TRY(newest.get_int64(0));
  }
  auto& entries = conn.kept<KeptPhraseImages>().entries;
  const auto it =
      std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.phrase == phrase; });
  if (!writing && version && it != entries.end()) {
    if (it->version == *version || (seq && CORVANA_TRY(catch_up(conn, *it, *seq)))) {
      it->version = *version;
      it->seq = seq;
      std::rotate(it, it + 1, entries.end());
      return entries.back().images;
    }
  }
  if (!writing && it != entries.end()) entries.erase(it);

  auto chunks = CORVANA_TRY(conn.cached(
      "SELECT corvana_gather_images(rowid, ?2) FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH ?1"));
  std::vector<std::uint64_t> words;
  chunks.bind(1, phrase);
  chunks.bind_pointer(2, &words, db::kRowidWordsType);
  CORVANA_TRY(chunks.run());
  ImageBits images = ImageBits::of_words(std::move(words));
  if (!writing && version) {
    if (entries.size() >= KeptPhraseImages::kPhrases) entries.erase(entries.begin());
    entries.push_back({std::move(phrase), images, *version, seq});
  }
  return images;
}

// The images whose live chunks hold the phrase `text` or whose names hold it
// (live or not).
Result<ImageBits> images_of_text(db::DbConnection& conn, std::string_view text) {
  ImageBits out = CORVANA_TRY(images_of_chunk_text(conn, text));
  const NameMatch named = CORVANA_TRY(images_named(conn, text));
  auto names = CORVANA_TRY(conn.cached(named.sql));
  bind_values(names, named.values);
  while (CORVANA_TRY(names.step())) out.set(CORVANA_TRY(names.get_int64(0)));
  return out;
}

// The few images that are not live (kept apart by a partial index).
Result<ImageBits> not_live_images(db::DbConnection& conn) {
  auto st = CORVANA_TRY(conn.cached(
      "SELECT rowid FROM source_images INDEXED BY idx_source_images_not_live WHERE is_deleted IS NOT 0"));
  ImageBits out;
  while (CORVANA_TRY(st.step())) out.set(CORVANA_TRY(st.get_int64(0)));
  return out;
}

// The images carrying a tag key (on some live chunk); none for a key never
// seen.
Result<ImageBits> images_of_key(db::DbConnection& conn, const std::string& key) {
  const auto id = CORVANA_TRY(conn.query_int64("SELECT id FROM tag_ids WHERE tag_key = ?1", key));
  if (!id) return ImageBits{};
  return kept_tag_images(conn, *id);
}

Result<ImageBits> images_of_inbox(db::DbConnection& conn) {
  auto st = CORVANA_TRY(conn.cached("SELECT word, bits FROM inbox_image_words"));
  return read_image_words(st);
}

// The live images of any of the subject types ("UNCLASSIFIED" for those
// without one, kept under an empty blob, which no type is).
Result<ImageBits> images_of_subject_types(db::DbConnection& conn, const std::vector<std::string>& types) {
  ImageBits out;
  std::unordered_set<std::string> seen;
  for (const auto& t : types) {
    if (!seen.insert(t).second) continue;
    if (t == "UNCLASSIFIED") {
      auto st = CORVANA_TRY(conn.cached("SELECT word, bits FROM subject_type_image_words WHERE subject_type = x''"));
      out |= CORVANA_TRY(read_image_words(st));
    } else {
      auto st = CORVANA_TRY(conn.cached("SELECT word, bits FROM subject_type_image_words WHERE subject_type = ?1"));
      st.bind(1, t);
      out |= CORVANA_TRY(read_image_words(st));
    }
  }
  return out;
}

// The live images that pass the filter: the persona's images or the Inbox,
// every key (AND) or any key (OR), any of the subject types, and the text,
// each read as a set of bits (the kept words, or the text's images as
// `images_of_text` gathers them) and met in memory, so that none costs more
// for holding more images. The text is not asked when the rest leaves
// nothing; the few images that are not live are taken out unless a set of
// live images is among them.
Result<ImageBits> passing_images(db::DbConnection& conn, const models::VaultSearchInput& input, bool inbox,
                                 std::string_view text) {
  std::optional<ImageBits> out;
  // Whether every image of `out` is known to be live.
  bool live = false;
  auto meet = [&](ImageBits bits) {
    if (out) {
      *out &= bits;
    } else {
      out = std::move(bits);
    }
  };
  if (input.persona_id) {
    meet(CORVANA_TRY(kept_persona_images(conn, *input.persona_id)));
  } else if (inbox) {
    meet(CORVANA_TRY(images_of_inbox(conn)));
    live = true;
  }
  const auto keys = distinct_in_order(input.tags);
  if (!keys.empty()) {
    if (input.match_mode == "OR") {
      ImageBits any;
      for (const auto& k : keys) any |= CORVANA_TRY(images_of_key(conn, k));
      meet(std::move(any));
    } else {
      for (const auto& k : keys) {
        meet(CORVANA_TRY(images_of_key(conn, k)));
        if (out->empty()) return ImageBits{};
      }
    }
  }
  if (!input.subject_types.empty()) {
    meet(CORVANA_TRY(images_of_subject_types(conn, input.subject_types)));
    live = true;
  }
  if (out && out->empty()) return ImageBits{};
  if (!text.empty()) meet(CORVANA_TRY(images_of_text(conn, text)));
  if (!out) return ImageBits{};
  if (!live) out->remove(CORVANA_TRY(not_live_images(conn)));
  return std::move(*out);
}

// The page of `page_size` + 1 images among many `matches` (all live) after
// the cursor: the date index is walked newest first and each image tested
// in the set, which finds the page after a short stretch when the matches
// are a good share of the library, without reading an image row that does
// not pass.
Result<std::vector<std::int64_t>> page_among(db::DbConnection& conn, const ImageBits& matches,
                                             const std::optional<std::pair<std::string, std::string>>& after,
                                             std::uint32_t page_size) {
  const std::string select = std::string("SELECT rowid FROM source_images INDEXED BY idx_source_images_created_at ") +
                             (after ? "WHERE (created_at, id) < (?1, ?2) " : "") + "ORDER BY created_at DESC, id DESC";
  auto st = CORVANA_TRY(conn.cached(select));
  if (after) st.bind_all(after->first, after->second);
  std::vector<std::int64_t> page;
  while (page.size() <= page_size && CORVANA_TRY(st.step())) {
    const auto r = CORVANA_TRY(st.get_int64(0));
    if (matches.test(r)) page.push_back(r);
  }
  return page;
}

Result<models::VaultSearchPage> search_in_snapshot(db::DbConnection& conn, const models::VaultSearchInput& input,
                                                   std::uint64_t longest_walk) {
  const std::uint32_t page_size = VaultSearch::effective_page_size(input.limit);
  models::VaultSearchPage page;
  const std::string_view text = input.query ? trim_unicode_space(*input.query) : std::string_view();
  const bool inbox = input.unmapped_only && !input.persona_id;
  const bool filtered = inbox || input.persona_id || !input.tags.empty() || !text.empty() ||
                        !input.subject_types.empty();

  std::optional<std::pair<std::string, std::string>> after;  // the cursor's time and id
  if (input.cursor) {
    const auto& cursor = *input.cursor;
    auto bar = cursor.find('|');
    if (bar == std::string::npos)
      return unexpected(AppError::invalid_input("malformed vault search cursor: " + cursor));
    after.emplace(cursor.substr(0, bar), cursor.substr(bar + 1));
  }

  std::string page_where = "si.is_deleted = 0";
  std::vector<Value> values;
  if (!filtered) {
    // Every live image: the table's size (counted from its pages' headers,
    // without reading a row) less the few images that are not live; the
    // page is the first stretch of the date index.
    const auto all = CORVANA_TRY(conn.query_int64("SELECT COUNT(*) FROM source_images")).value_or(0);
    const auto not_live = CORVANA_TRY(conn.query_int64("SELECT COUNT(*) FROM source_images INDEXED BY "
                                                       "idx_source_images_not_live WHERE is_deleted IS NOT 0"))
                              .value_or(0);
    page.total_count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(all - not_live, 0, UINT32_MAX));
  } else {
    const ImageBits matches = CORVANA_TRY(passing_images(conn, input, inbox, text));
    const std::uint64_t n = matches.count();
    page.total_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
    // Walk the date index when the matches are common enough that a page is
    // found after a short stretch of it; otherwise list them all and let
    // the page statement read and order their rows. A step of the walk
    // costs about a third of reading and ordering a row, so a walk is taken
    // when it expects fewer steps than two and a half per match (or only a
    // short one), and never past `longest_walk`. The largest rowid stands in
    // for the library's size: it only steers that choice.
    const auto library = std::max<std::int64_t>(
        CORVANA_TRY(conn.query_int64("SELECT MAX(rowid) FROM source_images")).value_or(0), 0);
    const std::uint64_t expected_walk =
        n == 0 ? UINT64_MAX : std::uint64_t{page_size + 1} * static_cast<std::uint64_t>(library) / n;
    constexpr std::uint64_t kShortWalk = 2000;
    const bool walk = expected_walk <= longest_walk && expected_walk <= std::max(kShortWalk, n * 5 / 2);
    const std::vector<std::int64_t> listed =
        n == 0 ? std::vector<std::int64_t>{}
               : walk ? CORVANA_TRY(page_among(conn, matches, after, page_size)) : matches.rowids();
    std::string list = "[";
    for (const std::int64_t r : listed) {
      if (list.size() > 1) list += ',';
      list += std::to_string(r);
    }
    page_where += " AND si.rowid IN (SELECT value FROM json_each(?))";
    values.emplace_back(list + "]");
  }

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
      // A persona's images are looked up in the narrow index of live images'
      // types rather than among the image rows, which are wide.
      auto st = CORVANA_TRY(
          persona_id
              ? snap.prepare(
                    "SELECT si.subject_type, COUNT(*) FROM persona_source_image_mappings psim INDEXED BY "
                    "idx_persona_source_image_mappings_live CROSS JOIN source_images si INDEXED BY "
                    "idx_source_images_live_id_subject_type ON si.id = psim.source_image_id AND si.is_deleted = 0 "
                    "WHERE psim.persona_id = ?1 AND psim.is_deleted = 0 GROUP BY si.subject_type")
              : snap.prepare(
                    "SELECT si.subject_type, COUNT(*) FROM source_images si WHERE si.is_deleted = 0 GROUP BY "
                    "si.subject_type"));
      if (persona_id) st.bind(1, *persona_id);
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
