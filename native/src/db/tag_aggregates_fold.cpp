// The deferred fold: a writer of many rows (a bundle) lets the triggers only
// list what changes in the tag index, and folds the list into the aggregates
// in one pass before its transaction commits. What it keeps true: after the
// fold, image_tags, the counts of tag_stats, category_tag_counts,
// persona_tag_counts and the full-text rows are exactly what the row-by-row
// triggers would have left; a tag whose oldest, newest or smallest row went
// is listed in tag_stats_stale, never left with a wrong extreme unlisted.
#include "db/tag_aggregates_fill.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/tag_aggregates_rows.hpp"

namespace corvana::db {

using namespace tag_rows;

namespace {

// One tag's share of a fold: the net change of its counts, the rows that
// came (as an aggregate of their own), the rows that went, and the net
// change per category.
struct Removed {
  Stamp created_at;
  std::int64_t rowid = 0;
  std::string tag_en;
  std::int64_t n = 0;
};
struct TagFold {
  std::int64_t tag_id = 0;
  std::int64_t dchunks = 0, dimages = 0;
  TagAgg adds;
  std::vector<Removed> removed;
  std::vector<std::pair<std::string, std::int64_t>> categories;  // net change of chunks per category
};

// Folds one tag's changes into its row of tag_stats (`cur`, read by the
// caller; `present` false when it has none).
Result<void> fold_tag(const std::string& key, const TagFold& f, bool present, TagAgg& cur, bool stale,
                      Statement& write, Statement& remove, Statement& mark, Statement& unmark) {
  const std::int64_t chunks = cur.chunks + f.dchunks;
  const std::int64_t images = cur.images + f.dimages;
  if (chunks <= 0) {
    if (present) {
      remove.bind(1, key);
      CORVANA_TRY_VOID(run(remove));
    }
    unmark.bind(1, key);
    CORVANA_TRY_VOID(run(unmark));
    return {};
  }
  if (present) {
    const TagAgg& a = f.adds;
    if (a.has_first) {
      if (std::make_tuple(compare(a.first_at, cur.first_at), a.first_rowid) < std::make_tuple(0, cur.first_rowid)) {
        cur.first_at = a.first_at;
        cur.first_rowid = a.first_rowid;
        cur.first_tag_en = a.first_tag_en;
        cur.first_category = a.first_category;
      }
      const int against_last = compare(a.last_at, cur.last_at);
      if (a.last_at.type != SQLITE_NULL && (cur.last_at.type == SQLITE_NULL || against_last > 0)) {
        cur.last_at = a.last_at;
        cur.last_at_rows = a.last_at_rows;
      } else if (against_last == 0) {
        cur.last_at_rows += a.last_at_rows;
      }
      cur.last_rowid = std::max(cur.last_rowid, a.last_rowid);
      if (a.min_tag_en < cur.min_tag_en) {
        cur.min_tag_en = a.min_tag_en;
        cur.min_tag_en_rows = a.min_tag_en_rows;
      } else if (a.min_tag_en == cur.min_tag_en) {
        cur.min_tag_en_rows += a.min_tag_en_rows;
      }
    }
  } else {
    // A tag new to the index. Rows of it that also went (within the batch,
    // or from aggregates that had drifted) leave it to be read again.
    if (!f.adds.has_first) return {};
    cur = f.adds;
    if (!f.removed.empty()) stale = true;
  }
  // The rows that went were counted before the batch or came within it:
  // either way they are in `cur` now. One that holds an extreme leaves the
  // tag to be read again; the row counts of the newest time and of the
  // smallest spelling stay exact, and one that drops to nothing does too.
  for (const Removed& r : f.removed) {
    if (r.rowid == cur.first_rowid || r.rowid == cur.last_rowid) stale = true;
    if (compare(r.created_at, cur.last_at) == 0) cur.last_at_rows -= r.n;
    if (r.tag_en == cur.min_tag_en) cur.min_tag_en_rows -= r.n;
  }
  if (cur.last_at_rows <= 0 || cur.min_tag_en_rows <= 0) stale = true;
  write.bind(1, key);
  write.bind(2, chunks);
  write.bind(3, images);
  cur.first_at.bind(write, 4);
  write.bind(5, cur.first_rowid);
  write.bind(6, cur.first_tag_en);
  write.bind(7, cur.first_category);
  cur.last_at.bind(write, 8);
  write.bind(9, std::max<std::int64_t>(cur.last_at_rows, 0));
  write.bind(10, cur.last_rowid);
  write.bind(11, cur.min_tag_en);
  write.bind(12, std::max<std::int64_t>(cur.min_tag_en_rows, 0));
  CORVANA_TRY_VOID(run(write));
  if (stale) {
    mark.bind(1, key);
    CORVANA_TRY_VOID(run(mark));
  }
  return {};
}

// A chunk as its tag rows count in the aggregates, and one change of one of
// its tag rows.
struct ChunkValues {
  std::int64_t rowid = 0;
  std::string source_image_id, category;
  Stamp created_at;
  std::int64_t image_rowid = 0;  // 0 for an image that is not there
};
struct TagChange {
  std::int64_t delta = 0;
  std::size_t chunk = 0;  // into the chunk list
  std::string tag_key, tag_en;
};

}  // namespace

struct DeferredTagChanges::Impl {
  sqlite3* db = nullptr;
  std::optional<Statement> read;  // a chunk's values, prepared on `db`
  std::vector<ChunkValues> chunks;
  std::vector<TagChange> changes;
};

namespace {

// The full-text rows of the chunks added or changed while deferred: the
// rows they had before the batch removed (under the keys listed with them)
// and those of the listed chunks that are live written again from the
// chunks, each set by one statement in key order. A listed chunk that is
// gone since has had its row and its listing taken away already. When
// there are any, the rows' version is drawn afresh and the images of the
// rows that go and come are listed as changed, as the per-row triggers do;
// past what the list keeps, one change that lists no image stands for
// them.
Result<void> fold_text_index(sqlite3* db) {
  std::int64_t listed = 0;
  {
    auto count = CORVANA_TRY(prepare(db, "SELECT count(*) FROM main.text_index_pending"));
    if (CORVANA_TRY(count.step())) listed = CORVANA_TRY(count.get_int64(0));
  }
  if (listed > 0) {
    CORVANA_TRY_VOID(run_once(db, "UPDATE main.text_index_version SET version = random()"));
    CORVANA_TRY_VOID(run_once(
        db, listed <= 512
                ? "INSERT INTO main.text_index_changes (image_rowid, version) SELECT i.image, v.version FROM (SELECT "
                  "p.fts_rowid >> 32 AS image FROM main.text_index_pending p WHERE p.fts_rowid IS NOT NULL UNION "
                  "SELECT si.rowid FROM main.text_index_pending p CROSS JOIN main.prompt_chunks pc ON pc.rowid = "
                  "p.chunk_rowid CROSS JOIN main.source_images si ON si.id = pc.source_image_id WHERE pc.is_deleted "
                  "IS 0 UNION SELECT -1) i, main.text_index_version v ORDER BY i.image"
                : "INSERT INTO main.text_index_changes (image_rowid, version) SELECT NULL, version FROM "
                  "main.text_index_version"));
    CORVANA_TRY_VOID(run_once(db,
                              "DELETE FROM main.text_index_changes WHERE seq < (SELECT max(seq) FROM "
                              "main.text_index_changes) - 1024"));
  }
  CORVANA_TRY_VOID(run_once(db,
                            "DELETE FROM main.prompt_chunks_fts WHERE rowid IN (SELECT fts_rowid FROM "
                            "main.text_index_pending WHERE fts_rowid IS NOT NULL)"));
  CORVANA_TRY_VOID(run_once(
      db,
      "INSERT INTO main.prompt_chunks_fts (rowid, chunk_id, text_en) SELECT (si.rowid << 32) | pc.rowid, pc.id, "
      "pc.text_en FROM main.text_index_pending p CROSS JOIN main.prompt_chunks pc ON pc.rowid = p.chunk_rowid "
      "CROSS JOIN main.source_images si ON si.id = pc.source_image_id WHERE pc.is_deleted IS 0 ORDER BY 1"));
  return run_once(db, "DELETE FROM main.text_index_pending");
}

// Names (personas, tag keys, categories) as small numbers, each kept once.
class Names {
 public:
  std::uint32_t of(std::string_view name) {
    auto it = index_.find(name);
    if (it != index_.end()) return it->second;
    const auto n = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(name);
    index_.emplace(names_.back(), n);
    return n;
  }
  const std::string& name(std::uint32_t n) const { return names_[n]; }
  // Each name's place in byte order (SQLite's BINARY), by its number.
  std::vector<std::uint32_t> ranks() const {
    std::vector<std::uint32_t> order(names_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return names_[a] < names_[b]; });
    std::vector<std::uint32_t> rank(names_.size());
    for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
    return rank;
  }

