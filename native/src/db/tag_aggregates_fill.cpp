#include "db/tag_aggregates_fill.hpp"

#include "db/transaction.hpp"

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

namespace corvana::db {

namespace {

// A failed SQLite call, with the database's message.
struct Failure {
  std::string message;
};

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw Failure{sqlite3_errmsg(db)};
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool step() {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw Failure{sqlite3_errmsg(sqlite3_db_handle(s))};
  }
  void run() {
    step();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  std::string_view text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col))) : std::string_view();
  }
  void bind(int i, std::string_view v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  }
  void bind(int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
};

// A creation time as SQLite holds it, ordered as SQLite orders values:
// NULL, then numbers, then text, then blobs.
struct Stamp {
  int type = SQLITE_NULL;
  std::int64_t i = 0;
  double r = 0;
  std::string t;

  static Stamp of(sqlite3_stmt* s, int col) {
    Stamp v;
    v.type = sqlite3_column_type(s, col);
    if (v.type == SQLITE_INTEGER) {
      v.i = sqlite3_column_int64(s, col);
    } else if (v.type == SQLITE_FLOAT) {
      v.r = sqlite3_column_double(s, col);
    } else if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) {
      const void* p = v.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(s, col))
                                            : sqlite3_column_blob(s, col);
      v.t.assign(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
    }
    return v;
  }
  int rank() const {
    switch (type) {
      case SQLITE_NULL: return 0;
      case SQLITE_INTEGER:
      case SQLITE_FLOAT: return 1;
      case SQLITE_TEXT: return 2;
      default: return 3;
    }
  }
  // <0, 0, >0 as SQLite compares the two (the BINARY collation for text).
  friend int compare(const Stamp& a, const Stamp& b) {
    if (a.rank() != b.rank()) return a.rank() < b.rank() ? -1 : 1;
    if (a.rank() == 1) {
      if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) return a.i < b.i ? -1 : a.i > b.i;
      const double x = a.type == SQLITE_INTEGER ? static_cast<double>(a.i) : a.r;
      const double y = b.type == SQLITE_INTEGER ? static_cast<double>(b.i) : b.r;
      return x < y ? -1 : x > y;
    }
    if (a.rank() == 0) return 0;
    return a.t.compare(b.t);
  }
  void bind(Stmt& st, int i) const {
    switch (type) {
      case SQLITE_INTEGER: sqlite3_bind_int64(st.s, i, this->i); break;
      case SQLITE_FLOAT: sqlite3_bind_double(st.s, i, r); break;
      case SQLITE_TEXT: st.bind(i, t); break;
      case SQLITE_BLOB: sqlite3_bind_blob(st.s, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC); break;
      default: sqlite3_bind_null(st.s, i);
    }
  }
};

// What tag_stats keeps of one tag key, built up row by row.
struct TagAgg {
  std::string_view key;  // the map's own key
  std::int64_t id = 0;   // its tag id, once asked for
  std::int64_t chunks = 0, images = 0;
  bool has_first = false;
  Stamp first_at;
  std::int64_t first_rowid = 0;
  std::string first_tag_en, first_category;
  Stamp last_at;  // NULL until a row has a time: MAX ignores NULLs
  std::int64_t last_at_rows = 0, last_rowid = 0;
  std::string min_tag_en;
  std::int64_t min_tag_en_rows = 0;
  std::vector<std::pair<std::size_t, std::int64_t>> by_category;  // category index, chunks
};

// A kept row's extremes, read from its columns in tag_stats' order
// (first_at ... min_tag_en_rows) starting at column `at`.
void read_extremes(Stmt& st, int at, TagAgg& t) {
  t.has_first = true;
  t.first_at = Stamp::of(st.s, at);
  t.first_rowid = sqlite3_column_int64(st.s, at + 1);
  t.first_tag_en.assign(st.text(at + 2));
  t.first_category.assign(st.text(at + 3));
  t.last_at = Stamp::of(st.s, at + 4);
  t.last_at_rows = sqlite3_column_int64(st.s, at + 5);
  t.last_rowid = sqlite3_column_int64(st.s, at + 6);
  t.min_tag_en.assign(st.text(at + 7));
  t.min_tag_en_rows = sqlite3_column_int64(st.s, at + 8);
}

// Counts one live tag row into a tag's aggregate, as the per-row triggers do.
void take(TagAgg& t, const Stamp& created_at, std::int64_t rowid, std::string_view tag_en,
          std::string_view category, std::int64_t n = 1) {
  t.chunks += n;
  if (!t.has_first || std::make_tuple(compare(created_at, t.first_at), rowid) < std::make_tuple(0, t.first_rowid)) {
    t.has_first = true;
    t.first_at = created_at;
    t.first_rowid = rowid;
    t.first_tag_en.assign(tag_en);
    t.first_category.assign(category);
  }
  const int against_last = compare(created_at, t.last_at);
  if (created_at.type != SQLITE_NULL && (t.last_at.type == SQLITE_NULL || against_last > 0)) {
    t.last_at = created_at;
    t.last_at_rows = n;
  } else if (against_last == 0) {
    t.last_at_rows += n;
  }
  t.last_rowid = std::max(t.last_rowid, rowid);
  if (t.min_tag_en_rows == 0 || tag_en < t.min_tag_en) {
    t.min_tag_en.assign(tag_en);
    t.min_tag_en_rows = n;
  } else if (tag_en == t.min_tag_en) {
    t.min_tag_en_rows += n;
  }
}

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Tag ids as tag_ids gives them, a key given one the first time it is asked
// for.
class TagIds {
 public:
  explicit TagIds(sqlite3* db)
      : find_(db, "SELECT id FROM main.tag_ids WHERE tag_key = ?1"),
        make_(db, "INSERT INTO main.tag_ids (tag_key) VALUES (?1)") {}

