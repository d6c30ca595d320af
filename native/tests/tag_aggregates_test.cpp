// The tag aggregates the search and the tag views read (image_tags,
// tag_stats, category_tag_counts) against the same figures computed from the
// base tables, after every kind of write and after an upgrade; and the
// answers built on them against plain queries over the base tables.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "command_test_support.hpp"
#include "db/damage.hpp"
#include "db/migrations.hpp"
#include "db/tag_aggregates_fill.hpp"
#include "db/transaction.hpp"
#include "db_test_support.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/persona_source_image_mapping_repository.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "repositories/source_image_repository.hpp"
#include "repositories/tag_translation_repository.hpp"
#include "repositories/vault_search.hpp"
#include "sync/sync_bundle.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::exec_ok;
using corvana::testing::rows;
using corvana::testing::TempDir;
using Json = nlohmann::json;
using Rows = std::vector<std::string>;

namespace {

constexpr const char* kLive = " FROM prompt_chunks pc JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0";

// A column of the oldest live chunk carrying the tag of the row `ct`.
std::string first_of(const std::string& column) {
  return "(SELECT " + column +
         " FROM chunk_tags ct2 JOIN prompt_chunks pc2 ON pc2.id = ct2.chunk_id WHERE ct2.tag_key = ct.tag_key AND "
         "pc2.is_deleted = 0 ORDER BY pc2.created_at ASC, pc2.rowid ASC LIMIT 1)";
}

// Each aggregate as kept, and as the base tables give it.
void expect_aggregates_exact(db::DbConnection& c) {
  EXPECT_EQ(rows(c, "SELECT t.tag_key, si.id, it.chunks FROM image_tags it JOIN tag_ids t ON t.id = it.tag_id JOIN source_images si ON si.rowid = it.image_rowid ORDER BY 1, 2"),
            rows(c, std::string("SELECT ct.tag_key, pc.source_image_id, COUNT(*)") + kLive +
                        " GROUP BY 1, 2 ORDER BY 1, 2"));
  EXPECT_EQ(rows(c, "SELECT category, tag_key, chunks FROM category_tag_counts ORDER BY 1, 2"),
            rows(c, std::string("SELECT pc.category, ct.tag_key, COUNT(*)") + kLive + " GROUP BY 1, 2 ORDER BY 1, 2"));
  EXPECT_EQ(rows(c,
                 "SELECT tag_key, chunks, images, first_at, first_rowid, first_tag_en, first_category, last_at, "
                 "last_rowid, min_tag_en FROM tag_stats ORDER BY 1"),
            rows(c, "SELECT ct.tag_key, COUNT(*), COUNT(DISTINCT pc.source_image_id), " + first_of("pc2.created_at") +
                        ", " + first_of("pc2.rowid") + ", " + first_of("ct2.tag_en") + ", " +
                        first_of("pc2.category") + ", MAX(pc.created_at), MAX(pc.rowid), MIN(ct.tag_en)" + kLive +
                        " GROUP BY 1 ORDER BY 1"));
  EXPECT_EQ(rows(c, "SELECT persona_id, tag_key, category, chunks FROM persona_tag_counts ORDER BY 1, 2, 3"),
            rows(c, "SELECT m.persona_id, ct.tag_key, pc.category, COUNT(*) FROM persona_source_image_mappings m "
                    "JOIN prompt_chunks pc ON pc.source_image_id = m.source_image_id JOIN chunk_tags ct ON "
                    "ct.chunk_id = pc.id WHERE m.is_deleted = 0 AND pc.is_deleted = 0 GROUP BY 1, 2, 3 "
                    "ORDER BY 1, 2, 3"));
  EXPECT_EQ(rows(c,
                 "SELECT tag_key FROM tag_stats s WHERE last_at_rows <> (SELECT COUNT(*) FROM chunk_tags ct JOIN "
                 "prompt_chunks pc ON pc.id = ct.chunk_id WHERE ct.tag_key = s.tag_key AND pc.is_deleted = 0 AND "
                 "pc.created_at IS s.last_at) OR min_tag_en_rows <> (SELECT COUNT(*) FROM chunk_tags ct JOIN "
                 "prompt_chunks pc ON pc.id = ct.chunk_id WHERE ct.tag_key = s.tag_key AND pc.is_deleted = 0 AND "
                 "ct.tag_en = s.min_tag_en)"),
            Rows{});
}

// splitmix64, so every run draws the same library.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

const std::vector<std::string> kVocabulary = {"red",   "Red",  "RED",  "blue sky", "Blue Sky", "smile", "cat",
                                              "dog",   "sun",  "moon", "tree",     "wet look", "rare one", "x"};
const std::vector<std::string> kCategories = {"SUBJECT", "STYLE", "COLOR"};

std::string text_of(Rng& rng, std::size_t most) {
  std::string t;
  for (std::size_t i = 0, n = rng.below(most + 1); i < n; ++i) {
    if (i) t += ", ";
    // Common words far more often than rare ones, so some tags are on most images.
    const std::size_t r = rng.below(4) == 0 ? rng.below(kVocabulary.size()) : rng.below(6);
    t += kVocabulary[r];
  }
  return t;
}

std::string stamp(Rng& rng) {
  return "2024-0" + std::to_string(1 + rng.below(3)) + "-1" + std::to_string(rng.below(3)) + " 10:00:00";
}

// Stamps newer than every row the repositories write now, and not ahead of
// the clock by more than a day.
struct Clock {
  std::time_t t = std::time(nullptr) + 3600;
  std::string next() {
    std::tm utc{};
    const std::time_t at = t++;
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
  }
};

// A library built and changed through the repositories the way the
// application and sync change it.
struct Library {
  CommandHarness h;
  db::DbConnection c = h.conn();
  Rng rng{7};
  std::vector<std::string> images, chunks, personas;
  // Also writes no repository makes (restores that keep a tombstone's tag
  // rows, hard deletes, respelled tag rows), which leave tag rows that no
  // longer follow the chunk text.
  bool raw_writes = true;

  void add_image() {
    models::SourceImage img;
    img.id = "img-" + std::to_string(images.size());
    img.image_local_path = "images/" + img.id + "/" + img.id + ".jpg";
    img.original_name = "shot " + std::to_string(images.size()) + ".png";
    img.created_at = stamp(rng);
    img.local_updated_at = img.created_at;
    if (rng.below(3)) img.subject_type = rng.below(2) ? "PHOTO_PERSON" : "LANDSCAPE";
    ASSERT_TRUE(SourceImageRepository::upsert_from_sync(c, img));
    images.push_back(img.id);
    if (!personas.empty() && rng.below(3)) {
      const std::string persona = personas[rng.below(personas.size())];
      // Only a deleted persona refuses it.
      if (!PersonaSourceImageMappingRepository::create(c, persona, img.id))
        EXPECT_EQ(corvana::testing::one(c, "SELECT is_deleted FROM personas WHERE id = '" + persona + "'"), "1");
    }
  }

  models::PromptChunk synced(const std::string& id) {
    models::PromptChunk row;
    row.id = id;
    row.source_image_id = images[rng.below(images.size())];
    row.category = kCategories[rng.below(kCategories.size())];
    row.text_en = text_of(rng, 5);
    row.confidence = 1;
    row.created_at = stamp(rng);
    row.local_updated_at = "2030-01-0" + std::to_string(1 + rng.below(9)) + " 00:00:00";
    return row;
  }