 private:
  std::deque<std::string> names_;  // stable: the index views them
  std::unordered_map<std::string_view, std::uint32_t> index_;
};

// The persona counts of a fold. The batch's tag changes count for the
// personas that had a live mapping to their image before the batch (those
// held now, less the mappings the batch made, with those it removed); each
// mapping the batch made or removed counts its image's rows, as they are
// now, in or out. Both are summed per persona, tag key and category first,
// so each row of persona_tag_counts is written once, with its final count.
struct PersonaKey {
  std::uint32_t persona, tag_key, category;
  bool operator==(const PersonaKey&) const = default;
};
struct PersonaKeyHash {
  std::size_t operator()(const PersonaKey& k) const {
    return std::hash<std::uint64_t>{}((std::uint64_t{k.persona} << 40) ^ (std::uint64_t{k.tag_key} << 16) ^ k.category);
  }
};

Result<void> fold_persona_counts(sqlite3* db, const std::vector<ChunkValues>& chunks,
                                 const std::vector<TagChange>& changes) {
  std::map<std::pair<std::string, std::string>, std::int64_t> mapped;  // (image, persona): net change
  {
    auto rows = CORVANA_TRY(prepare(db, "SELECT delta, persona_id, source_image_id FROM main.persona_mapping_pending"));
    bool any = false;
    while (CORVANA_TRY(rows.step())) {
      any = true;
      mapped[{std::string(text(rows, 2)), std::string(text(rows, 1))}] += integer(rows, 0);
    }
    if (any) CORVANA_TRY_VOID(run_once(db, "DELETE FROM main.persona_mapping_pending"));
  }

  Names personas, keys, categories;
  std::unordered_map<PersonaKey, std::int64_t, PersonaKeyHash> net;

  // The tag changes, each counted for its image's personas before the batch
  // (looked up once per image; most images of a batch have none). A chunk's
  // changes come together, so its image is looked up once for all of them.
  using Linked = std::vector<std::pair<std::uint32_t, std::int64_t>>;  // persona, links
  std::unordered_map<std::string_view, Linked> before;
  auto live = CORVANA_TRY(prepare(
      db, "SELECT persona_id FROM main.persona_source_image_mappings WHERE source_image_id = ?1 AND is_deleted = 0"));
  std::size_t last_chunk = SIZE_MAX;
  const Linked* linked = nullptr;
  std::uint32_t category = 0;  // the chunk's, named once for all its changes
  for (const TagChange& ch : changes) {
    const ChunkValues& chunk = chunks[ch.chunk];
    if (ch.chunk != last_chunk) {
      last_chunk = ch.chunk;
      auto it = before.find(chunk.source_image_id);
      if (it == before.end()) {
        it = before.emplace(chunk.source_image_id, Linked{}).first;
        auto& w = it->second;
        live.bind(1, chunk.source_image_id);
        while (CORVANA_TRY(live.step())) w.emplace_back(personas.of(text(live, 0)), 1);
        live.reset();
        for (auto m = mapped.lower_bound({chunk.source_image_id, std::string()});
             m != mapped.end() && m->first.first == chunk.source_image_id; ++m) {
          const auto persona = personas.of(m->first.second);
          auto p = std::find_if(w.begin(), w.end(), [&](const auto& e) { return e.first == persona; });
          if (p == w.end()) {
            w.emplace_back(persona, -m->second);
          } else {
            p->second -= m->second;
          }
        }
      }
      linked = &it->second;
      category = categories.of(chunk.category);
    }
    std::optional<std::uint32_t> key;
    for (const auto& [persona, n] : *linked) {
      if (n == 0) continue;
      if (!key) key = keys.of(ch.tag_key);
      net[PersonaKey{persona, *key, category}] += ch.delta * n;
    }
  }

  // The mappings, each image's rows read once.
  auto rows_of = CORVANA_TRY(
      prepare(db,
              "SELECT ct.tag_key, pc.category FROM main.prompt_chunks pc INDEXED BY idx_prompt_chunks_source_image_id "
              "CROSS JOIN main.chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.source_image_id = ?1 AND pc.is_deleted = 0"));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> image_rows;  // tag key, category
  const std::string* read_for = nullptr;
  for (const auto& [pair, d] : mapped) {
    if (d == 0) continue;
    if (!read_for || *read_for != pair.first) {
      read_for = &pair.first;
      image_rows.clear();
      rows_of.bind(1, pair.first);
      while (CORVANA_TRY(rows_of.step()))
        image_rows.emplace_back(keys.of(text(rows_of, 0)), categories.of(text(rows_of, 1)));
      rows_of.reset();
    }
    const auto persona = personas.of(pair.second);
    for (const auto& [tag_key, category] : image_rows) net[PersonaKey{persona, tag_key, category}] += d;
  }

  // Written in key order.
  std::vector<const std::pair<const PersonaKey, std::int64_t>*> writes;
  writes.reserve(net.size());
  for (const auto& e : net)
    if (e.second != 0) writes.push_back(&e);
  const auto text_of = [&](const PersonaKey& k) {
    return std::tie(personas.name(k.persona), keys.name(k.tag_key), categories.name(k.category));
  };
  // In the table's order, compared by each name's rank rather than its text.
  const auto persona_rank = personas.ranks(), key_rank = keys.ranks(), category_rank = categories.ranks();
  const auto rank_of = [&](const PersonaKey& k) {
    return std::make_tuple(persona_rank[k.persona], key_rank[k.tag_key], category_rank[k.category]);
  };
  std::sort(writes.begin(), writes.end(), [&](const auto* a, const auto* b) { return rank_of(a->first) < rank_of(b->first); });
  // A gain adds to the row or makes it. A loss most often takes the row
  // away (a tag the persona's images no longer have), so that is tried
  // first; only a row that keeps some chunks is lowered.
  auto add_to = CORVANA_TRY(
      prepare(db,
              "INSERT INTO main.persona_tag_counts (persona_id, tag_key, category, chunks) VALUES (?1, ?2, ?3, ?4) "
              "ON CONFLICT (persona_id, tag_key, category) DO UPDATE SET chunks = chunks + excluded.chunks"));
  auto gone = CORVANA_TRY(
      prepare(db,
              "DELETE FROM main.persona_tag_counts WHERE persona_id = ?1 AND tag_key = ?2 AND category = ?3 AND "
              "chunks + ?4 <= 0"));
  auto lower = CORVANA_TRY(
      prepare(db,
              "UPDATE main.persona_tag_counts SET chunks = chunks + ?4 WHERE persona_id = ?1 AND tag_key = ?2 AND "
              "category = ?3"));
  // Whether the statement changed a row.
  const auto apply = [](Statement& st, const auto& key, std::int64_t d) -> Result<bool> {
    const auto& [persona, tag_key, category] = key;
    st.bind(1, persona);
    st.bind(2, tag_key);
    st.bind(3, category);
    st.bind(4, d);
    return CORVANA_TRY(run(st)) > 0;
  };
  for (const auto* w : writes) {
    const auto key = text_of(w->first);
    if (w->second > 0) {
      CORVANA_TRY_VOID(apply(add_to, key, w->second));
    } else if (!CORVANA_TRY(apply(gone, key, w->second))) {
      CORVANA_TRY_VOID(apply(lower, key, w->second));
    }
  }
  return {};
}

Result<void> fold(sqlite3* db, DeferredTagChanges::Impl& mem) {
  CORVANA_TRY_VOID(fold_text_index(db));
  CORVANA_TRY_VOID(run_once(db, "DELETE FROM main.tag_index_deferral"));
  // The changes the triggers listed, after the writer's own.
  bool listed = false;
  {
    auto rows = CORVANA_TRY(
        prepare(db,
                "SELECT delta, tag_key, tag_en, source_image_id, category, created_at, chunk_rowid, image_rowid FROM "
                "main.tag_index_pending"));
    while (CORVANA_TRY(rows.step())) {
      listed = true;
      mem.chunks.push_back(ChunkValues{integer(rows, 6), std::string(text(rows, 3)), std::string(text(rows, 4)),
                                       Stamp::of(rows, 5), integer(rows, 7)});
      mem.changes.push_back(
          TagChange{integer(rows, 0), mem.chunks.size() - 1, std::string(text(rows, 1)), std::string(text(rows, 2))});
    }
  }
  if (listed) CORVANA_TRY_VOID(run_once(db, "DELETE FROM main.tag_index_pending"));

  // Each tag's changes, gathered in one pass in whatever order they came.
  std::unordered_map<std::string, TagFold, KeyHash, std::equal_to<>> tags;
  for (const TagChange& ch : mem.changes) {
    const ChunkValues& chunk = mem.chunks[ch.chunk];
    auto it = tags.find(ch.tag_key);
    if (it == tags.end()) it = tags.emplace(ch.tag_key, TagFold{}).first;
    TagFold& f = it->second;
    const std::int64_t d = ch.delta;
    f.dchunks += d;
    auto c = std::find_if(f.categories.begin(), f.categories.end(),
                          [&](const auto& e) { return e.first == chunk.category; });
    if (c == f.categories.end()) {
      f.categories.emplace_back(chunk.category, d);
    } else {
      c->second += d;
    }
    if (d > 0) {
      take(f.adds, chunk.created_at, chunk.rowid, ch.tag_en, chunk.category, d);
    } else {
      f.removed.push_back(Removed{chunk.created_at, chunk.rowid, ch.tag_en, -d});
    }
  }

  // Which images carry each tag: the net change per image and tag, written
  // in the order of image_tags. A count that drops to nothing takes its row
  // away, and with it one image from the tag. A tag row of a chunk whose
  // image is not there (none is, while foreign keys hold) has no pair.
  auto ids = CORVANA_TRY(TagIds::open(db));
  for (auto& [key, f] : tags) f.tag_id = CORVANA_TRY(ids.of(key));
  struct PairChange {
    std::int64_t image, tag;
    std::int64_t delta;
    TagFold* fold;
  };
  std::vector<PairChange> by_pair;
  by_pair.reserve(mem.changes.size());
  for (const TagChange& ch : mem.changes) {
    const std::int64_t image = mem.chunks[ch.chunk].image_rowid;
    if (image == 0) continue;
    TagFold& f = tags.find(ch.tag_key)->second;
    by_pair.push_back(PairChange{image, f.tag_id, ch.delta, &f});
  }
  std::sort(by_pair.begin(), by_pair.end(), [](const PairChange& a, const PairChange& b) {
    return std::tie(a.image, a.tag) < std::tie(b.image, b.tag);
  });
  auto insert = CORVANA_TRY(prepare(db,
                                    "INSERT INTO main.image_tags (image_rowid, tag_id, chunks) VALUES (?1, ?2, ?3) ON "
                                    "CONFLICT (image_rowid, tag_id) DO NOTHING"));
  auto gone = CORVANA_TRY(
      prepare(db, "DELETE FROM main.image_tags WHERE image_rowid = ?1 AND tag_id = ?2 AND chunks + ?3 <= 0"));
  auto update = CORVANA_TRY(
      prepare(db, "UPDATE main.image_tags SET chunks = chunks + ?3 WHERE image_rowid = ?1 AND tag_id = ?2"));
  // Whether the statement changed a row.
  const auto apply = [](Statement& st, const PairChange& pair, std::int64_t s) -> Result<bool> {
    st.bind(1, pair.image);
    st.bind(2, pair.tag);
    st.bind(3, s);
    return CORVANA_TRY(run(st)) > 0;
  };
  for (std::size_t i = 0; i < by_pair.size();) {
    const PairChange& first = by_pair[i];
    std::int64_t s = 0;
    std::size_t j = i;
    for (; j < by_pair.size() && by_pair[j].image == first.image && by_pair[j].tag == first.tag; ++j)
      s += by_pair[j].delta;
    i = j;
    if (s == 0) continue;
    // A pair that gains rows is most often new to its image, one that loses
    // them most often loses them all: each is tried first, and only a pair
    // that keeps some rows is written again.
    if (CORVANA_TRY(s > 0 ? apply(insert, first, s) : apply(gone, first, s))) {
      first.fold->dimages += s > 0 ? 1 : -1;
      continue;
    }
    CORVANA_TRY_VOID(apply(update, first, s));
  }
  CORVANA_TRY_VOID(fold_persona_counts(db, mem.chunks, mem.changes));
  mem.chunks.clear();
  mem.changes.clear();

  // Then tag by tag, in key order: its counts per category, and its row of
  // tag_stats (counts, then extremes). A row removed and put back within the
  // batch counts as both, which at worst has its tag read again once the
  // writer is done.
  // Written as the persona counts are: a loss first tries to take the row away.
  auto category = CORVANA_TRY(
      prepare(db,
              "INSERT INTO main.category_tag_counts (category, tag_key, chunks) VALUES (?1, ?2, ?3) ON CONFLICT "
              "(category, tag_key) DO UPDATE SET chunks = chunks + excluded.chunks"));
  auto category_gone = CORVANA_TRY(prepare(
      db, "DELETE FROM main.category_tag_counts WHERE category = ?1 AND tag_key = ?2 AND chunks + ?3 <= 0"));
  auto category_lower = CORVANA_TRY(
      prepare(db, "UPDATE main.category_tag_counts SET chunks = chunks + ?3 WHERE category = ?1 AND tag_key = ?2"));
  auto select = CORVANA_TRY(
      prepare(db,
              "SELECT chunks, images, first_at, first_rowid, first_tag_en, first_category, last_at, last_at_rows, "
              "last_rowid, min_tag_en, min_tag_en_rows, EXISTS (SELECT 1 FROM main.tag_stats_stale s WHERE "
              "s.tag_key = ?1) FROM main.tag_stats WHERE tag_key = ?1"));
  auto write = CORVANA_TRY(
      prepare(db,
              "INSERT OR REPLACE INTO main.tag_stats (tag_key, chunks, images, first_at, first_rowid, first_tag_en, "
              "first_category, last_at, last_at_rows, last_rowid, min_tag_en, min_tag_en_rows) VALUES (?1, ?2, ?3, "
              "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
  auto remove = CORVANA_TRY(prepare(db, "DELETE FROM main.tag_stats WHERE tag_key = ?1"));
  auto unmark = CORVANA_TRY(prepare(db, "DELETE FROM main.tag_stats_stale WHERE tag_key = ?1"));
  auto mark = CORVANA_TRY(prepare(db, "INSERT OR IGNORE INTO main.tag_stats_stale (tag_key) VALUES (?1)"));

  std::vector<std::pair<const std::string, TagFold>*> order;
  order.reserve(tags.size());
  for (auto& entry : tags) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (auto* entry : order) {
    const std::string& key = entry->first;
    const TagFold& f = entry->second;
    for (const auto& change : f.categories) {
      // Plain names, not a structured binding: clang before 16 cannot capture one in the lambda below.
      const std::string& name = change.first;
      const std::int64_t d = change.second;
      if (d == 0) continue;
      // Whether the statement changed a row.
      const auto apply = [&](Statement& st) -> Result<bool> {
        st.bind(1, name);
        st.bind(2, key);
        st.bind(3, d);
        return CORVANA_TRY(run(st)) > 0;
      };
      if (d > 0) {
        CORVANA_TRY_VOID(apply(category));
      } else if (!CORVANA_TRY(apply(category_gone))) {
        CORVANA_TRY_VOID(apply(category_lower));
      }
    }
    TagAgg cur;
    bool stale = false;
    select.bind(1, key);
    const bool present = CORVANA_TRY(select.step());
    if (present) {
      cur.chunks = integer(select, 0);
      cur.images = integer(select, 1);
      read_extremes(select, 2, cur);
      stale = integer(select, 11) != 0;
    }
    select.reset();
    CORVANA_TRY_VOID(fold_tag(key, f, present, cur, stale, write, remove, mark, unmark));
  }
  return {};
}

}  // namespace

Result<void> defer_tag_index(DbConnection& conn) {
  return conn.exec("INSERT OR IGNORE INTO tag_index_deferral (id) VALUES (1)");
}

DeferredTagChanges::DeferredTagChanges() : impl_(std::make_unique<Impl>()) {}
DeferredTagChanges::~DeferredTagChanges() = default;

Result<bool> DeferredTagChanges::chunk(DbConnection& conn, std::string_view chunk_id) {
  Impl& m = *impl_;
  if (m.db != conn.raw()) {
    m.read.reset();
    m.db = nullptr;
    m.read.emplace(CORVANA_TRY(prepare(conn.raw(),
                                       "SELECT pc.rowid, pc.source_image_id, pc.category, pc.created_at, si.rowid "
                                       "FROM main.prompt_chunks pc LEFT JOIN main.source_images si ON si.id = "
                                       "pc.source_image_id WHERE pc.id = ?1 AND pc.is_deleted = 0")));
    m.db = conn.raw();
  }
  Statement& read = *m.read;
  read.bind(1, chunk_id);
  const Result<bool> live = read.step();
  if (live && *live)
    m.chunks.push_back(ChunkValues{integer(read, 0), std::string(text(read, 1)), std::string(text(read, 2)),
                                   Stamp::of(read, 3), integer(read, 4)});
  read.reset();
  return live;
}

void DeferredTagChanges::add(int delta, std::string_view tag_key, std::string_view tag_en) {
  impl_->changes.push_back(TagChange{delta, impl_->chunks.size() - 1, std::string(tag_key), std::string(tag_en)});
}

Result<void> fold_deferred_tag_index(DbConnection& conn, DeferredTagChanges& changes) {
  return in_job("keeping the tag aggregates", fold(conn.raw(), *changes.impl_));
}

}  // namespace corvana::db