  std::int64_t of(std::string_view key) {
    find_.bind(1, key);
    const bool found = find_.step();
    const std::int64_t id = found ? sqlite3_column_int64(find_.s, 0) : 0;
    sqlite3_reset(find_.s);
    if (found) return id;
    make_.bind(1, key);
    make_.run();
    return sqlite3_last_insert_rowid(sqlite3_db_handle(make_.s));
  }

 private:
  Stmt find_, make_;
};

// Whether image_tags is keyed by image rowid and tag id; before that step of
// the schema it was keyed by their texts, and the first filling ran then.
bool image_tags_by_id(sqlite3* db) {
  Stmt st(db, "SELECT 1 FROM pragma_table_info('image_tags') WHERE name = 'image_rowid'");
  return st.step();
}

void fill(sqlite3* db) {
  std::unordered_map<std::string, TagAgg, KeyHash, std::equal_to<>> tags;
  std::vector<std::string> categories;
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> category_index;

  const bool by_id = image_tags_by_id(db);
  Stmt insert_image_tag(db, by_id ? "INSERT INTO image_tags (image_rowid, tag_id, chunks) SELECT si.rowid, ?2, ?3 "
                                    "FROM source_images si WHERE si.id = ?1"
                                  : "INSERT INTO image_tags (source_image_id, tag_key, chunks) VALUES (?1, ?2, ?3)");
  std::optional<TagIds> ids;
  if (by_id) ids.emplace(db);
  std::string image;             // the image whose rows are being read
  std::vector<TagAgg*> of_image;  // one entry per tag row of it
  auto flush_image = [&] {
    std::sort(of_image.begin(), of_image.end(), [](const TagAgg* a, const TagAgg* b) { return a->key < b->key; });
    for (std::size_t i = 0; i < of_image.size();) {
      std::size_t j = i;
      while (j < of_image.size() && of_image[j] == of_image[i]) ++j;
      TagAgg& t = *of_image[i];
      t.images += 1;
      insert_image_tag.bind(1, image);
      if (by_id) {
        if (t.id == 0) t.id = ids->of(t.key);
        insert_image_tag.bind(2, t.id);
      } else {
        insert_image_tag.bind(2, t.key);
      }
      insert_image_tag.bind(3, static_cast<std::int64_t>(j - i));
      insert_image_tag.run();
      i = j;
    }
    of_image.clear();
  };

  // Image by image, each live chunk's tag rows.
  Stmt rows(db,
            "SELECT pc.source_image_id, pc.rowid, pc.category, pc.created_at, ct.tag_key, ct.tag_en FROM "
            "prompt_chunks pc INDEXED BY idx_prompt_chunks_source_image_id CROSS JOIN chunk_tags ct ON ct.chunk_id "
            "= pc.id WHERE pc.is_deleted = 0 ORDER BY pc.source_image_id");
  std::int64_t chunk_rowid = 0;
  bool in_chunk = false;
  Stamp created_at;
  std::size_t category = 0;
  while (rows.step()) {
    const auto image_id = rows.text(0);
    if (!in_chunk) {
      image.assign(image_id);
    } else if (image_id != image) {
      flush_image();
      image.assign(image_id);
    }
    const std::int64_t rowid = sqlite3_column_int64(rows.s, 1);
    if (!in_chunk || rowid != chunk_rowid) {
      // A new chunk: its category and time hold for all its rows.
      in_chunk = true;
      chunk_rowid = rowid;
      created_at = Stamp::of(rows.s, 3);
      const auto name = rows.text(2);
      auto it = category_index.find(name);
      if (it == category_index.end()) {
        it = category_index.emplace(std::string(name), categories.size()).first;
        categories.emplace_back(name);
      }
      category = it->second;
    }
    const auto key = rows.text(4);
    const auto tag_en = rows.text(5);
    auto it = tags.find(key);
    if (it == tags.end()) {
      it = tags.emplace(std::string(key), TagAgg{}).first;
      it->second.key = it->first;
    }
    TagAgg& t = it->second;
    take(t, created_at, rowid, tag_en, categories[category]);
    auto c = std::find_if(t.by_category.begin(), t.by_category.end(), [&](const auto& e) { return e.first == category; });
    if (c == t.by_category.end()) {
      t.by_category.emplace_back(category, 1);
    } else {
      c->second += 1;
    }
    of_image.push_back(&t);
  }
  if (in_chunk) flush_image();

  std::vector<const TagAgg*> sorted;
  sorted.reserve(tags.size());
  for (const auto& [key, t] : tags) sorted.push_back(&t);
  std::sort(sorted.begin(), sorted.end(), [](const TagAgg* a, const TagAgg* b) { return a->key < b->key; });

  Stmt insert_stats(db,
                    "INSERT INTO tag_stats (tag_key, chunks, images, first_at, first_rowid, first_tag_en, "
                    "first_category, last_at, last_at_rows, last_rowid, min_tag_en, min_tag_en_rows) VALUES (?1, ?2, "
                    "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  std::vector<std::tuple<std::string_view, std::string_view, std::int64_t>> category_rows;
  for (const TagAgg* t : sorted) {
    insert_stats.bind(1, t->key);
    insert_stats.bind(2, t->chunks);
    insert_stats.bind(3, t->images);
    t->first_at.bind(insert_stats, 4);
    insert_stats.bind(5, t->first_rowid);
    insert_stats.bind(6, t->first_tag_en);
    insert_stats.bind(7, t->first_category);
    t->last_at.bind(insert_stats, 8);
    insert_stats.bind(9, t->last_at_rows);
    insert_stats.bind(10, t->last_rowid);
    insert_stats.bind(11, t->min_tag_en);
    insert_stats.bind(12, t->min_tag_en_rows);
    insert_stats.run();
    for (const auto& [index, n] : t->by_category) category_rows.emplace_back(categories[index], t->key, n);
  }
  std::sort(category_rows.begin(), category_rows.end());
  Stmt insert_category(db, "INSERT INTO category_tag_counts (category, tag_key, chunks) VALUES (?1, ?2, ?3)");
  for (const auto& [name, key, n] : category_rows) {
    insert_category.bind(1, name);
    insert_category.bind(2, key);
    insert_category.bind(3, n);
    insert_category.run();
  }
}

// Fills persona_tag_counts: each persona's live mappings in persona order
// (the order of the table), the tag rows of each mapped image's live chunks
// summed per tag key and category in memory, then written in key order.
void fill_persona_counts(sqlite3* db) {
  Stmt rows(db,
            "SELECT m.persona_id, ct.tag_key, pc.category FROM persona_source_image_mappings m INDEXED BY "
            "idx_persona_source_image_mappings_live CROSS JOIN prompt_chunks pc INDEXED BY "
            "idx_prompt_chunks_source_image_id ON pc.source_image_id = m.source_image_id CROSS JOIN chunk_tags ct ON "
            "ct.chunk_id = pc.id WHERE m.is_deleted = 0 AND pc.is_deleted = 0 ORDER BY m.persona_id");
  Stmt insert(db, "INSERT INTO persona_tag_counts (persona_id, tag_key, category, chunks) VALUES (?1, ?2, ?3, ?4)");
  std::string persona;
  bool any = false;
  // Per tag key and category.
  struct PairHash {
    std::size_t operator()(const std::pair<std::string, std::string>& p) const {
      return std::hash<std::string>{}(p.first) * 31 + std::hash<std::string>{}(p.second);
    }
  };
  std::unordered_map<std::pair<std::string, std::string>, std::int64_t, PairHash> sums;
  std::pair<std::string, std::string> key;
  auto flush = [&] {
    std::vector<const std::pair<const std::pair<std::string, std::string>, std::int64_t>*> order;
    order.reserve(sums.size());
    for (const auto& e : sums) order.push_back(&e);
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* e : order) {
      insert.bind(1, persona);
      insert.bind(2, e->first.first);
      insert.bind(3, e->first.second);
      insert.bind(4, e->second);
      insert.run();
    }
    sums.clear();
  };
  while (rows.step()) {
    const auto id = rows.text(0);
    if (!any || id != persona) {
      if (any) flush();
      any = true;
      persona.assign(id);
    }
    key.first.assign(rows.text(1));
    key.second.assign(rows.text(2));
    ++sums[key];
  }
  if (any) flush();
}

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
void fold_tag(const std::string& key, const TagFold& f, bool present, TagAgg& cur, bool stale, Stmt& write,
              Stmt& remove, Stmt& mark, Stmt& unmark) {
  const std::int64_t chunks = cur.chunks + f.dchunks;
  const std::int64_t images = cur.images + f.dimages;
  if (chunks <= 0) {
    if (present) {
      remove.bind(1, key);
      remove.run();
    }
    unmark.bind(1, key);
    unmark.run();
    return;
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
    if (!f.adds.has_first) return;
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
  write.run();
  if (stale) {
    mark.bind(1, key);
    mark.run();
  }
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
  sqlite3_stmt* read = nullptr;  // a chunk's values, prepared on `db`
  std::vector<ChunkValues> chunks;
  std::vector<TagChange> changes;
  ~Impl() { sqlite3_finalize(read); }
};

namespace {

// The full-text rows of the chunks added or changed while deferred: the
// rows they had before the batch removed (under the keys listed with them)
// and those of the listed chunks that are live written again from the
// chunks, each set by one statement in key order. A listed chunk that is
// gone since has had its row and its listing taken away already.
void fold_text_index(sqlite3* db) {
  Stmt(db,
       "DELETE FROM main.prompt_chunks_fts WHERE rowid IN (SELECT fts_rowid FROM main.text_index_pending WHERE "
       "fts_rowid IS NOT NULL)")
      .run();
  Stmt(db,
       "INSERT INTO main.prompt_chunks_fts (rowid, chunk_id, text_en) SELECT (si.rowid << 32) | pc.rowid, pc.id, "
       "pc.text_en FROM main.text_index_pending p CROSS JOIN main.prompt_chunks pc ON pc.rowid = p.chunk_rowid "
       "CROSS JOIN main.source_images si ON si.id = pc.source_image_id WHERE pc.is_deleted IS 0 ORDER BY 1")
      .run();
  Stmt(db, "DELETE FROM main.text_index_pending").run();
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

void fold_persona_counts(sqlite3* db, const std::vector<ChunkValues>& chunks, const std::vector<TagChange>& changes) {
  std::map<std::pair<std::string, std::string>, std::int64_t> mapped;  // (image, persona): net change
  {
    Stmt rows(db, "SELECT delta, persona_id, source_image_id FROM main.persona_mapping_pending");
    bool any = false;
    while (rows.step()) {
      any = true;
      mapped[{std::string(rows.text(2)), std::string(rows.text(1))}] += sqlite3_column_int64(rows.s, 0);
    }
    if (any) Stmt(db, "DELETE FROM main.persona_mapping_pending").run();
  }

  Names personas, keys, categories;
  std::unordered_map<PersonaKey, std::int64_t, PersonaKeyHash> net;

  // The tag changes, each counted for its image's personas before the batch
  // (looked up once per image; most images of a batch have none). A chunk's
  // changes come together, so its image is looked up once for all of them.
  using Linked = std::vector<std::pair<std::uint32_t, std::int64_t>>;  // persona, links
  std::unordered_map<std::string_view, Linked> before;
  Stmt live(db, "SELECT persona_id FROM main.persona_source_image_mappings WHERE source_image_id = ?1 AND is_deleted = 0");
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
        while (live.step()) w.emplace_back(personas.of(live.text(0)), 1);
        sqlite3_reset(live.s);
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
  Stmt rows_of(db,
               "SELECT ct.tag_key, pc.category FROM main.prompt_chunks pc INDEXED BY idx_prompt_chunks_source_image_id "
               "CROSS JOIN main.chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.source_image_id = ?1 AND pc.is_deleted = 0");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> image_rows;  // tag key, category
  const std::string* read_for = nullptr;
  for (const auto& [pair, d] : mapped) {
    if (d == 0) continue;
    if (!read_for || *read_for != pair.first) {
      read_for = &pair.first;
      image_rows.clear();
      rows_of.bind(1, pair.first);
      while (rows_of.step()) image_rows.emplace_back(keys.of(rows_of.text(0)), categories.of(rows_of.text(1)));
      sqlite3_reset(rows_of.s);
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
  Stmt add_to(db,
              "INSERT INTO main.persona_tag_counts (persona_id, tag_key, category, chunks) VALUES (?1, ?2, ?3, ?4) "
              "ON CONFLICT (persona_id, tag_key, category) DO UPDATE SET chunks = chunks + excluded.chunks");
  Stmt gone(db,
            "DELETE FROM main.persona_tag_counts WHERE persona_id = ?1 AND tag_key = ?2 AND category = ?3 AND "
            "chunks + ?4 <= 0");
  Stmt lower(db,
             "UPDATE main.persona_tag_counts SET chunks = chunks + ?4 WHERE persona_id = ?1 AND tag_key = ?2 AND "
             "category = ?3");
  const auto run = [](Stmt& st, const auto& key, std::int64_t d) {
    const auto& [persona, tag_key, category] = key;
    st.bind(1, persona);
    st.bind(2, tag_key);
    st.bind(3, category);
    st.bind(4, d);
    st.run();
    return sqlite3_changes(sqlite3_db_handle(st.s)) > 0;
  };
  for (const auto* w : writes) {
    const auto key = text_of(w->first);
    if (w->second > 0) {
      run(add_to, key, w->second);
    } else if (!run(gone, key, w->second)) {
      run(lower, key, w->second);
    }
  }
}

void fold(sqlite3* db, DeferredTagChanges::Impl& mem) {
  fold_text_index(db);
  Stmt(db, "DELETE FROM main.tag_index_deferral").run();
  // The changes the triggers listed, after the writer's own.
  bool listed = false;
  {
    Stmt rows(db,
              "SELECT delta, tag_key, tag_en, source_image_id, category, created_at, chunk_rowid, image_rowid FROM "
              "main.tag_index_pending");
    while (rows.step()) {
      listed = true;
      mem.chunks.push_back(ChunkValues{sqlite3_column_int64(rows.s, 6), std::string(rows.text(3)),
                                       std::string(rows.text(4)), Stamp::of(rows.s, 5),
                                       sqlite3_column_int64(rows.s, 7)});
      mem.changes.push_back(TagChange{sqlite3_column_int64(rows.s, 0), mem.chunks.size() - 1,
                                      std::string(rows.text(1)), std::string(rows.text(2))});
    }
  }
  if (listed) Stmt(db, "DELETE FROM main.tag_index_pending").run();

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
  TagIds ids(db);
  for (auto& [key, f] : tags) f.tag_id = ids.of(key);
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
  Stmt insert(db,
              "INSERT INTO main.image_tags (image_rowid, tag_id, chunks) VALUES (?1, ?2, ?3) ON CONFLICT "
              "(image_rowid, tag_id) DO NOTHING");
  Stmt gone(db, "DELETE FROM main.image_tags WHERE image_rowid = ?1 AND tag_id = ?2 AND chunks + ?3 <= 0");
  Stmt update(db, "UPDATE main.image_tags SET chunks = chunks + ?3 WHERE image_rowid = ?1 AND tag_id = ?2");
  const auto run = [](Stmt& st, const PairChange& pair, std::int64_t s) {
    st.bind(1, pair.image);
    st.bind(2, pair.tag);
    st.bind(3, s);
    st.run();
    return sqlite3_changes(sqlite3_db_handle(st.s)) > 0;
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
    if (s > 0 ? run(insert, first, s) : run(gone, first, s)) {
      first.fold->dimages += s > 0 ? 1 : -1;
      continue;
    }
    run(update, first, s);
  }
  fold_persona_counts(db, mem.chunks, mem.changes);
  mem.chunks.clear();
  mem.changes.clear();

  // Then tag by tag, in key order: its counts per category, and its row of
  // tag_stats (counts, then extremes). A row removed and put back within the
  // batch counts as both, which at worst has its tag read again once the
  // writer is done.
  // Written as the persona counts are: a loss first tries to take the row away.
  Stmt category(db,
                "INSERT INTO main.category_tag_counts (category, tag_key, chunks) VALUES (?1, ?2, ?3) ON CONFLICT "
                "(category, tag_key) DO UPDATE SET chunks = chunks + excluded.chunks");
  Stmt category_gone(db, "DELETE FROM main.category_tag_counts WHERE category = ?1 AND tag_key = ?2 AND chunks + ?3 <= 0");
  Stmt category_lower(db, "UPDATE main.category_tag_counts SET chunks = chunks + ?3 WHERE category = ?1 AND tag_key = ?2");
  Stmt select(db,
              "SELECT chunks, images, first_at, first_rowid, first_tag_en, first_category, last_at, last_at_rows, "
              "last_rowid, min_tag_en, min_tag_en_rows, EXISTS (SELECT 1 FROM main.tag_stats_stale s WHERE "
              "s.tag_key = ?1) FROM main.tag_stats WHERE tag_key = ?1");
  Stmt write(db,
             "INSERT OR REPLACE INTO main.tag_stats (tag_key, chunks, images, first_at, first_rowid, first_tag_en, "
             "first_category, last_at, last_at_rows, last_rowid, min_tag_en, min_tag_en_rows) VALUES (?1, ?2, ?3, "
             "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  Stmt remove(db, "DELETE FROM main.tag_stats WHERE tag_key = ?1");
  Stmt unmark(db, "DELETE FROM main.tag_stats_stale WHERE tag_key = ?1");
  Stmt mark(db, "INSERT OR IGNORE INTO main.tag_stats_stale (tag_key) VALUES (?1)");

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
      const auto run = [&](Stmt& st) {
        st.bind(1, name);
        st.bind(2, key);
        st.bind(3, d);
        st.run();
        return sqlite3_changes(db) > 0;
      };
      if (d > 0) {
        run(category);
      } else if (!run(category_gone)) {
        run(category_lower);
      }
    }
    TagAgg cur;
    bool stale = false;
    select.bind(1, key);
    const bool present = select.step();
    if (present) {
      cur.chunks = sqlite3_column_int64(select.s, 0);
      cur.images = sqlite3_column_int64(select.s, 1);
      read_extremes(select, 2, cur);
      stale = sqlite3_column_int64(select.s, 11) != 0;
    }
    sqlite3_reset(select.s);
    fold_tag(key, f, present, cur, stale, write, remove, mark, unmark);
  }
}

// Writes a tag's extremes as read again from its rows; a tag left without
// live rows goes.
struct ExtremesWriter {
  Stmt write, remove;
  explicit ExtremesWriter(sqlite3* db)
      : write(db,
              "UPDATE tag_stats SET first_at = ?2, first_rowid = ?3, first_tag_en = ?4, first_category = ?5, "
              "last_at = ?6, last_at_rows = ?7, last_rowid = ?8, min_tag_en = ?9, min_tag_en_rows = ?10 WHERE "
              "tag_key = ?1"),
        remove(db, "DELETE FROM tag_stats WHERE tag_key = ?1") {}

  void operator()(const std::string& key, const TagAgg& t) {
    if (!t.has_first) {
      remove.bind(1, key);
      remove.run();
      return;
    }
    write.bind(1, key);
    t.first_at.bind(write, 2);
    write.bind(3, t.first_rowid);
    write.bind(4, t.first_tag_en);
    write.bind(5, t.first_category);
    t.last_at.bind(write, 6);
    write.bind(7, t.last_at_rows);
    write.bind(8, t.last_rowid);
    write.bind(9, t.min_tag_en);
    write.bind(10, t.min_tag_en_rows);
    write.run();
  }
};

// The listed tags, read again where their kept rows no longer tell. A kept
// row counts exactly; of its extremes, the oldest and the greatest rowid
// still hold when their chunk is live with the tag as kept (rows that went
// cannot make another older or greater, rows that came were taken in), the
// newest time and the smallest spelling while rows are counted at them. A
// tag's own rows are read in one pass when it has few, or when its smallest
// spelling went (only its rows tell the next). The lost ends of the common
// tags are found by walking the live chunks from that end, once for all of
// them: the walk ends when the last is found, after about as many chunks as
// there are chunks per row of the rarest (or, where a tag's rows lie
// together in time rather than spread, once it has passed many times the
// rows still wanted; those tags are then read from their rows). The rows or
// the walk are chosen as the per-row upkeep chooses them, so neither grows
// past the square root of the library's size.
struct StaleReader {
  sqlite3* db;
  std::int64_t rowids;  // the largest chunk rowid, standing in for their number
  ExtremesWriter& write_extremes;
  Stmt kept{db,
            "SELECT chunks, first_at, first_rowid, first_tag_en, first_category, last_at, last_at_rows, last_rowid, "
            "min_tag_en, min_tag_en_rows FROM tag_stats WHERE tag_key = ?1"};
  Stmt held{db,
            "SELECT pc.created_at, pc.category, ct.tag_en FROM prompt_chunks pc CROSS JOIN chunk_tags ct ON "
            "ct.chunk_id = pc.id AND ct.tag_key = ?2 WHERE pc.rowid = ?1 AND pc.is_deleted = 0"};
  Stmt rows{db,
            "SELECT pc.created_at, pc.rowid, ct.tag_en, pc.category FROM chunk_tags ct CROSS JOIN prompt_chunks pc "
            "ON pc.id = ct.chunk_id WHERE ct.tag_key = ?1 AND pc.is_deleted = 0"};
  Stmt at_newest{db,
                 "SELECT COUNT(*) FROM prompt_chunks pc INDEXED BY idx_prompt_chunks_live_created_at CROSS JOIN "
                 "chunk_tags ct ON ct.chunk_id = pc.id AND ct.tag_key = ?1 WHERE pc.is_deleted = 0 AND "
                 "pc.created_at IS ?2"};
  Stmt category{db, "SELECT category FROM prompt_chunks WHERE rowid = ?1"};

  // A common tag waiting for the walks, and which of its ends they must find.
  struct Walked {
    std::string key;
    std::int64_t chunks = 0;
    TagAgg t;
    bool first = false, last = false, rowid = false;
    bool found_first = false, found_last = false, found_rowid = false;
    bool first_done = false;  // the walk went past the time of the oldest found
  };
  std::vector<Walked> walked;

  // Whether the chunk `rowid` is live with the tag; with `first`, also as
  // the kept oldest row has it.
  bool holds(const std::string& key, std::int64_t rowid, const TagAgg* first) {
    held.bind(1, rowid);
    held.bind(2, key);
    bool ok = held.step();
    if (ok && first)
      ok = compare(Stamp::of(held.s, 0), first->first_at) == 0 && held.text(1) == first->first_category &&
           held.text(2) == first->first_tag_en;
    sqlite3_reset(held.s);
    return ok;
  }

  // Writes the tag again from its own rows.
  void from_rows(const std::string& key) {
    TagAgg fresh;
    rows.bind(1, key);
    while (rows.step())
      take(fresh, Stamp::of(rows.s, 0), sqlite3_column_int64(rows.s, 1), rows.text(2), rows.text(3));
    sqlite3_reset(rows.s);
    write_extremes(key, fresh);
  }

  // Reads the tag's kept row and either writes it again (from its rows) or
  // leaves it for the walks.
  void take_tag(const std::string& key) {
    TagAgg t;
    kept.bind(1, key);
    const bool present = kept.step();
    std::int64_t chunks = 0;
    if (present) {
      chunks = sqlite3_column_int64(kept.s, 0);
      read_extremes(kept, 1, t);
    }
    sqlite3_reset(kept.s);
    if (!present) return;  // gone with its last row
    const bool first_ok = holds(key, t.first_rowid, &t);
    const bool last_ok = t.last_at_rows > 0;
    const bool rowid_ok = holds(key, t.last_rowid, nullptr);
    const bool min_ok = t.min_tag_en_rows > 0;
    if (first_ok && last_ok && rowid_ok && min_ok) return;
    if (!min_ok || chunks * chunks * 2 <= rowids) return from_rows(key);
    walked.push_back(Walked{key, chunks, std::move(t), !first_ok, !last_ok, !rowid_ok});
  }

  // One walk over the live tag rows in the order `sql` gives them (created_at,
  // rowid, tag_key, tag_en), handing each row of a tag still wanted to `hit`,
  // which answers whether the tag is done; ends when none is wanted, or once
  // it has passed many times the rows of those still wanted (a row passed
  // costs about a sixteenth of a row read by its tag): where a tag's rows
  // lie together in time rather than spread, they are cheaper read.
  // `each_row`, when given, sees every row's time first and may end the
  // wait of tags.
  using Waiting = std::unordered_map<std::string_view, Walked*>;
  struct NoHook {
    template <class Done>
    void operator()(const Stamp&, const Done&) const {}
  };
  // Answers whether it read every row.
  template <class Wants, class Hit, class Hook = NoHook>
  bool walk(const char* sql, Wants wants, Hit hit, Hook each_row = {}) {
    Waiting waiting;
    std::int64_t wanted_rows = 0;
    for (auto& w : walked) {
      if (!wants(w)) continue;
      waiting.emplace(w.key, &w);
      wanted_rows += w.chunks;
    }
    if (waiting.empty()) return false;
    std::int64_t passed = 0;
    const auto erase = [&](Waiting::iterator it) {
      wanted_rows -= it->second->chunks;
      waiting.erase(it);
    };
    Stmt st(db, sql);
    while (!waiting.empty() && passed++ < wanted_rows * 16) {
      if (!st.step()) return true;
      if constexpr (!std::is_same_v<Hook, NoHook>) {
        each_row(Stamp::of(st.s, 0), [&](std::string_view key) {
          if (auto it = waiting.find(key); it != waiting.end()) erase(it);
        });
        if (waiting.empty()) break;
      }
      auto it = waiting.find(st.text(2));
      if (it == waiting.end()) continue;
      if (hit(*it->second, Stamp::of(st.s, 0), sqlite3_column_int64(st.s, 1), st.text(3))) erase(it);
    }
    return false;
  }

  void walk_and_write() {
    if (walked.empty()) return;
    // The oldest row: the first found, or one of the same time with a
    // smaller rowid (the rows of one time come in id order). A tag is done
    // once the walk is past the time of its first row found.
    std::vector<Walked*> found_at_time;
    std::optional<Stamp> time;
    const bool read_all = walk(
        "SELECT pc.created_at, pc.rowid, ct.tag_key, ct.tag_en FROM prompt_chunks pc INDEXED BY "
         "idx_prompt_chunks_live_created_at CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0 "
         "ORDER BY pc.created_at ASC",
         [](const Walked& w) { return w.first; },
         [&](Walked& w, const Stamp& at, std::int64_t rowid, std::string_view tag_en) {
           if (!w.found_first) {
             found_at_time.push_back(&w);
           } else if (rowid > w.t.first_rowid) {
             return false;
           }
           w.found_first = true;
           w.t.first_at = at;
           w.t.first_rowid = rowid;
           w.t.first_tag_en.assign(tag_en);
           return false;
         },
         [&](const Stamp& at, const auto& done) {
           if (time && compare(at, *time) == 0) return;
           for (Walked* w : found_at_time) {
             w->first_done = true;
             done(w->key);
           }
           found_at_time.clear();
           time = at;
         });
    if (read_all)
      for (Walked* w : found_at_time) w->first_done = true;
    walk("SELECT pc.created_at, pc.rowid, ct.tag_key, ct.tag_en FROM prompt_chunks pc INDEXED BY "
         "idx_prompt_chunks_live_created_at CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0 "
         "ORDER BY pc.created_at DESC",
         [](const Walked& w) { return w.last; },
         [](Walked& w, const Stamp& at, std::int64_t, std::string_view) {
           w.found_last = true;
           w.t.last_at = at;
           return true;
         });
    walk("SELECT pc.created_at, pc.rowid, ct.tag_key, ct.tag_en FROM prompt_chunks pc NOT INDEXED CROSS JOIN "
         "chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0 ORDER BY pc.rowid DESC",
         [](const Walked& w) { return w.rowid; },
         [](Walked& w, const Stamp&, std::int64_t rowid, std::string_view) {
           w.found_rowid = true;
           w.t.last_rowid = rowid;
           return true;
         });
    for (auto& w : walked) {
      // Not found within its walk: from its rows (which also tells a tag
      // left without live rows).
      if ((w.first && !w.first_done) || (w.last && !w.found_last) || (w.rowid && !w.found_rowid)) {
        from_rows(w.key);
        continue;
      }
      if (w.first) {
        category.bind(1, w.t.first_rowid);
        category.step();
        w.t.first_category.assign(category.text(0));
        sqlite3_reset(category.s);
      }
      if (w.last) {
        at_newest.bind(1, w.key);
        w.t.last_at.bind(at_newest, 2);
        at_newest.step();
        w.t.last_at_rows = sqlite3_column_int64(at_newest.s, 0);
        sqlite3_reset(at_newest.s);
      }
      write_extremes(w.key, w.t);
    }
  }
};

// Reads the extremes of every listed tag again from its live rows: tag by
// tag (StaleReader), or, when the listed tags hold a good part of all rows
// (a bundle that rewrote most of a library), in one pass over the live
// chunks, which reads each chunk once instead of once per tag row.
void refresh_stale(sqlite3* db) {
  std::vector<std::string> keys;
  {
    Stmt list(db, "SELECT tag_key FROM tag_stats_stale");
    while (list.step()) keys.emplace_back(list.text(0));
  }
  if (keys.empty()) return;
  // A tag costs the reader about the lesser of its rows and the chunks per
  // row of it.
  Stmt held(db,
            "WITH n (rowids) AS (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks) SELECT (SELECT "
            "COALESCE(SUM(MIN(t.chunks, n.rowids / MAX(t.chunks, 1))), 0) FROM tag_stats_stale s CROSS JOIN tag_stats "
            "t ON t.tag_key = s.tag_key), n.rowids FROM n");
  held.step();
  const std::int64_t rowids = sqlite3_column_int64(held.s, 1);
  const bool one_pass = sqlite3_column_int64(held.s, 0) * 4 > rowids;
  sqlite3_reset(held.s);
  ExtremesWriter write_extremes(db);
  if (one_pass) {
    std::unordered_map<std::string, TagAgg, KeyHash, std::equal_to<>> tags;
    for (auto& key : keys) tags.emplace(std::move(key), TagAgg{});
    Stmt rows(db,
              "SELECT pc.created_at, pc.rowid, ct.tag_en, pc.category, ct.tag_key FROM prompt_chunks pc CROSS JOIN "
              "chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0");
    while (rows.step()) {
      auto it = tags.find(rows.text(4));
      if (it != tags.end())
        take(it->second, Stamp::of(rows.s, 0), sqlite3_column_int64(rows.s, 1), rows.text(2), rows.text(3));
    }
    for (const auto& [key, t] : tags) write_extremes(key, t);
  } else {
    StaleReader reader{db, rowids, write_extremes};
    for (const auto& key : keys) reader.take_tag(key);
    reader.walk_and_write();
  }
  Stmt(db, "DELETE FROM tag_stats_stale").run();
}

template <class F>
Result<void> guarded(DbConnection& conn, const char* what, F&& body) {
  try {
    body(conn.raw());
    return {};
  } catch (const Failure& f) {
    return unexpected(AppError::database(ErrorCause::text(std::string(what) + ": " + f.message)));
  }
}

template <void (*Fill)(sqlite3*)>
void fill_function(sqlite3_context* ctx, int, sqlite3_value**) {
  try {
    Fill(sqlite3_context_db_handle(ctx));
    sqlite3_result_null(ctx);
  } catch (const Failure& f) {
    sqlite3_result_error(ctx, ("filling the tag aggregates: " + f.message).c_str(), -1);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

}  // namespace

Result<void> register_tag_aggregates_fill(DbConnection& conn) {
  // Direct only: it writes, so no view, trigger or schema may call it.
  for (const auto& [name, fn] : {std::pair{"corvana_fill_tag_aggregates", &fill_function<&fill>},
                                  std::pair{"corvana_fill_persona_tag_counts", &fill_function<&fill_persona_counts>}}) {
    const int rc = sqlite3_create_function_v2(conn.raw(), name, 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, fn,
                                              nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return unexpected(sqlite_error(conn.raw(), rc));
  }
  return {};
}

Result<void> defer_tag_index(DbConnection& conn) {
  return conn.exec("INSERT OR IGNORE INTO tag_index_deferral (id) VALUES (1)");
}

DeferredTagChanges::DeferredTagChanges() : impl_(std::make_unique<Impl>()) {}
DeferredTagChanges::~DeferredTagChanges() = default;

Result<bool> DeferredTagChanges::chunk(DbConnection& conn, std::string_view chunk_id) {
  Impl& m = *impl_;
  if (m.db != conn.raw()) {
    sqlite3_finalize(m.read);
    m.read = nullptr;
    m.db = conn.raw();
    const int rc = sqlite3_prepare_v2(m.db,
                                      "SELECT pc.rowid, pc.source_image_id, pc.category, pc.created_at, si.rowid "
                                      "FROM main.prompt_chunks pc LEFT JOIN main.source_images si ON si.id = "
                                      "pc.source_image_id WHERE pc.id = ?1 AND pc.is_deleted = 0",
                                      -1, &m.read, nullptr);
    if (rc != SQLITE_OK) return unexpected(sqlite_error(m.db, rc));
  }
  sqlite3_bind_text(m.read, 1, chunk_id.data(), static_cast<int>(chunk_id.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(m.read);
  if (rc == SQLITE_ROW) {
    const auto* image = reinterpret_cast<const char*>(sqlite3_column_text(m.read, 1));
    const auto* category = reinterpret_cast<const char*>(sqlite3_column_text(m.read, 2));
    m.chunks.push_back(ChunkValues{sqlite3_column_int64(m.read, 0), image ? image : "", category ? category : "",
                                   Stamp::of(m.read, 3), sqlite3_column_int64(m.read, 4)});
  }
  sqlite3_reset(m.read);
  sqlite3_clear_bindings(m.read);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return unexpected(sqlite_error(m.db, rc));
  return rc == SQLITE_ROW;
}

void DeferredTagChanges::add(int delta, std::string_view tag_key, std::string_view tag_en) {
  impl_->changes.push_back(TagChange{delta, impl_->chunks.size() - 1, std::string(tag_key), std::string(tag_en)});
}

Result<void> fold_deferred_tag_index(DbConnection& conn, DeferredTagChanges& changes) {
  return guarded(conn, "keeping the tag aggregates", [&](sqlite3* db) { fold(db, *changes.impl_); });
}

Result<void> refresh_stale_tag_stats(DbConnection& conn) {
  return guarded(conn, "reading the tag extremes again", &refresh_stale);
}

Result<void> refresh_stale_tag_stats_before_reading(DbConnection& conn) {
  if (CORVANA_TRY(conn.query_int64("SELECT EXISTS (SELECT 1 FROM tag_stats_stale)")).value_or(0) == 0) return {};
  // A library found damaged is only read: it answers with what it holds.
  if (CORVANA_TRY(conn.query_int64("PRAGMA query_only")).value_or(0) != 0) return {};
  if (conn.in_transaction()) return refresh_stale_tag_stats(conn);
  return with_transaction(conn, [](DbConnection& tx) { return refresh_stale_tag_stats(tx); });
}

}  // namespace corvana::db