  // One write of the kinds the application and sync make.
  void step() {
    auto r = rng.below(100);
    if (!raw_writes && r >= 82 && r < 94) r = 20;
    const std::string some_chunk = chunks.empty() ? "none" : chunks[rng.below(chunks.size())];
    const std::string some_image = images[rng.below(images.size())];
    if (r < 5) {
      add_image();
    } else if (r < 35 || chunks.empty()) {
      models::NewPromptChunk in{kCategories[rng.below(kCategories.size())], text_of(rng, 5), 1};
      auto made = PromptChunkRepository::create(c, some_image, in);
      if (made) chunks.push_back(made->id);  // a deleted image takes no new chunk
    } else if (r < 50) {
      models::PromptChunk row = synced(r < 40 ? "sync-" + std::to_string(chunks.size()) : some_chunk);
      row.is_deleted = rng.below(4) == 0;  // tombstones, and restores of them
      ASSERT_TRUE(PromptChunkRepository::upsert_from_sync(c, row));
      if (row.id.rfind("sync-", 0) == 0 && std::find(chunks.begin(), chunks.end(), row.id) == chunks.end())
        chunks.push_back(row.id);
    } else if (r < 62) {
      // Also on tombstones, whose tag rows change all the same.
      auto updated = PromptChunkRepository::update(c, some_chunk, text_of(rng, 5));
      if (!updated) {
        EXPECT_EQ(updated.error().kind(), AppError::Kind::NotFound) << updated.error().display();
      }
    } else if (r < 72) {
      ASSERT_TRUE(PromptChunkRepository::soft_delete(c, some_chunk));
    } else if (r < 77) {
      ASSERT_TRUE(PromptChunkRepository::soft_delete_by_source_image(c, some_image));
    } else if (r < 82) {
      ASSERT_TRUE(SourceImageRepository::soft_delete(c, some_image));
    } else if (r < 86) {
      // A restore that keeps the tag rows a tombstone was given.
      exec_ok(c, "UPDATE prompt_chunks SET is_deleted = 0 WHERE id = '" + some_chunk + "'");
    } else if (r < 90) {
      exec_ok(c, "DELETE FROM prompt_chunks WHERE id = '" + some_chunk + "'");
      chunks.erase(std::find(chunks.begin(), chunks.end(), some_chunk));
    } else if (r < 94) {
      exec_ok(c, "UPDATE chunk_tags SET tag_en = upper(tag_en) WHERE chunk_id = '" + some_chunk + "'");
    } else {
      // A write that is rolled back leaves nothing behind.
      auto undone = db::with_transaction(c, [&](db::DbConnection& tx) -> Result<void> {
        CORVANA_TRY_VOID(PromptChunkRepository::soft_delete_by_source_image(tx, some_image));
        return unexpected(AppError::invalid_input("undo"));
      });
      EXPECT_FALSE(undone);
    }
  }

  // Sync stamps, each newer than every one before it.
  Clock clock;
  int synced_rows = 0;
  std::string newer_stamp() {
    ++synced_rows;
    return clock.next();
  }

  // A link of a persona and an image as a sync row gives it: a new one, or a
  // row there already tombstoned, restored or moved to another persona or
  // image (to a pair that is not linked yet, as the pairs are unique).
  models::PersonaSourceImageMapping synced_link() {
    models::PersonaSourceImageMapping m;
    m.persona_id = personas[rng.below(personas.size())];
    m.source_image_id = images[rng.below(images.size())];
    m.local_updated_at = newer_stamp();
    m.is_deleted = rng.below(3) == 0;
    const Rows pair = rows(c, "SELECT id FROM persona_source_image_mappings WHERE persona_id = '" + m.persona_id +
                                  "' AND source_image_id = '" + m.source_image_id + "'");
    const Rows all = rows(c, "SELECT id FROM persona_source_image_mappings ORDER BY id");
    if (!pair.empty()) {
      m.id = pair.front();
    } else if (!all.empty() && rng.below(2)) {
      m.id = all[rng.below(all.size())];  // moved
    } else {
      m.id = "link-" + std::to_string(synced_rows);
    }
    return m;
  }

  // One change of which images a persona has: linked, unlinked, linked
  // again, moved; all of an image's links tombstoned; a link removed for
  // good; the persona deleted or restored.
  void link_step() {
    const std::string persona = personas[rng.below(personas.size())];
    const std::string image = images[rng.below(images.size())];
    const auto r = rng.below(8);
    if (r < 2) {
      // A deleted persona takes no new image.
      (void)PersonaSourceImageMappingRepository::create(c, persona, image);
    } else if (r < 3) {
      // Unlinking a pair that is not linked is refused, and changes nothing.
      (void)PersonaSourceImageMappingRepository::soft_delete_pair(c, persona, image);
    } else if (r < 4) {
      ASSERT_TRUE(PersonaSourceImageMappingRepository::soft_delete_by_source_image(c, image));
    } else if (r < 6) {
      ASSERT_TRUE(PersonaSourceImageMappingRepository::merge_from_sync(c, synced_link()));
    } else if (r < 7) {
      exec_ok(c, "DELETE FROM persona_source_image_mappings WHERE rowid = (SELECT rowid FROM "
                 "persona_source_image_mappings WHERE source_image_id = '" + image + "' LIMIT 1)");
    } else if (rng.below(2)) {
      ASSERT_TRUE(PersonaRepository::soft_delete(c, persona));
    } else {
      exec_ok(c, "UPDATE personas SET is_deleted = 0, local_updated_at = '" + newer_stamp() + "' WHERE id = '" +
                     persona + "'");
    }
  }

  void seed(int images_wanted, int writes) {
    for (const char* name : {"Ada", "Bea", "Cy"}) {
      auto p = PersonaRepository::create(c, name, std::nullopt, std::nullopt, std::nullopt);
      ASSERT_TRUE(p);
      personas.push_back(p->id);
    }
    while (static_cast<int>(images.size()) < images_wanted) add_image();
    for (int i = 0; i < writes; ++i) step();
  }
};

}  // namespace

TEST(TagAggregates, FollowEveryKindOfWrite) {
  Library lib;
  lib.seed(12, 0);
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 25; ++i) lib.step();
    SCOPED_TRACE("round " + std::to_string(round));
    expect_aggregates_exact(lib.c);
    if (::testing::Test::HasFailure()) break;
  }
}

// The first filling of an upgrade, from a library with every kind of row the
// writes leave (tombstones, respelled and orphaned tag rows, ties in time, a
// time missing or stored as a number), gives what the triggers kept.
TEST(TagAggregates, UpgradeFillingMatchesWhatTheTriggersKeep) {
  Library lib;
  lib.seed(30, 400);
  exec_ok(lib.c, "UPDATE prompt_chunks SET created_at = NULL WHERE rowid % 17 = 3;"
                 "UPDATE prompt_chunks SET created_at = 20240105 WHERE rowid % 23 = 4;");
  expect_aggregates_exact(lib.c);
  const std::string image_tags = "SELECT t.tag_key, si.id, it.chunks FROM image_tags it JOIN tag_ids t ON t.id = it.tag_id JOIN source_images si ON si.rowid = it.image_rowid ORDER BY 1, 2";
  const std::string stats = "SELECT * FROM tag_stats ORDER BY tag_key";
  const std::string categories = "SELECT * FROM category_tag_counts ORDER BY 1, 2";
  const Rows kept_images = rows(lib.c, image_tags), kept_stats = rows(lib.c, stats),
             kept_categories = rows(lib.c, categories);
  ASSERT_FALSE(kept_stats.empty());
  exec_ok(lib.c, "DELETE FROM image_tags; DELETE FROM tag_stats; DELETE FROM category_tag_counts;");
  ASSERT_TRUE(db::register_tag_aggregates_fill(lib.c));
  exec_ok(lib.c, "SELECT corvana_fill_tag_aggregates()");
  EXPECT_EQ(rows(lib.c, image_tags), kept_images);
  EXPECT_EQ(rows(lib.c, stats), kept_stats);
  EXPECT_EQ(rows(lib.c, categories), kept_categories);
  expect_aggregates_exact(lib.c);
}

