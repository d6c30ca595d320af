#include "db/tag_aggregates_fill.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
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

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

void fill(sqlite3* db) {
  std::unordered_map<std::string, TagAgg, KeyHash, std::equal_to<>> tags;
  std::vector<std::string> categories;
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> category_index;

  Stmt insert_image_tag(db, "INSERT INTO image_tags (tag_key, source_image_id, chunks) VALUES (?1, ?2, ?3)");
  std::string image;             // the image whose rows are being read
  std::vector<TagAgg*> of_image;  // one entry per tag row of it
  auto flush_image = [&] {
    std::sort(of_image.begin(), of_image.end(), [](const TagAgg* a, const TagAgg* b) { return a->key < b->key; });
    for (std::size_t i = 0; i < of_image.size();) {
      std::size_t j = i;
      while (j < of_image.size() && of_image[j] == of_image[i]) ++j;
      of_image[i]->images += 1;
      insert_image_tag.bind(1, of_image[i]->key);
      insert_image_tag.bind(2, image);
      insert_image_tag.bind(3, static_cast<std::int64_t>(j - i));
      insert_image_tag.run();
      i = j;
    }
    of_image.clear();
  };

  // Image by image (the order of image_tags), each live chunk's tag rows.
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
    t.chunks += 1;
    if (!t.has_first || std::make_tuple(compare(created_at, t.first_at), rowid) < std::make_tuple(0, t.first_rowid)) {
      t.has_first = true;
      t.first_at = created_at;
      t.first_rowid = rowid;
      t.first_tag_en.assign(tag_en);
      t.first_category = categories[category];
    }
    const int against_last = compare(created_at, t.last_at);
    if (created_at.type != SQLITE_NULL && (t.last_at.type == SQLITE_NULL || against_last > 0)) {
      t.last_at = created_at;
      t.last_at_rows = 1;
    } else if (against_last == 0) {
      t.last_at_rows += 1;
    }
    t.last_rowid = std::max(t.last_rowid, rowid);
    if (t.chunks == 1 || tag_en < t.min_tag_en) {
      t.min_tag_en.assign(tag_en);
      t.min_tag_en_rows = 1;
    } else if (tag_en == t.min_tag_en) {
      t.min_tag_en_rows += 1;
    }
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

void fill_function(sqlite3_context* ctx, int, sqlite3_value**) {
  try {
    fill(sqlite3_context_db_handle(ctx));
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
  const int rc = sqlite3_create_function_v2(conn.raw(), "corvana_fill_tag_aggregates", 0,
                                            SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, &fill_function, nullptr,
                                            nullptr, nullptr);
  if (rc != SQLITE_OK) return unexpected(sqlite_error(conn.raw(), rc));
  return {};
}

}  // namespace corvana::db
