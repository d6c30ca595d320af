// The first filling of the tag aggregates (image_tags, tag_stats,
// category_tag_counts, persona_tag_counts) from the live tag rows already in
// a library, for the migrations that add them. What it keeps true: it runs
// only on empty aggregate tables, and once it has run every aggregate row is
// what the row-by-row triggers would have made of the live rows (counts,
// oldest and newest rows, smallest spelling), and no other row is there.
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

namespace tag_rows {

namespace {

// Whether image_tags is keyed by image rowid and tag id; before that step of
// the schema it was keyed by their texts, and the first filling ran then.
Result<bool> image_tags_by_id(sqlite3* db) {
  auto st = CORVANA_TRY(prepare(db, "SELECT 1 FROM pragma_table_info('image_tags') WHERE name = 'image_rowid'"));
  return st.step();
}

}  // namespace

Result<void> fill(sqlite3* db) {
  std::unordered_map<std::string, TagAgg, KeyHash, std::equal_to<>> tags;
  std::vector<std::string> categories;
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> category_index;

  const bool by_id = CORVANA_TRY(image_tags_by_id(db));
  auto insert_image_tag = CORVANA_TRY(prepare(
      db, by_id ? "INSERT INTO image_tags (image_rowid, tag_id, chunks) SELECT si.rowid, ?2, ?3 "
                  "FROM source_images si WHERE si.id = ?1"
                : "INSERT INTO image_tags (source_image_id, tag_key, chunks) VALUES (?1, ?2, ?3)"));
  std::optional<TagIds> ids;
  if (by_id) ids.emplace(CORVANA_TRY(TagIds::open(db)));
  std::string image;             // the image whose rows are being read
  std::vector<TagAgg*> of_image;  // one entry per tag row of it
  auto flush_image = [&]() -> Result<void> {
    std::sort(of_image.begin(), of_image.end(), [](const TagAgg* a, const TagAgg* b) { return a->key < b->key; });
    for (std::size_t i = 0; i < of_image.size();) {
      std::size_t j = i;
      while (j < of_image.size() && of_image[j] == of_image[i]) ++j;
      TagAgg& t = *of_image[i];
      t.images += 1;
      insert_image_tag.bind(1, image);
      if (by_id) {
        if (t.id == 0) t.id = CORVANA_TRY(ids->of(t.key));
        insert_image_tag.bind(2, t.id);
      } else {
        insert_image_tag.bind(2, t.key);
      }
      insert_image_tag.bind(3, static_cast<std::int64_t>(j - i));
      CORVANA_TRY_VOID(run(insert_image_tag));
      i = j;
    }
    of_image.clear();
    return {};
  };

  // Image by image, each live chunk's tag rows.
  auto rows = CORVANA_TRY(
      prepare(db,
              "SELECT pc.source_image_id, pc.rowid, pc.category, pc.created_at, ct.tag_key, ct.tag_en FROM "
              "prompt_chunks pc INDEXED BY idx_prompt_chunks_source_image_id CROSS JOIN chunk_tags ct ON ct.chunk_id "
              "= pc.id WHERE pc.is_deleted = 0 ORDER BY pc.source_image_id"));
  std::int64_t chunk_rowid = 0;
  bool in_chunk = false;
  Stamp created_at;
  std::size_t category = 0;
  while (CORVANA_TRY(rows.step())) {
    const auto image_id = text(rows, 0);
    if (!in_chunk) {
      image.assign(image_id);
    } else if (image_id != image) {
      CORVANA_TRY_VOID(flush_image());
      image.assign(image_id);
    }
    const std::int64_t rowid = integer(rows, 1);
    if (!in_chunk || rowid != chunk_rowid) {
      // A new chunk: its category and time hold for all its rows.
      in_chunk = true;
      chunk_rowid = rowid;
      created_at = Stamp::of(rows, 3);
      const auto name = text(rows, 2);
      auto it = category_index.find(name);
      if (it == category_index.end()) {
        it = category_index.emplace(std::string(name), categories.size()).first;
        categories.emplace_back(name);
      }
      category = it->second;
    }
    const auto key = text(rows, 4);
    const auto tag_en = text(rows, 5);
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
  if (in_chunk) CORVANA_TRY_VOID(flush_image());

  std::vector<const TagAgg*> sorted;
  sorted.reserve(tags.size());
  for (const auto& [key, t] : tags) sorted.push_back(&t);
  std::sort(sorted.begin(), sorted.end(), [](const TagAgg* a, const TagAgg* b) { return a->key < b->key; });

  auto insert_stats = CORVANA_TRY(
      prepare(db,
              "INSERT INTO tag_stats (tag_key, chunks, images, first_at, first_rowid, first_tag_en, "
              "first_category, last_at, last_at_rows, last_rowid, min_tag_en, min_tag_en_rows) VALUES (?1, ?2, "
              "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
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
    CORVANA_TRY_VOID(run(insert_stats));
    for (const auto& [index, n] : t->by_category) category_rows.emplace_back(categories[index], t->key, n);
  }
  std::sort(category_rows.begin(), category_rows.end());
  auto insert_category =
      CORVANA_TRY(prepare(db, "INSERT INTO category_tag_counts (category, tag_key, chunks) VALUES (?1, ?2, ?3)"));
  for (const auto& [name, key, n] : category_rows) {
    insert_category.bind(1, name);
    insert_category.bind(2, key);
    insert_category.bind(3, n);
    CORVANA_TRY_VOID(run(insert_category));
  }
  return {};
}

// Fills persona_tag_counts: each persona's live mappings in persona order
// (the order of the table), the tag rows of each mapped image's live chunks
// summed per tag key and category in memory, then written in key order.
Result<void> fill_persona_counts(sqlite3* db) {
  auto rows = CORVANA_TRY(
      prepare(db,
              "SELECT m.persona_id, ct.tag_key, pc.category FROM persona_source_image_mappings m INDEXED BY "
              "idx_persona_source_image_mappings_live CROSS JOIN prompt_chunks pc INDEXED BY "
              "idx_prompt_chunks_source_image_id ON pc.source_image_id = m.source_image_id CROSS JOIN chunk_tags ct ON "
              "ct.chunk_id = pc.id WHERE m.is_deleted = 0 AND pc.is_deleted = 0 ORDER BY m.persona_id"));
  auto insert = CORVANA_TRY(prepare(
      db, "INSERT INTO persona_tag_counts (persona_id, tag_key, category, chunks) VALUES (?1, ?2, ?3, ?4)"));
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
  auto flush = [&]() -> Result<void> {
    std::vector<const std::pair<const std::pair<std::string, std::string>, std::int64_t>*> order;
    order.reserve(sums.size());
    for (const auto& e : sums) order.push_back(&e);
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* e : order) {
      insert.bind(1, persona);
      insert.bind(2, e->first.first);
      insert.bind(3, e->first.second);
      insert.bind(4, e->second);
      CORVANA_TRY_VOID(run(insert));
    }
    sums.clear();
    return {};
  };
  while (CORVANA_TRY(rows.step())) {
    const auto id = text(rows, 0);
    if (!any || id != persona) {
      if (any) CORVANA_TRY_VOID(flush());
      any = true;
      persona.assign(id);
    }
    key.first.assign(text(rows, 1));
    key.second.assign(text(rows, 2));
    ++sums[key];
  }
  if (any) CORVANA_TRY_VOID(flush());
  return {};
}

}  // namespace tag_rows

namespace {

using namespace tag_rows;

template <Result<void> (*Fill)(sqlite3*)>
void fill_function(sqlite3_context* ctx, int, sqlite3_value**) {
  // SQLite calls this from C: a failed allocation must not unwind into it.
  try {
    const Result<void> done = Fill(sqlite3_context_db_handle(ctx));
    if (done) {
      sqlite3_result_null(ctx);
      return;
    }
    sqlite3_result_error(ctx, ("filling the tag aggregates: " + done.error().message()).c_str(), -1);
    // The statement that called it fails with SQLite's own code: damage stays damage, busy stays busy.
    if (done.error().source() && done.error().source()->code != 0)
      sqlite3_result_error_code(ctx, done.error().source()->code);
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

}  // namespace corvana::db