// A tag on many chunks finds its new extremes by walking the chunks in
// order; the walk must agree with reading the tag's own rows.
TEST(TagAggregates, CommonTagsFindTheirNextExtremes) {
  Library lib;
  lib.seed(40, 0);
  for (int i = 0; i < 600; ++i) {
    models::NewPromptChunk in{kCategories[static_cast<std::size_t>(i) % 3], "red, smile, tree", 1};
    auto made = PromptChunkRepository::create(lib.c, lib.images[static_cast<std::size_t>(i) % 40], in);
    ASSERT_TRUE(made);
    lib.chunks.push_back(made->id);
    exec_ok(lib.c, "UPDATE prompt_chunks SET created_at = '2024-0" + std::to_string(1 + i % 9) + "-01 00:00:00' "
                   "WHERE id = '" + made->id + "'");
  }
  // Common enough to be found by the walk.
  ASSERT_EQ(corvana::testing::one(lib.c, "SELECT chunks * chunks * 2 > (SELECT MAX(rowid) FROM prompt_chunks) FROM "
                                         "tag_stats WHERE tag_key = 'red'"),
            "1");
  // Remove the oldest and the newest holders again and again.
  for (int i = 0; i < 30; ++i) {
    for (const char* order : {"ASC", "DESC"}) {
      const auto id = corvana::testing::one(
          lib.c, std::string("SELECT pc.id FROM prompt_chunks pc JOIN chunk_tags ct ON ct.chunk_id = pc.id AND "
                             "ct.tag_key = 'red' WHERE pc.is_deleted = 0 ORDER BY pc.created_at ") +
                     order + ", pc.rowid " + order + " LIMIT 1");
      ASSERT_TRUE(PromptChunkRepository::soft_delete(lib.c, id));
    }
  }
  expect_aggregates_exact(lib.c);
}

// A bundle keeps the aggregates once per batch instead of once per tag row;
// after it (and the user's own writes between bundles) they are as exact as
// the per-row upkeep keeps them, at batch sizes from one row to all of them.
TEST(TagAggregates, BundlesKeepThemOncePerBatch) {
  Library lib;
  lib.seed(25, 300);
  exec_ok(lib.c, "UPDATE prompt_chunks SET created_at = NULL WHERE rowid % 19 = 3;");
  // Stamps newer than every row written so far and not ahead of the clock
  // by more than a day.
  std::time_t clock = std::time(nullptr) + 3600;
  auto next_stamp = [&] {
    std::tm utc{};
    const std::time_t t = clock++;
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return std::string(text);
  };
  // An apply never changes the schema: every other connection would read it
  // again, and a statement one of them prepares meanwhile through the
  // full-text table can fail with "no such table".
  const std::string schema = corvana::testing::one(lib.c, "PRAGMA schema_version");
  std::size_t round = 0;
  for (const std::size_t batch : {1, 3, 17, 100000}) {
    for (int again = 0; again < 3; ++again, ++round) {
      models::SyncBundleRows b;
      for (int i = 0; i < 60; ++i) {
        const bool fresh = lib.chunks.empty() || lib.rng.below(3) == 0;
        models::PromptChunk row =
            lib.synced(fresh ? "bundle-" + std::to_string(round) + "-" + std::to_string(i)
                             : lib.chunks[lib.rng.below(lib.chunks.size())]);
        row.local_updated_at = next_stamp();
        row.is_deleted = lib.rng.below(5) == 0;
        if (fresh) lib.chunks.push_back(row.id);
        // Now and then the same chunk twice in one bundle.
        if (!b.prompt_chunks.empty() && lib.rng.below(10) == 0) {
          models::PromptChunk twice = b.prompt_chunks.back();
          twice.text_en = text_of(lib.rng, 5);
          twice.local_updated_at = next_stamp();
          b.prompt_chunks.push_back(twice);
        }
        b.prompt_chunks.push_back(row);
      }
      // Every other bundle holds a chunk of an image this library lacks: its
      // rows then go in one at a time, and the rest must still be counted.
      if (round % 2 == 1) {
        models::PromptChunk orphan = lib.synced("orphan-" + std::to_string(round));
        orphan.source_image_id = "no-such-image";
        orphan.local_updated_at = next_stamp();
        b.prompt_chunks.insert(b.prompt_chunks.begin() + 30, orphan);
      }
      SCOPED_TRACE("batch " + std::to_string(batch) + ", round " + std::to_string(round));
      // The full-text rows the bundle rewrites get a new version, and their
      // images are listed as changed.
      const auto text_before = corvana::testing::full_text_state(lib.c);
      const std::string version = corvana::testing::one(lib.c, "SELECT version FROM text_index_version");
      auto applied = sync_bundle::apply_bundle(lib.c, b, [](const std::string&) {}, batch);
      ASSERT_TRUE(applied) << applied.error().display();
      EXPECT_GT(*applied, 0u);
      ASSERT_NE(corvana::testing::full_text_state(lib.c).rows, text_before.rows);
      corvana::testing::expect_full_text_changes_listed(lib.c, text_before, version);
      EXPECT_EQ(corvana::testing::one(lib.c, "PRAGMA schema_version"), schema);
      expect_aggregates_exact(lib.c);
      EXPECT_EQ(corvana::testing::one(lib.c, "SELECT (SELECT count(*) FROM tag_index_pending) + (SELECT count(*) "
                                             "FROM tag_index_deferral) + (SELECT count(*) FROM tag_stats_stale) + (SELECT count(*) FROM "
                                             "text_index_pending) + (SELECT count(*) FROM persona_mapping_pending)"),
                "0");
      // The user's own writes in between still go through the per-row upkeep.
      lib.raw_writes = false;
      for (int i = 0; i < 20; ++i) lib.step();
      expect_aggregates_exact(lib.c);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

namespace {

// The search's filter as plain SQL over the base tables.
std::vector<std::string> reference_ids(db::DbConnection& c, const Json& in) {
  std::string where = "si.is_deleted = 0";
  std::vector<std::string> values;
  if (!in["personaId"].is_null()) {
    where += " AND EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE psim.source_image_id = si.id AND "
             "psim.persona_id = ? AND psim.is_deleted = 0)";
    values.push_back(in["personaId"]);
  } else if (in["unmappedOnly"]) {
    where += " AND NOT EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE psim.source_image_id = si.id "
             "AND psim.is_deleted = 0)";
  }
  std::set<std::string> keys;
  for (const auto& t : in["tags"]) keys.insert(t.get<std::string>());
  if (!keys.empty()) {
    std::string marks;
    for (const auto& k : keys) {
      marks += marks.empty() ? "?" : ", ?";
      values.push_back(k);
    }
    where += " AND si.id IN (SELECT pc.source_image_id FROM prompt_chunks pc INNER JOIN chunk_tags ct ON ct.chunk_id "
             "= pc.id WHERE pc.is_deleted = 0 AND ct.tag_key IN (" +
             marks + ") GROUP BY pc.source_image_id HAVING COUNT(DISTINCT ct.tag_key) " +
             (in["matchMode"] == "OR" ? std::string(">= 1") : "= " + std::to_string(keys.size())) + ")";
  }
  if (in.contains("query")) {
    const std::string text = in["query"];
    where += " AND (si.id IN (SELECT pc.source_image_id FROM prompt_chunks pc INNER JOIN prompt_chunks_fts fts ON "
             "fts.chunk_id = pc.id WHERE pc.is_deleted = 0 AND prompt_chunks_fts MATCH ?) OR si.original_name LIKE ? "
             "ESCAPE '\\')";
    values.push_back(VaultSearch::fts_phrase(text));
    values.push_back(VaultSearch::like_contains_pattern(text));
  }
  if (!in["subjectTypes"].empty()) {
    std::string parts;
    for (const auto& s : in["subjectTypes"]) {
      if (!parts.empty()) parts += " OR ";
      if (s == "UNCLASSIFIED") {
        parts += "si.subject_type IS NULL";
      } else {
        parts += "si.subject_type = ?";
        values.push_back(s);
      }
    }
    where += " AND (" + parts + ")";
  }
  auto st = c.prepare("SELECT si.id FROM source_images si WHERE " + where + " ORDER BY si.created_at DESC, si.id DESC");
  EXPECT_TRUE(st);
  int i = 0;
  for (const auto& v : values) st->bind(++i, v);
  std::vector<std::string> ids;
  while (*st->step()) ids.push_back(*st->get_text(0));
  return ids;
}

// Every filter kind of the vault search, page by page, against the plain
// query over the base tables; each walk length the search may choose.
void expect_search_exact(Library& lib, std::span<const std::uint64_t> walks) {
  auto in = [&](Json extra) {
    Json j = {{"personaId", nullptr}, {"unmappedOnly", false}, {"tags", Json::array()}, {"matchMode", "AND"},
              {"subjectTypes", Json::array()}, {"limit", 7}};
    for (auto& [k, v] : extra.items()) j[k] = v;
    return j;
  };
  const std::vector<Json> cases = {
      in({}),
      in({{"tags", {"red"}}}),
      in({{"tags", {"red", "smile", "blue sky"}}}),
      in({{"tags", {"rare one", "red"}}}),
      in({{"tags", {"red", "smile", "blue sky"}}, {"matchMode", "OR"}}),
      in({{"tags", {"rare one", "x"}}, {"matchMode", "OR"}}),
      in({{"tags", {"no such tag"}}}),
      in({{"tags", {"red", "no such tag"}}, {"matchMode", "OR"}}),
      in({{"query", "blue sky"}}),
      in({{"query", "shot 1"}}),
      in({{"query", "wet"}, {"tags", {"red"}}}),
      in({{"personaId", lib.personas[0]}}),
      in({{"personaId", lib.personas[1]}, {"tags", {"smile", "cat"}}, {"matchMode", "OR"}}),
      in({{"unmappedOnly", true}, {"tags", {"red"}}}),
      in({{"subjectTypes", {"UNCLASSIFIED", "LANDSCAPE"}}, {"tags", {"moon"}}}),
      in({{"query", "red"}, {"tags", {"smile", "rare one"}}, {"matchMode", "OR"}}),
      in({{"personaId", lib.personas[0]}, {"query", "red"}}),
      in({{"unmappedOnly", true}, {"query", "shot"}}),
      in({{"unmappedOnly", true}, {"query", "red"}}),
      in({{"subjectTypes", {"UNCLASSIFIED", "PHOTO_PERSON"}}, {"query", "blue sky"}}),
      in({{"personaId", lib.personas[1]}, {"tags", {"red"}}, {"query", "wet look"}}),
      in({{"subjectTypes", {"LANDSCAPE"}}, {"query", "shot 2"}, {"tags", {"smile", "cat"}}, {"matchMode", "OR"}}),
  };
  for (std::uint64_t longest_walk : walks) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.dump() + " walk " + std::to_string(longest_walk));
      const auto want = reference_ids(lib.c, c);
      auto input = json::from_value<models::VaultSearchInput>(c);
      ASSERT_TRUE(input);
      std::vector<std::string> got;
      for (int guard = 0; guard < 100; ++guard) {
        auto page = VaultSearch::search_paginated(lib.c, *input, longest_walk);
        ASSERT_TRUE(page) << page.error().display();
        EXPECT_EQ(page->total_count, want.size());
        for (const auto& item : page->items) got.push_back(item.id);
        if (!page->next_cursor) break;
        input->cursor = page->next_cursor;
      }
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace

TEST(TagAggregates, SearchAnswersMatchTheBaseTablesForEveryFilterKind) {
  Library lib;
  lib.seed(90, 500);
  expect_aggregates_exact(lib.c);
  const std::uint64_t walks[] = {0, VaultSearch::kLongestWalk, 1000000};
  expect_search_exact(lib, walks);
}

namespace {

// The tag views the repositories offer (the catalogue, a persona's, the
// companions of a tag, the filter panel's counts) against the base tables.
// The panel's counts are compared with the chunk texts, so the library must
// be written without raw writes.
void expect_tag_views_exact(Library& lib) {

  // The catalogue: the plain grouped statement with first-seen subqueries.
  auto catalogue_rows = [&](const std::optional<std::string>& persona) {
    Rows out;
    const auto entries = PromptChunkRepository::get_tag_catalog(lib.c, persona);
    EXPECT_TRUE(entries);
    for (const auto& e : *entries)
      out.push_back(e.tag_key + "|" + e.tag_en + "|" + e.category + "|" + std::to_string(e.count));
    return out;
  };
  auto scope_of = [](const std::string& persona) {
    return " AND EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE psim.source_image_id = "
           "pc.source_image_id AND psim.persona_id = '" + persona + "' AND psim.is_deleted = 0)";
  };
  const std::string scope = scope_of(lib.personas[0]);
  const std::string catalogue = "SELECT ct.tag_key, " + first_of("ct2.tag_en") + ", " + first_of("pc2.category") +
                                ", COUNT(*) AS count" + kLive;
  EXPECT_EQ(catalogue_rows(std::nullopt), rows(lib.c, catalogue + " GROUP BY ct.tag_key ORDER BY count DESC, ct.tag_key"));
  EXPECT_EQ(catalogue_rows(lib.personas[0]),
            rows(lib.c, catalogue + scope + " GROUP BY ct.tag_key ORDER BY count DESC, ct.tag_key"));

  // Companions: tags on most images, on some, on none; with and without a persona.
  for (const char* key : {"red", "smile", "rare one", "x", "no such tag"}) {
    for (const auto& persona : {std::optional<std::string>{}, std::optional<std::string>{lib.personas[1]}}) {
      SCOPED_TRACE(std::string(key) + (persona ? " persona" : ""));
      const std::string w = std::string(" AND ct.tag_key = '") + key + "'" + (persona ? scope_of(*persona) : "");
      const auto n = corvana::testing::one(lib.c, std::string("SELECT COUNT(DISTINCT pc.source_image_id)") + kLive + w);
      Rows want;
      if (n != "0") {
        want = rows(lib.c, "WITH selected_images AS (SELECT DISTINCT pc.source_image_id" + std::string(kLive) + w +
                               ") SELECT ct.tag_key, " + first_of("ct2.tag_en") + ", " + first_of("pc2.category") +
                               ", COUNT(DISTINCT pc.source_image_id) AS count, CAST(ROUND(COUNT(DISTINCT "
                               "pc.source_image_id) * 100.0 / " + n + ") AS INTEGER)" + kLive +
                               " AND pc.source_image_id IN (SELECT source_image_id FROM selected_images) AND ct.tag_key "
                               "!= '" + key + "' GROUP BY ct.tag_key ORDER BY count DESC, ct.tag_key ASC LIMIT 6");
      }
      Rows got;
      const auto companions = PromptChunkRepository::get_cooccurring_tags(lib.c, key, persona, 6);
      ASSERT_TRUE(companions);
      for (const auto& e : *companions)
        got.push_back(e.tag_key + "|" + e.tag_en + "|" + e.category + "|" + std::to_string(e.count) + "|" +
                      std::to_string(e.percentage));
      EXPECT_EQ(got, want);
    }
  }

  // The filter panel's counts, through the dispatcher: the tags of every live
  // chunk as the page counted them from the whole chunk list, and the
  // subject types of the scope's images.
  auto facets = Json::parse(lib.h.ok("get_vault_filter_facets",
                                     R"({"personaId":null,"unmappedOnly":true,"withCategories":true})"));
  std::map<std::string, int> tag_counts;
  std::map<std::pair<std::string, std::string>, int> category_counts;
  const auto all_chunks = PromptChunkRepository::list_all(lib.c);
  ASSERT_TRUE(all_chunks);
  for (const auto& chunk : *all_chunks) {
    for (const auto& t : extract_tags(chunk.text_en)) {
      ++tag_counts[t.key];
      ++category_counts[{chunk.category, t.key}];
    }
  }
  std::map<std::string, int> got_tags;
  for (const auto& e : facets["tags"]) got_tags[e["tagKey"]] = e["count"];
  EXPECT_EQ(got_tags, tag_counts);
  std::map<std::pair<std::string, std::string>, int> got_categories;
  for (const auto& e : facets["categoryTags"]) got_categories[{e["category"], e["tagKey"]}] = e["count"];
  EXPECT_EQ(got_categories, category_counts);
  // The category view a stretch at a time: the stretches one after another
  // are the whole view, and none ends inside a run of equal counts of one
  // category.
  for (const int limit : {1, 3, 50, 100000}) {
    SCOPED_TRACE(limit);
    Json joined = Json::array();
    Json offset = 0;
    for (int guard = 0; guard < 10000 && !offset.is_null(); ++guard) {
      auto page = Json::parse(lib.h.ok("get_vault_category_tags",
                                       Json{{"personaId", nullptr}, {"offset", offset}, {"limit", limit}}.dump()));
      EXPECT_EQ(page["total"], facets["categoryTags"].size());
      ASSERT_FALSE(page["entries"].empty());
      EXPECT_GE(page["entries"].size(), std::min<std::size_t>(limit, facets["categoryTags"].size() - joined.size()));
      for (auto& e : page["entries"]) joined.push_back(e);
      offset = page["nextOffset"];
      if (!offset.is_null()) {
        EXPECT_EQ(offset, joined.size());
        const auto& last = joined.back();
        const auto& next = facets["categoryTags"][joined.size()];
        EXPECT_FALSE(last["category"] == next["category"] && last["count"] == next["count"]) << next.dump();
      }
    }
    EXPECT_EQ(joined, facets["categoryTags"]);
  }
  auto past = Json::parse(lib.h.ok("get_vault_category_tags", R"({"personaId":null,"offset":4000000000,"limit":0})"));
  EXPECT_TRUE(past["entries"].empty());
  EXPECT_TRUE(past["nextOffset"].is_null());
  std::map<std::string, int> subjects;
  int images = 0;
  const auto unmapped = SourceImageRepository::list_unmapped(lib.c);
  ASSERT_TRUE(unmapped);
  for (const auto& img : *unmapped) {
    ++subjects[img.subject_type.value_or("<none>")];
    ++images;
  }
  std::map<std::string, int> got_subjects;
  for (const auto& s : facets["subjectTypes"])
    got_subjects[s["subjectType"].is_null() ? "<none>" : s["subjectType"].get<std::string>()] = s["count"];
  EXPECT_EQ(got_subjects, subjects);
  EXPECT_EQ(facets["imageCount"], images);

  // A persona's: the tags of the chunks the persona page lists.
  auto mine = Json::parse(lib.h.ok("get_vault_filter_facets", Json{{"personaId", lib.personas[2]},
                                                                   {"unmappedOnly", false},
                                                                   {"withCategories", false}}.dump()));
  tag_counts.clear();
  const auto persona_chunks = PromptChunkRepository::list_by_persona(lib.c, lib.personas[2]);
  ASSERT_TRUE(persona_chunks);
  for (const auto& chunk : *persona_chunks)
    for (const auto& t : extract_tags(chunk.text_en)) ++tag_counts[t.key];
  got_tags.clear();
  for (const auto& e : mine["tags"]) got_tags[e["tagKey"]] = e["count"];
  EXPECT_EQ(got_tags, tag_counts);
  EXPECT_TRUE(mine["categoryTags"].empty());
  auto mine_by_category = Json::parse(lib.h.ok("get_vault_filter_facets", Json{{"personaId", lib.personas[2]},
                                                                               {"unmappedOnly", false},
                                                                               {"withCategories", true}}.dump()));
  auto mine_page = Json::parse(lib.h.ok(
      "get_vault_category_tags", Json{{"personaId", lib.personas[2]}, {"offset", 0}, {"limit", 1000000}}.dump()));
  EXPECT_EQ(mine_page["entries"], mine_by_category["categoryTags"]);
  EXPECT_TRUE(mine_page["nextOffset"].is_null());
  EXPECT_EQ(mine["imageCount"], SourceImageRepository::list_by_persona(lib.c, lib.personas[2])->size());
}

}  // namespace

TEST(TagAggregates, TagViewsAndFacetsMatchTheBaseTables) {
  Library lib;
  lib.raw_writes = false;
  lib.seed(90, 500);
  expect_tag_views_exact(lib);
}

namespace {

// The full-text rows: one per live chunk of an image that exists, under
// the rowids of its image and its own (image << 32 | chunk) and with its
// text; and a phrase finds exactly the live chunks whose text holds it.
void expect_fts_exact(db::DbConnection& c) {
  EXPECT_EQ(rows(c, "SELECT rowid, chunk_id, text_en FROM prompt_chunks_fts ORDER BY rowid"),
            rows(c, "SELECT (si.rowid << 32) | pc.rowid, pc.id, pc.text_en FROM prompt_chunks pc JOIN source_images "
                    "si ON si.id = pc.source_image_id WHERE pc.is_deleted = 0 ORDER BY 1"));
  for (const char* word : {"red", "sky", "moon", "wet look", "rare"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(rows(c, std::string("SELECT chunk_id FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH '\"") + word +
                          "\"' ORDER BY chunk_id"),
              rows(c, std::string("SELECT id FROM prompt_chunks WHERE is_deleted = 0 AND instr(lower(text_en), '") + word +
                          "') > 0 ORDER BY id"));
  }
}


// A bundle of chunk rows of every kind: new, changed, older than the local
// row, tombstoned and restored; applied in batches of a random size. Each
// row then holds what newest-wins gives.
void apply_random_bundle(Library& lib, Clock& clock, std::size_t round) {
  models::SyncBundleRows b;
  std::set<std::string> taken;
  const Rows tombstones = rows(lib.c, "SELECT id FROM prompt_chunks WHERE is_deleted = 1 ORDER BY id");
  for (std::size_t i = 0, n = 1 + lib.rng.below(40); i < n; ++i) {
    const auto kind = lib.rng.below(5);
    std::string id;
    if (kind == 0 || lib.chunks.empty()) {
      id = "bundle-" + std::to_string(round) + "-" + std::to_string(i);
    } else if (kind == 4 && !tombstones.empty()) {
      id = tombstones[lib.rng.below(tombstones.size())];
    } else {
      id = lib.chunks[lib.rng.below(lib.chunks.size())];
    }
    if (!taken.insert(id).second) continue;
    models::PromptChunk row = lib.synced(id);
    row.local_updated_at = kind == 2 ? "2001-01-01 00:00:00" : clock.next();
    row.is_deleted = kind == 3 || (kind == 0 && lib.rng.below(5) == 0);
    if (kind == 0) lib.chunks.push_back(id);
    b.prompt_chunks.push_back(row);
  }
  // And links, now and then: new, tombstoned, restored and moved ones.
  if (lib.rng.below(2)) {
    std::set<std::string> linked;
    for (std::size_t i = 0, n = 1 + lib.rng.below(6); i < n; ++i) {
      auto link = lib.synced_link();
      if (linked.insert(link.id).second && linked.insert(link.persona_id + "|" + link.source_image_id).second)
        b.persona_source_image_mappings.push_back(std::move(link));
    }
  }
  // Each row as it is here before the bundle.
  const std::string columns =
      "SELECT source_image_id, category, text_en, created_at, local_updated_at, is_deleted FROM prompt_chunks WHERE "
      "id = '";
  std::vector<Rows> before;
  std::vector<bool> wins;
  for (const auto& row : b.prompt_chunks) {
    before.push_back(rows(lib.c, columns + row.id + "'"));
    wins.push_back(before.back().empty() ||
                   row.local_updated_at >
                       corvana::testing::one(lib.c, "SELECT local_updated_at FROM prompt_chunks WHERE id = '" +
                                                        row.id + "'"));
  }
  const std::size_t sizes[] = {1, 3, 17, 100000};
  auto applied = sync_bundle::apply_bundle(lib.c, b, [](const std::string&) {}, sizes[lib.rng.below(4)]);
  ASSERT_TRUE(applied) << applied.error().display();
  for (std::size_t i = 0; i < b.prompt_chunks.size(); ++i) {
    const auto& row = b.prompt_chunks[i];
    SCOPED_TRACE(row.id);
    if (wins[i]) {
      // created_at is the local row's own once it exists.
      EXPECT_EQ(rows(lib.c, "SELECT source_image_id, category, text_en, local_updated_at, is_deleted FROM "
                            "prompt_chunks WHERE id = '" + row.id + "'"),
                Rows{row.source_image_id + "|" + row.category + "|" + row.text_en + "|" + row.local_updated_at + "|" +
                     (row.is_deleted ? "1" : "0")});
    } else {
      EXPECT_EQ(rows(lib.c, columns + row.id + "'"), before[i]);
    }
  }
}

}  // namespace

namespace {

// Each reader of the kept extremes (the first spelling and category, the
// newest sighting, the smallest spelling) on its own against the base
// tables, while the tags an image analysed again left listed are still
// listed: each runs in a transaction that is rolled back, so the next one
// finds them listed again. A listed tag's kept extremes differ from its
// rows only now and then, so each reader must also have read them again.
void expect_extreme_readers_exact(Library& lib) {
  auto alone = [&](const char* what, const std::function<void()>& check) {
    SCOPED_TRACE(what);
    exec_ok(lib.c, "BEGIN IMMEDIATE");
    check();
    EXPECT_EQ(corvana::testing::one(lib.c, "SELECT count(*) FROM tag_stats_stale"), "0");
    exec_ok(lib.c, "ROLLBACK");
  };
  auto entries = [](const std::vector<models::TagCatalogEntry>& got) {
    Rows out;
    for (const auto& e : got) out.push_back(e.tag_key + "|" + e.tag_en + "|" + e.category + "|" + std::to_string(e.count));
    return out;
  };
  const std::string catalogue = "SELECT ct.tag_key || '|' || " + first_of("ct2.tag_en") + " || '|' || " +
                                first_of("pc2.category") + " || '|' || COUNT(*)" + kLive;
  alone("the catalogue", [&] {
    const auto got = PromptChunkRepository::get_tag_catalog(lib.c, std::nullopt);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(entries(*got), rows(lib.c, catalogue + " GROUP BY ct.tag_key ORDER BY COUNT(*) DESC, ct.tag_key"));
  });
  alone("a persona's catalogue", [&] {
    const auto got = PromptChunkRepository::get_tag_catalog(lib.c, lib.personas[0]);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(entries(*got),
              rows(lib.c, catalogue +
                              " AND EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE "
                              "psim.source_image_id = pc.source_image_id AND psim.persona_id = '" +
                              lib.personas[0] + "' AND psim.is_deleted = 0) GROUP BY ct.tag_key ORDER BY COUNT(*) "
                              "DESC, ct.tag_key"));
  });
  alone("the counts by category", [&] {
    const auto got = PromptChunkRepository::get_category_tag_counts(lib.c, std::nullopt);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(entries(*got), rows(lib.c, "SELECT ct.tag_key || '|' || " + first_of("ct2.tag_en") +
                                             " || '|' || pc.category || '|' || COUNT(*)" + kLive +
                                             " GROUP BY pc.category, ct.tag_key ORDER BY pc.category, COUNT(*) "
                                             "DESC, ct.tag_key"));
  });
  // No tag has a translation: every tag waits, the most recently seen first.
  const std::string by_sighting =
      kLive + std::string(" GROUP BY ct.tag_key ORDER BY MAX(pc.created_at) DESC, MAX(pc.rowid) DESC, ct.tag_key");
  alone("the translation backlog", [&] {
    const auto got = TagTranslationRepository::get_untranslated_backlog(lib.c, "ko", {}, 100000);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->tag_keys, rows(lib.c, "SELECT ct.tag_key" + by_sighting));
  });
  alone("the translation status", [&] {
    const auto got = TagTranslationRepository::list_status(lib.c, "ko", "", {}, 0, 100000);
    ASSERT_TRUE(got) << got.error().display();
    Rows got_rows;
    for (const auto& r : got->rows) got_rows.push_back(r.tag_key + "|" + r.tag_en);
    EXPECT_EQ(got_rows, rows(lib.c, "SELECT ct.tag_key || '|' || MIN(ct.tag_en)" + by_sighting));
  });
}

}  // namespace

// Random writes of every kind (the user's edits, deletes and restores, an
// image analysed again, bundles with new, changed, older and deleted rows),
// and after each round every summary table, the full-text rows, the search
// and every tag view against a recomputation from the base tables.
TEST(TagAggregates, EverySummaryAndViewFollowsRandomWritesOfEveryKind) {
  Library lib;
  lib.raw_writes = false;  // the filter panel's counts are compared with the chunk texts
  lib.seed(20, 60);
  Clock& clock = lib.clock;
  const std::uint64_t walks[] = {VaultSearch::kLongestWalk};
  int rounds_with_listed_tags = 0;
  for (std::size_t round = 0; round < 24; ++round) {
    for (int i = 0; i < 12; ++i) {
      const auto r = lib.rng.below(10);
      SCOPED_TRACE("round " + std::to_string(round) + ", write " + std::to_string(i) + " of kind " + std::to_string(r));
      const auto text_before = corvana::testing::full_text_state(lib.c);
      const std::string version = corvana::testing::one(lib.c, "SELECT version FROM text_index_version");
      if (r < 6) {
        if (lib.rng.below(3) == 0) {
          lib.link_step();
        } else {
          lib.step();
        }
      } else if (r < 8) {
        // An image analysed again, through the command the page calls.
        Json chunks = Json::array();
        for (std::size_t k = 0, n = lib.rng.below(4); k < n; ++k)
          chunks.push_back({{"category", kCategories[lib.rng.below(kCategories.size())]},
                            {"textEn", text_of(lib.rng, 5)},
                            {"confidence", 1}});
        const std::string image = lib.images[lib.rng.below(lib.images.size())];
        const auto answer =
            lib.h.call("save_prompt_chunks", Json{{"sourceImageId", image}, {"chunks", chunks}}.dump());
        if (answer.ok) {
          for (const auto& chunk : Json::parse(answer.json)) lib.chunks.push_back(chunk["id"]);
        } else {
          // Only an image that is gone refuses new chunks.
          EXPECT_EQ(corvana::testing::one(lib.c, "SELECT is_deleted FROM source_images WHERE id = '" + image + "'"),
                    "1") << answer.json;
        }
      } else {
        apply_random_bundle(lib, clock, round * 100 + static_cast<std::size_t>(i));
      }
      corvana::testing::expect_full_text_changes_listed(lib.c, text_before, version);
      if (::testing::Test::HasFatalFailure()) return;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    // The readers first, while an image analysed again may have left tags
    // whose extremes are to be read again; then the kept rows, read again.
    if (corvana::testing::one(lib.c, "SELECT count(*) FROM tag_stats_stale") != "0") ++rounds_with_listed_tags;
    expect_extreme_readers_exact(lib);
    ASSERT_TRUE(db::refresh_stale_tag_stats_before_reading(lib.c));
    expect_aggregates_exact(lib.c);
    expect_fts_exact(lib.c);
    EXPECT_EQ(corvana::testing::one(lib.c, "SELECT (SELECT count(*) FROM tag_index_pending) + (SELECT count(*) "
                                           "FROM tag_index_deferral) + (SELECT count(*) FROM tag_stats_stale) + (SELECT count(*) FROM "
                                             "text_index_pending)"),
              "0");
    expect_tag_views_exact(lib);
    expect_search_exact(lib, walks);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(rounds_with_listed_tags, 0);
}

// The tags shown on each card: every key of the image's live chunks once, in
// the order of the chunks' times (ties, and chunks written out of time order,
// in the order they were written), each chunk's keys in key order, spelled as
// in the first chunk that has it; an image without any has no entry.
TEST(TagAggregates, CardTagsMatchTheBaseTables) {
  Library lib;
  lib.seed(90, 500);
  std::vector<models::SourceImage> all;
  for (const auto& id : rows(lib.c, "SELECT id FROM source_images ORDER BY id")) {
    models::SourceImage img;
    img.id = id;
    all.push_back(img);
  }
  std::map<std::string, std::vector<std::string>> want;
  for (const auto& img : all) {
    std::vector<std::string> keys, list;
    for (const auto& row :
         rows(lib.c,
              "SELECT ct.tag_key || char(1) || ct.tag_en FROM prompt_chunks pc JOIN "
              "chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0 AND "
              "pc.source_image_id = '" +
                  img.id + "' ORDER BY COALESCE(pc.created_at, ''), pc.rowid, ct.tag_key")) {
      const auto bar = row.find('\1');
      const std::string key = row.substr(0, bar);
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      keys.push_back(key);
      list.push_back(row.substr(bar + 1));
    }
    if (!list.empty()) want[img.id] = list;
  }
  ASSERT_GT(want.size(), 10u);
  const auto got = VaultSearch::tags_by_image(lib.c, all);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, want);
}

// The counts per category and tag, of the library and of each persona's live
// images, against the plain grouped statement (ties in count ordered by key;
// deleted images, chunks and mappings left out), after writes of every kind.
TEST(TagAggregates, CategoryCountsMatchTheBaseTables) {
  Library lib;
  lib.seed(90, 500);
  // An image deleted with its mappings and chunks left live, and a mapping
  // deleted with its image live: both leave a persona's counts.
  exec_ok(lib.c,
          "UPDATE source_images SET is_deleted = 1 WHERE id = (SELECT source_image_id FROM "
          "persona_source_image_mappings WHERE is_deleted = 0 ORDER BY rowid LIMIT 1)");
  exec_ok(lib.c,
          "UPDATE persona_source_image_mappings SET is_deleted = 1 WHERE rowid = (SELECT rowid FROM "
          "persona_source_image_mappings WHERE is_deleted = 0 ORDER BY rowid DESC LIMIT 1)");
  std::vector<std::optional<std::string>> scopes = {std::nullopt, std::string("no such persona")};
  for (const auto& p : lib.personas) scopes.emplace_back(p);
  for (const auto& persona : scopes) {
    SCOPED_TRACE(persona.value_or("the library"));
    const std::string scope =
        persona ? " AND pc.source_image_id IN (SELECT psim.source_image_id FROM "
                  "persona_source_image_mappings psim "
                  "JOIN source_images si ON si.id = psim.source_image_id WHERE psim.persona_id = '" +
                      *persona + "' AND psim.is_deleted = 0 AND si.is_deleted = 0)"
                : "";
    const Rows want =
        rows(lib.c, "SELECT ct.tag_key || '|' || " + first_of("ct2.tag_en") +
                        " || '|' || pc.category || '|' || COUNT(*)" + kLive + scope +
                        " GROUP BY pc.category, ct.tag_key ORDER BY pc.category, COUNT(*) DESC, "
                        "ct.tag_key");
    const auto got = PromptChunkRepository::get_category_tag_counts(lib.c, persona);
    ASSERT_TRUE(got) << got.error().display();
    Rows got_rows;
    for (const auto& e : *got)
      got_rows.push_back(e.tag_key + "|" + e.tag_en + "|" + e.category + "|" + std::to_string(e.count));
    EXPECT_EQ(got_rows, want);
    EXPECT_EQ(want.empty(), persona == "no such persona");
  }
}

// A library written before the aggregates existed gets them filled when it
// is upgraded, and they stay exact through the writes after.
TEST(TagAggregates, UpgradeFillsThemFromTheRowsAlreadyThere) {
  const auto& all = db::embedded_migrations();
  const auto at = std::find_if(all.begin(), all.end(), [](const auto& m) { return m.name == "0027_tag_aggregates"; });
  ASSERT_NE(at, all.end());
  const int before = static_cast<int>(at - all.begin());
  const auto persona_counts =
      std::find_if(all.begin(), all.end(), [](const auto& m) { return m.name == "0032_persona_tag_counts"; });
  ASSERT_NE(persona_counts, all.end());
  for (int version : {25, before, static_cast<int>(persona_counts - all.begin())}) {
    SCOPED_TRACE("from version " + std::to_string(version));
    TempDir dir;
    auto conn = *db::DbConnection::open(dir.path() / "corvana.db");
    ASSERT_TRUE(db::run_migrations(conn, std::span(all.data(), static_cast<std::size_t>(version))));
    exec_ok(conn,
            "INSERT INTO source_images (id, image_local_path, created_at) VALUES ('a', 'x', '2024-01-01 00:00:00'), "
            "('b', 'y', '2024-01-02 00:00:00');"
            "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, created_at, is_deleted) VALUES "
            "('c1', 'a', 'SUBJECT', 'Red, cat', '2024-01-01 00:00:00', 0), "
            "('c2', 'a', 'COLOR', 'red', '2024-01-01 00:00:00', 0), "
            "('c3', 'b', 'SUBJECT', 'RED, dog', '2024-01-02 00:00:00', 0), "
            "('c4', 'b', 'SUBJECT', 'cat', '2023-01-01 00:00:00', 1);"
            "INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES ('c1', 'red', 'Red'), ('c1', 'cat', 'cat'), "
            "('c2', 'red', 'red'), ('c3', 'red', 'RED'), ('c3', 'dog', 'dog'), ('c4', 'cat', 'cat');"
            "INSERT INTO personas (id, name) VALUES ('p', 'P'), ('q', 'Q');"
            "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, is_deleted) VALUES "
            "('m1', 'p', 'a', 0), ('m2', 'p', 'b', 0), ('m3', 'q', 'b', 1), ('m4', 'q', 'a', 0);");
    ASSERT_TRUE(db::run_migrations(conn));
    EXPECT_EQ(rows(conn, "SELECT * FROM persona_tag_counts ORDER BY 1, 2, 3"),
              (Rows{"p|cat|SUBJECT|1", "p|dog|SUBJECT|1", "p|red|COLOR|1", "p|red|SUBJECT|2", "q|cat|SUBJECT|1",
                    "q|red|COLOR|1", "q|red|SUBJECT|1"}));
    EXPECT_EQ(rows(conn, "SELECT tag_key, chunks, images, first_tag_en, first_category, last_at_rows, min_tag_en, "
                         "min_tag_en_rows FROM tag_stats ORDER BY 1"),
              (Rows{"cat|1|1|cat|SUBJECT|1|cat|1", "dog|1|1|dog|SUBJECT|1|dog|1", "red|3|2|Red|SUBJECT|1|RED|1"}));
    expect_aggregates_exact(conn);
    exec_ok(conn, "UPDATE prompt_chunks SET is_deleted = 1 WHERE id = 'c1'; DELETE FROM chunk_tags WHERE chunk_id = 'c3';");
    expect_aggregates_exact(conn);
    EXPECT_EQ(corvana::testing::one(conn, "SELECT first_tag_en || '|' || first_category FROM tag_stats WHERE tag_key = 'red'"),
              "red|COLOR");
    EXPECT_EQ(rows(conn, "SELECT * FROM persona_tag_counts ORDER BY 1, 2, 3"), (Rows{"p|red|COLOR|1", "q|red|COLOR|1"}));
    exec_ok(conn, "DELETE FROM persona_source_image_mappings WHERE id = 'm4'; "
                  "UPDATE persona_source_image_mappings SET is_deleted = 0 WHERE id = 'm3'; "
                  "UPDATE persona_source_image_mappings SET persona_id = 'q' WHERE id = 'm1';");
    EXPECT_EQ(rows(conn, "SELECT * FROM persona_tag_counts ORDER BY 1, 2, 3"), (Rows{"q|red|COLOR|1"}));
    expect_aggregates_exact(conn);
  }
}

// An image analysed again outside any transaction of the caller's, refused
// part-way or not: no deferral of the tag aggregates is left behind, and the
// writes after it keep them exact.
TEST(TagAggregates, AnImageAnalysedAgainLeavesNoDeferralBehind) {
  Library lib;
  lib.seed(6, 30);
  const std::string gone = lib.images[0], live = lib.images[1];
  ASSERT_TRUE(SourceImageRepository::soft_delete(lib.c, gone));
  const std::vector<models::NewPromptChunk> chunks = {{"STYLE", "red, cat", 1}, {"COLOR", "blue sky", 1}};
  struct Case {
    std::string image;
    bool ok;
  };
  for (const Case& c : {Case{gone, false}, Case{live, true}}) {
    SCOPED_TRACE(c.image);
    const auto r = PromptChunkRepository::replace_for_source_image(lib.c, c.image, chunks);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) EXPECT_EQ(r.error().kind(), AppError::Kind::NotFound);
    EXPECT_FALSE(lib.c.in_transaction());
    EXPECT_EQ(corvana::testing::one(lib.c, "SELECT (SELECT count(*) FROM tag_index_deferral) + (SELECT count(*) FROM "
                                           "tag_index_pending)"),
              "0");
    for (int i = 0; i < 10; ++i) lib.step();
    ASSERT_TRUE(db::refresh_stale_tag_stats_before_reading(lib.c));
    expect_aggregates_exact(lib.c);
  }
}

// A damaged page met inside the fold is damage at that statement: the fold
// fails with SQLite's own code, the program learns of the damage, and the
// busy check still knows a busy database from it.
TEST(TagAggregates, ADamagedPageMetByTheFoldIsToldAsDamage) {
  TempDir dir;
  const auto file = dir.path() / "corvana.db";
  std::int64_t root = 0, page_size = 0;
  {
    auto conn = db::DbConnection::open(file);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::run_migrations(*conn));
    root = conn->query_int64("SELECT rootpage FROM sqlite_schema WHERE name = 'tag_index_pending'")->value_or(0);
    page_size = conn->query_int64("PRAGMA page_size")->value_or(0);
    ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  ASSERT_GT(root, 1);
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>((root - 1) * page_size));
    const std::string garbage(static_cast<std::size_t>(page_size), '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  struct DamageReset {
    ~DamageReset() { db::reset_damage_for_tests(); }
  } reset;
  auto conn = db::DbConnection::open(file);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(db::defer_tag_index(*conn));
  db::DeferredTagChanges changes;
  auto folded = db::fold_deferred_tag_index(*conn, changes);
  (void)conn->exec("ROLLBACK");
  ASSERT_FALSE(folded);
  ASSERT_TRUE(folded.error().source());
  EXPECT_TRUE(db::is_damage_code(folded.error().source()->code)) << folded.error().debug();
  EXPECT_FALSE(db::is_busy_failure(folded.error()));
  EXPECT_TRUE(db::database_damaged());
  EXPECT_EQ(folded.error().display().rfind("database error: keeping the tag aggregates: ", 0), 0u)
      << folded.error().display();
}
