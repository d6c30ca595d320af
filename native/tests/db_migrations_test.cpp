/*
 * Runs the embedded migrations on real database files in temporary folders: on a new file, from
 * older versions, with a broken step, on a file that is too new, and through a kill halfway. The
 * upgrade tests share one path: at_version builds the old schema from the first migrations, SQL
 * adds rows in the columns of that time, migrate_ok goes to the latest version, and queries are
 * compared as text, columns joined by '|' and NULL spelled out. Many then go on writing plain SQL,
 * to show that the database itself keeps its derived tables in step with the rows they come from.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <span>

#include "db/db_pool.hpp"
#include "db/migrations.hpp"
#include "db_test_support.hpp"

using namespace corvana;
using namespace corvana::db;
using corvana::testing::exec_ok;
using corvana::testing::one;
using corvana::testing::read_file;
using corvana::testing::rows;
using corvana::testing::TempDir;
using Rows = std::vector<std::string>;

namespace {

// Migration n stands at index n - 1, so the first n of them lead to version n. The span only
// points into the embedded list and copies nothing; n must not be larger than that list.
std::span<const EmbeddedMigration> first(int n) {
  return std::span<const EmbeddedMigration>(embedded_migrations().data(), static_cast<std::size_t>(n));
}

// EXPECT is used because gtest's ASSERT can only return from a function without a result. The
// connection is moved out, so the caller owns it and closes the file by letting it go.
DbConnection open_db(const std::filesystem::path& path) {
  auto conn = DbConnection::open(path);
  EXPECT_TRUE(conn) << conn.error().display();
  return std::move(conn).value();
}

// A database at `version`, built from the first migrations.
DbConnection at_version(const std::filesystem::path& path, int version) {
  DbConnection conn = open_db(path);
  auto r = run_migrations(conn, first(version));
  EXPECT_TRUE(r) << r.error().display();
  // The SQL of each upgrade test names columns as they were at exactly this version, so a wrong
  // start would make its later failures misleading.
  EXPECT_EQ(*schema_version(conn), version);
  return conn;
}

// ASSERT leaves only this helper, not the test that called it: after a failure here the test's own
// checks still run. The last check is that foreign keys are enforced on the connection once the
// run is over.
void migrate_ok(DbConnection& conn) {
  auto r = run_migrations(conn);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*schema_version(conn), latest_schema_version());
  EXPECT_EQ(one(conn, "PRAGMA foreign_keys"), "1");
}

std::string schema_dump(DbConnection& conn) {
  std::string out;
  // SQLite keeps no SQL text for the indexes it makes by itself, hence the NULL filter. Sorting by
  // the text makes the dump independent of the order in which the objects were created.
  for (const auto& sql : rows(conn, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY sql")) {
    out += sql + ";\n\n";
  }
  return out;
}

Rows columns(DbConnection& conn, const std::string& table) {
  // The order by cid gives the columns as the table declares them, so a test sees a changed order
  // as well as a missing name. The table name is pasted into the SQL and must be a plain literal.
  return rows(conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

}  // namespace

TEST(DbMigrations, EmbeddedInOrder) {
  const auto& all = embedded_migrations();
  // This has to hold before the indexed checks below, which reach up to index 41. A migration's
  // place in the list is its version number: index 12 holds 0013, index 41 holds 0042.
  ASSERT_EQ(static_cast<int>(all.size()), latest_schema_version());
  EXPECT_EQ(all.front().name, "0001_initial_schema");
  EXPECT_EQ(all[12].name, "0013_chunk_tags_and_fts");
  EXPECT_EQ(all[24].name, "0025_source_image_is_demo");
  EXPECT_EQ(all[25].name, "0026_prompt_chunks_fts_rowid");
  EXPECT_EQ(all[26].name, "0027_tag_aggregates");
  EXPECT_EQ(all[27].name, "0028_deferred_tag_index");
  EXPECT_EQ(all[28].name, "0029_deferred_text_index");
  EXPECT_EQ(all[29].name, "0030_live_created_at_with_id");
  EXPECT_EQ(all[30].name, "0031_read_indexes");
  EXPECT_EQ(all[31].name, "0032_persona_tag_counts");
  EXPECT_EQ(all[32].name, "0033_full_text_rows_keyed_by_image");
  EXPECT_EQ(all[33].name, "0034_compact_image_tags");
  EXPECT_EQ(all[34].name, "0035_thumbnail_checks");
  EXPECT_EQ(all[35].name, "0036_thumbnail_checks_under_upserts");
  EXPECT_EQ(all[36].name, "0037_inbox_images");
  EXPECT_EQ(all[37].name, "0038_persona_images");
  EXPECT_EQ(all[38].name, "0039_image_name_trigrams");
  EXPECT_EQ(all[39].name, "0040_text_index_version");
  EXPECT_EQ(all[41].name, "0042_text_index_changes");
  EXPECT_EQ(all[40].name, "0041_image_bit_sets");
}

// Compares the schema in two ways: its whole SQL text against a stored file, and the names of
// tables and key columns against lists kept here.
TEST(DbMigrations, FreshDatabaseMatchesTheGoldenSchema) {
  TempDir dir;
  DbConnection conn = open_db(dir.path() / "corvana.db");
  migrate_ok(conn);
  const std::string dump = schema_dump(conn);
  const std::filesystem::path golden = std::filesystem::path(CORVANA_TEST_DATA_DIR) / "schema_latest.sql";
  // With the variable set, the stored file is rewritten from this very dump, and the comparison
  // after it then passes whatever the schema is. The change to the stored file is what has to be
  // read in that case.
  if (std::getenv("CORVANA_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << dump;
  EXPECT_EQ(dump, read_file(golden));

  // The pattern drops the tables that FTS5 makes for its own storage but keeps the index's own
  // name: '_' in LIKE stands for exactly one character, so prompt_chunks_fts_data matches and
  // prompt_chunks_fts does not.
  EXPECT_EQ(
      rows(conn,
           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'prompt_chunks_fts_%' "
           "AND name NOT LIKE 'image_names_fts_%' ORDER BY name"),
      (Rows{"app_settings", "category_tag_counts", "chunk_tags", "image_names_fts", "image_tags", "inbox_image_words", "inbox_images", "persona_image_words", "persona_images", "persona_mapping_pending", "persona_source_image_mappings",
            "persona_tag_counts", "personas", "prompt_chunks", "prompt_chunks_fts", "prompt_templates", "source_images", "subject_type_image_words", "sync_records",
            "tag_embeddings", "tag_ids", "tag_image_words", "tag_index_deferral", "tag_index_pending", "tag_stats", "tag_stats_stale", "tag_translations", "template_folders", "text_index_changes",
            "text_index_pending", "text_index_version", "thumbnail_check_progress", "thumbnail_checks", "token_usage_logs"}));
  EXPECT_EQ(columns(conn, "source_images"),
            (Rows{"id", "image_local_path", "original_name", "metadata", "created_at", "local_updated_at",
                  "is_deleted", "thumbnail_local_path", "width", "height", "file_size_bytes", "subject_type",
                  "subject_type_source", "is_demo"}));
  EXPECT_EQ(columns(conn, "prompt_templates"),
            (Rows{"id", "title", "description", "tags_json", "variables_json", "created_at", "updated_at",
                  "local_updated_at", "is_deleted", "folder_id", "persona_id"}));
  EXPECT_EQ(columns(conn, "tag_translations"),
            (Rows{"tag_en", "language", "translated_text", "source", "created_at", "updated_at",
                  "previous_text", "previous_source", "local_updated_at", "is_deleted"}));
}

TEST(DbMigrations, SecondRunExecutesNothing) {
  TempDir dir;
  DbConnection conn = open_db(dir.path() / "corvana.db");
  migrate_ok(conn);
  int calls = 0;
  MigrationOptions o;
  // The callback is run for each migration that is applied, so a count of zero shows that the
  // second run applied none.
  o.after_migration = [&](int) { ++calls; };
  ASSERT_TRUE(run_migrations(conn, o));
  EXPECT_EQ(calls, 0);
}

TEST(DbMigrations, UpgradeFromVersion2) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 2);
  // Each image is one case for the metadata step: a subject type to lift out, text that is not
  // JSON on a tombstoned row, JSON without the key, and the one fixed id that must end up with
  // is_demo = 1. The text of c1 splits at commas into an empty piece, two spellings of one tag,
  // one with an exclamation mark and one with a tab inside, which leaves three tags.
  exec_ok(conn, R"sql(
    INSERT INTO personas (id, name) VALUES ('p1', 'Alice');
    INSERT INTO source_images (id, persona_id, image_local_path, metadata, created_at, local_updated_at, is_deleted)
    VALUES ('img1', 'p1', 'images/img1/a.jpg', '{"subjectType":"PHOTO_PERSON"}', '2020-01-02 03:04:05',
            '2021-01-01 00:00:00', 0),
           ('img2', 'p1', 'images/img2/b.jpg', 'not json', '2020-02-02 00:00:00', '2021-02-02 00:00:00', 1),
           ('img3', 'p1', 'images/img3/c.jpg', '{"other":1}', '2020-03-03 00:00:00', '2021-03-03 00:00:00', 0),
           ('5eed5eed-0000-4000-8000-636f7276616e', 'p1', 'images/demo.jpg', NULL, '2020-04-04 00:00:00',
            '1970-01-01 00:00:00', 0);
    INSERT INTO prompt_chunks (id, source_image_id, category, text_en)
    VALUES ('c1', 'img1', 'SUBJECT', 'Red Hat, ,red hat., wow!, a	b'),
           ('c2', 'img2', 'STYLE_MEDIUM', 'oil painting');
    INSERT INTO prompt_recipes (id, persona_id, title, assembled_prompt) VALUES ('r1', 'p1', 'R', 'x');
  )sql");
  migrate_ok(conn);

  // One mapping per image, with a 32-digit hexadecimal id and the image's own stamps.
  EXPECT_EQ(rows(conn,
                 "SELECT persona_id, source_image_id, created_at, local_updated_at, is_deleted, "
                 "length(id) = 32 AND id NOT GLOB '*[^0-9a-f]*' FROM persona_source_image_mappings "
                 "ORDER BY source_image_id"),
            (Rows{"p1|5eed5eed-0000-4000-8000-636f7276616e|2020-04-04 00:00:00|1970-01-01 00:00:00|0|1",
                  "p1|img1|2020-01-02 03:04:05|2021-01-01 00:00:00|0|1",
                  "p1|img2|2020-02-02 00:00:00|2021-02-02 00:00:00|1|1",
                  "p1|img3|2020-03-03 00:00:00|2021-03-03 00:00:00|0|1"}));
  // The link has moved to the mapping table, so the old column must be gone.
  EXPECT_EQ(one(conn, "SELECT count(*) FROM pragma_table_info('source_images') WHERE name = 'persona_id'"),
            "0");
  // Subject type lifted out of the metadata; metadata that is not JSON stays as it was.
  EXPECT_EQ(rows(conn,
                 "SELECT id, metadata, subject_type, subject_type_source, is_demo FROM source_images "
                 "ORDER BY id"),
            (Rows{"5eed5eed-0000-4000-8000-636f7276616e|NULL|NULL|NULL|1", "img1|NULL|PHOTO_PERSON|model|0",
                  "img2|not json|NULL|NULL|0", "img3|{\"other\":1}|NULL|NULL|0"}));
  // The tag split: one row per distinct key, first spelling, trimmed punctuation.
  EXPECT_EQ(rows(conn, "SELECT chunk_id, tag_key, tag_en FROM chunk_tags ORDER BY chunk_id, tag_key"),
            (Rows{"c1|a\tb|a\tb", "c1|red hat|Red Hat", "c1|wow|wow", "c2|oil painting|oil painting"}));
  // The full-text row holds the chunk's text as written, empty piece and punctuation included, not
  // the split tags. The chunk c2 is there although its image is tombstoned, because the chunk
  // itself is live.
  EXPECT_EQ(rows(conn, "SELECT chunk_id, text_en FROM prompt_chunks_fts ORDER BY chunk_id"),
            (Rows{"c1|Red Hat, ,red hat., wow!, a\tb", "c2|oil painting"}));
  EXPECT_EQ(one(conn, "SELECT icon FROM personas"), "user");
  // These tables go even when they hold rows: a recipe was written above.
  EXPECT_EQ(one(conn,
                "SELECT count(*) FROM sqlite_master WHERE name IN ('prompt_recipes', 'recipe_item_mappings', "
                "'generated_archives')"),
            "0");

  // The FTS triggers keep the index equal to the chunks.
  exec_ok(conn, "UPDATE prompt_chunks SET text_en = 'blue sky' WHERE id = 'c2'");
  EXPECT_EQ(one(conn, "SELECT chunk_id FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH 'sky'"), "c2");
  // The edit must replace the old full-text row. A second row beside it would still let the search
  // above find c2.
  EXPECT_EQ(one(conn, "SELECT count(*) FROM prompt_chunks_fts WHERE chunk_id = 'c2'"), "1");
}

// Deleting an image row for good takes its chunks, their tags, their full-text rows and its
// persona links with it, while a usage log stays and only loses its link.
TEST(DbMigrations, HardDeleteOfAnImageCascades) {
  TempDir dir;
  {
    DbConnection conn = open_db(dir.path() / "corvana.db");
    migrate_ok(conn);
  }
  // The schema was built through a connection that is closed by now. The delete goes through one
  // from the pool, so the test also shows that pooled connections enforce foreign keys, without
  // which the mappings would stay.
  auto pool = DbPool::open(dir.path() / "corvana.db");
  ASSERT_TRUE(pool);
  DbConnection conn = std::move(pool->get()).value();
  exec_ok(conn, R"sql(
    INSERT INTO personas (id, name) VALUES ('p', 'P');
    INSERT INTO source_images (id, image_local_path) VALUES ('i', 'images/i.jpg');
    INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id) VALUES ('m', 'p', 'i');
    INSERT INTO prompt_chunks (id, source_image_id, category, text_en) VALUES ('c', 'i', 'SUBJECT', 'cat');
    INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES ('c', 'cat', 'cat');
    INSERT INTO token_usage_logs (id, provider, model_name, feature, source_image_id)
    VALUES ('u', 'openai', 'gpt', 'decompose', 'i');
    DELETE FROM source_images WHERE id = 'i';
  )sql");
  // Counts cannot be negative, so one sum of 0 proves that all four tables are empty.
  EXPECT_EQ(
      one(conn,
          "SELECT (SELECT count(*) FROM prompt_chunks) + (SELECT count(*) FROM chunk_tags) + "
          "(SELECT count(*) FROM prompt_chunks_fts) + (SELECT count(*) FROM persona_source_image_mappings)"),
      "0");
  // The text NULL shows that the log row is still there with its link cleared; a missing row would
  // read "<no row>".
  EXPECT_EQ(one(conn, "SELECT source_image_id FROM token_usage_logs"), "NULL");
}

// At version 11 a translation sits in a Korean column of its own. The upgrade turns it into a row
// with language 'ko' and starts both update stamps from created_at, so red hat has 2022-05-06
// 07:08:09 three times.
TEST(DbMigrations, UpgradeFromVersion11) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 11);
  exec_ok(conn, R"sql(
    INSERT INTO tag_translations (tag_en, tag_ko, created_at, source)
    VALUES ('red hat', '빨간 모자', '2022-05-06 07:08:09', 'cloud'),
           ('cat', '고양이', '2022-01-01 00:00:00', 'local_llm');
    INSERT INTO source_images (id, image_local_path) VALUES ('i', 'images/i.jpg');
    INSERT INTO token_usage_logs (id, provider, model_name, feature, total_tokens, created_at, source_image_id)
    VALUES ('u', 'gemini', 'flash', 'decompose', 42, '2022-01-01 00:00:00', 'i');
  )sql");
  migrate_ok(conn);
  EXPECT_EQ(
      rows(conn,
           "SELECT tag_en, language, translated_text, source, created_at, updated_at, "
           "local_updated_at, is_deleted, previous_text FROM tag_translations ORDER BY tag_en"),
      (Rows{
          "cat|ko|고양이|local_llm|2022-01-01 00:00:00|2022-01-01 00:00:00|2022-01-01 00:00:00|0|NULL",
          "red hat|ko|빨간 모자|cloud|2022-05-06 07:08:09|2022-05-06 07:08:09|2022-05-06 07:08:09|0|NULL"}));
  // The log keeps its count and its image link through the migrations that follow.
  EXPECT_EQ(one(conn, "SELECT total_tokens, source_image_id FROM token_usage_logs"), "42|i");
}

TEST(DbMigrations, UpgradeFromVersion12) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 12);
  // The text of chunk u tests that the split knows Unicode: char(160, 9) is a no-break space and a
  // tab before ΣΟΦΙΑ, and a trim that knew only ASCII spaces would leave the first of them in the
  // key. The two spellings of éclair glow fold to one key, and the first spelling is kept. The
  // metadata rows have the subject type among other fields and alone.
  exec_ok(conn, R"sql(
    INSERT INTO source_images (id, image_local_path) VALUES ('i', 'images/i.jpg');
    INSERT INTO prompt_chunks (id, source_image_id, category, text_en, is_deleted)
    VALUES ('c', 'i', 'LIGHTING_COLOR', 'Golden Hour;, soft light?', 1);
    INSERT INTO tag_translations (tag_en, language, translated_text, source) VALUES ('cat', 'ja', '猫', 'manual');
    INSERT INTO source_images (id, image_local_path, metadata)
    VALUES ('kept', 'images/kept.jpg', '{"camera":"X100","subjectType":"PHOTO_PERSON","tags":[1,2]}'),
           ('only', 'images/only.jpg', '{"subjectType":"ANIME"}');
    INSERT INTO prompt_chunks (id, source_image_id, category, text_en)
    VALUES ('u', 'kept', 'SUBJECT', 'ÉCLAIR Glow, ' || char(160, 9) || 'ΣΟΦΙΑ;, éclair glow!');
  )sql");
  migrate_ok(conn);
  // Tombstoned chunks are split and indexed too. Keys are folded by the rule
  // of every later tag write (Unicode white space and case).
  EXPECT_EQ(rows(conn, "SELECT chunk_id, tag_key, tag_en FROM chunk_tags ORDER BY chunk_id, tag_key"),
            (Rows{"c|golden hour|Golden Hour", "c|soft light|soft light", "u|éclair glow|ÉCLAIR Glow",
                  "u|σοφια|ΣΟΦΙΑ"}));
  // The subject type leaves the metadata, and only it.
  EXPECT_EQ(rows(conn, "SELECT id, metadata, subject_type FROM source_images WHERE id <> 'i' ORDER BY id"),
            (Rows{"kept|{\"camera\":\"X100\",\"tags\":[1,2]}|PHOTO_PERSON", "only|NULL|ANIME"}));
  // Only live chunks have full-text rows; a tombstone's text is found by no search.
  EXPECT_EQ(rows(conn, "SELECT chunk_id FROM prompt_chunks_fts ORDER BY chunk_id"), (Rows{"u"}));
  // The double quotes inside the SQL string make the word an FTS5 phrase, so it is taken as text
  // and not as query syntax.
  EXPECT_EQ(one(conn, "SELECT chunk_id FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH '\"ΣΟΦΙΑ\"'"), "u");
  // Version 12 already stores a language with each translation, so 'ja' must come through
  // unchanged. The stamp that is new to the row starts from created_at.
  EXPECT_EQ(
      one(conn, "SELECT language, translated_text, local_updated_at = created_at FROM tag_translations"),
      "ja|猫|1");
}

TEST(DbMigrations, UpgradeFromVersion22KeepsTheFirstPersona) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 22);
  // Only the first entry of the old list can survive, and only if it is a string in a JSON array.
  // 'two' gives p1; 'number' gives nothing, although p3 follows the 1; the empty list and the
  // object give nothing either. 'broken' is not JSON at all, on which SQLite's JSON functions
  // raise an error, and it must not stop the upgrade.
  exec_ok(conn, R"sql(
    INSERT INTO template_folders (id, name) VALUES ('f', 'Folder');
    INSERT INTO prompt_templates (id, title, tags_json, variables_json, local_updated_at, folder_id, persona_ids_json)
    VALUES ('two', 'T', '[]', '[]', '2023-01-01 00:00:00', 'f', '["p1","p2"]'),
           ('empty', 'T', '[]', '[]', '2023-01-01 00:00:00', NULL, '[]'),
           ('number', 'T', '[]', '[]', '2023-01-01 00:00:00', NULL, '[1,"p3"]'),
           ('broken', 'T', '[]', '[]', '2023-01-01 00:00:00', NULL, 'p1,p2'),
           ('object', 'T', '[]', '[]', '2023-01-01 00:00:00', NULL, '{"0":"p4"}');
  )sql");
  migrate_ok(conn);
  // The rewrite does not touch local_updated_at: a change of schema is not an edit by the user.
  EXPECT_EQ(
      rows(conn, "SELECT id, persona_id, folder_id, local_updated_at FROM prompt_templates ORDER BY id"),
      (Rows{"broken|NULL|NULL|2023-01-01 00:00:00", "empty|NULL|NULL|2023-01-01 00:00:00",
            "number|NULL|NULL|2023-01-01 00:00:00", "object|NULL|NULL|2023-01-01 00:00:00",
            "two|p1|f|2023-01-01 00:00:00"}));
  EXPECT_EQ(
      one(conn, "SELECT count(*) FROM pragma_table_info('prompt_templates') WHERE name = 'persona_ids_json'"),
      "0");
}

TEST(DbMigrations, FailureLeavesTheOldVersionAndEnforcementOn) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 12);
  exec_ok(conn, "INSERT INTO app_settings (key, value) VALUES ('k', 'v')");
  // The list is copied so that one entry can be replaced without touching the embedded one. Index
  // 19 is migration 0020, and the run starts at 12, so 0013 to 0019 have been applied when it
  // fails.
  std::vector<EmbeddedMigration> broken(embedded_migrations().begin(), embedded_migrations().end());
  broken[19].sql = "SELECT * FROM no_such_table;";
  auto r = run_migrations(conn, broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Migration);
  EXPECT_EQ(r.error().display(),
            "migration error: migration 0020_source_image_subject_type failed: no such table: no_such_table");
  EXPECT_EQ(*schema_version(conn), 12);
  // chunk_tags comes from 0013, which ran before the failing step. That it is absent shows that
  // the whole run is undone together, not just the migration that failed.
  EXPECT_EQ(one(conn,
                "SELECT count(*) FROM sqlite_master WHERE name IN ('chunk_tags', 'prompt_templates', "
                "'sync_records')"),
            "0");
  EXPECT_EQ(one(conn, "SELECT value FROM app_settings"), "v");
  EXPECT_EQ(one(conn, "PRAGMA foreign_keys"), "1");
  EXPECT_FALSE(conn.in_transaction());
}

TEST(DbMigrations, ForeignKeyCheckAfterTheMappingRebuild) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 2);
  // An image whose persona is gone cannot get a valid mapping.
  exec_ok(conn, "PRAGMA foreign_keys = OFF");
  // The persona 'ghost' does not exist. With enforcement on, SQLite would refuse this row, which
  // is why it is switched off just before.
  exec_ok(conn,
          "INSERT INTO source_images (id, persona_id, image_local_path) VALUES ('i', 'ghost', 'x.jpg')");
  auto r = run_migrations(conn);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Migration);
  // The error names the migration after which the check found the dangling link, not only the fact
  // that one exists.
  EXPECT_NE(r.error().display().find("foreign key check failed after 0003_persona_source_image_mappings"),
            std::string::npos);
  EXPECT_EQ(*schema_version(conn), 2);
  // This query would fail if the rebuild had been kept, because the finished migration removes
  // persona_id from the images.
  EXPECT_EQ(one(conn, "SELECT persona_id FROM source_images"), "ghost");
}

TEST(DbMigrations, NewerDatabaseIsRefusedAndLeftUnchanged) {
  TempDir dir;
  const auto path = dir.path() / "corvana.db";
  {
    DbConnection conn = open_db(path);
    migrate_ok(conn);
    // user_version is where the schema version is kept, so raising it by one makes the file look
    // like the work of a later build.
    exec_ok(conn,
            "INSERT INTO app_settings (key, value) VALUES ('device_id', 'x'); PRAGMA user_version = " +
                std::to_string(latest_schema_version() + 1) + ";");
  }
  // Read only after the block above has closed the connection. Closing the last connection moves a
  // write-ahead log into the file, so the bytes are settled by then.
  const std::string before = read_file(path);
  {
    // The pool and its connection live in this block so that both are closed before the file is
    // compared below.
    auto pool = DbPool::open(path);
    ASSERT_TRUE(pool);
    DbConnection conn = std::move(pool->get()).value();
    auto r = run_migrations(conn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Migration);
    EXPECT_EQ(r.error().display(),
              "migration error: database schema version " + std::to_string(latest_schema_version() + 1) +
                  " is newer than the latest this build knows (" + std::to_string(latest_schema_version()) + ")");
    EXPECT_EQ(one(conn, "PRAGMA foreign_keys"), "1");
  }
  // Refusing must not write at all: the file is compared byte for byte, and no write-ahead log may
  // be left beside it.
  EXPECT_EQ(read_file(path), before);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
}

// Kills a child process inside the upgrade's transaction, then opens the file anew. The old
// version must still be there, and a second upgrade must go through with complete counts.
TEST(DbMigrations, KilledMidUpgradeRestartsCleanly) {
  TempDir dir;
  const auto path = dir.path() / "corvana.db";
  {
    DbConnection conn = at_version(path, 2);
    // Makes 500 images with 400 random hex digits of padding each, so that the upgrade has many
    // pages to rewrite. The chunk of img17 gets the id c17. The block closes the connection before
    // the fork, since an SQLite connection must not be carried into a child process.
    exec_ok(conn, R"sql(
      INSERT INTO personas (id, name) VALUES ('p', 'P');
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
      INSERT INTO source_images (id, persona_id, image_local_path, metadata)
      SELECT 'img' || i, 'p', 'images/' || i || '.jpg', '{"subjectType":"ANIME_PERSON","pad":"' ||
             hex(randomblob(200)) || '"}' FROM n;
      INSERT INTO prompt_chunks (id, source_image_id, category, text_en)
      SELECT 'c' || substr(id, 4), id, 'SUBJECT', 'tag one, Tag Two' FROM source_images;
    )sql");
  }
  // The child sends one byte through this pipe when it has reached the point where it is to be
  // killed, so the parent needs no guess at the timing.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit, which skips the exit handlers and the buffered output it has copied
  // from the parent. The codes 2 and 3 tell a failed open from a run that ended without being
  // stopped.
  if (child == 0) {
    close(ready[0]);
    auto conn = DbConnection::open(path);
    if (!conn) _exit(2);
    MigrationOptions o;
    // The callback runs while the transaction is still open. Holding the child here after 0013
    // therefore leaves applied but uncommitted work behind.
    o.after_migration = [&](int version) {
      if (version == 13) {
        char c = 'x';
        (void)!write(ready[1], &c, 1);
        for (;;) pause();  // the parent kills us here, mid-transaction
      }
    };
    (void)run_migrations(*conn, o);
    _exit(3);
  }
  // The parent must give up its own copy of the write end. If it did not, a child that died early
  // would leave the read below waiting for good instead of returning 0.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child never reached migration 13";
  close(ready[0]);
  // SIGKILL cannot be caught, so no destructor runs in the child and no rollback is issued, much
  // as in a power cut to the process.
  kill(child, SIGKILL);
  int status = 0;
  // Waiting makes sure that the child is gone, and with it its file locks, before the database is
  // opened again.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  DbConnection conn = open_db(path);
  // Nothing was committed, so SQLite drops the half-done work on opening and the version is still
  // 2.
  EXPECT_EQ(*schema_version(conn), 2);
  migrate_ok(conn);
  EXPECT_EQ(one(conn, "PRAGMA integrity_check"), "ok");
  // The figures follow from the rows above: 500 images of a single subject type, one mapping and
  // one full-text row for each, and 500 x 2 = 1000 tags from 'tag one, Tag Two'.
  EXPECT_EQ(one(conn, "SELECT count(*), count(DISTINCT subject_type) FROM source_images"), "500|1");
  EXPECT_EQ(one(conn, "SELECT count(*) FROM persona_source_image_mappings"), "500");
  EXPECT_EQ(one(conn, "SELECT count(*) FROM chunk_tags"), "1000");
  EXPECT_EQ(one(conn, "SELECT count(*) FROM prompt_chunks_fts"), "500");
}

TEST(DbMigrations, UpgradeFromVersion25KeysTheFullTextRows) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 25);
  exec_ok(conn, R"sql(
    INSERT INTO source_images (id, image_local_path) VALUES ('i', 'images/i/i.png');
    INSERT INTO prompt_chunks (id, source_image_id, category, text_en, is_deleted) VALUES
      ('c1', 'i', 'SUBJECT', 'red hat, blue sky', 0),
      ('c2', 'i', 'STYLE', 'oil painting', 0),
      ('c3', 'i', 'SUBJECT', 'gone dog', 1);
    -- A duplicate full-text row, as an interrupted older write could leave: the rebuild drops it.
    INSERT INTO prompt_chunks_fts (chunk_id, text_en) VALUES ('c2', 'oil painting');
  )sql");
  migrate_ok(conn);

  // One full-text row per live chunk, under its image's rowid and its own.
  auto full_text = [&] {
    // A full-text rowid carries the image's rowid in its upper bits and the chunk's in the lower
    // 32. Image 1 with chunk 2 gives 1 x 4294967296 + 2 = 4294967298; shifting right by 32 returns
    // 1, and the mask 4294967295 returns 2.
    return rows(conn,
                "SELECT f.chunk_id, f.text_en FROM prompt_chunks_fts f JOIN prompt_chunks c "
                "ON (f.rowid & 4294967295) = c.rowid AND c.id = f.chunk_id JOIN source_images i "
                "ON i.id = c.source_image_id AND f.rowid >> 32 = i.rowid ORDER BY f.chunk_id");
  };
  EXPECT_EQ(full_text(), (Rows{"c1|red hat, blue sky", "c2|oil painting"}));
  // The join above passes over a row whose rowid fits no chunk, so a leftover duplicate would show
  // only in this plain count.
  EXPECT_EQ(one(conn, "SELECT count(*) FROM prompt_chunks_fts"), "2");
  EXPECT_EQ(one(conn, "SELECT chunk_id FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH 'painting'"),
            "c2");

  // Inserts, text edits and deletes keep it equal to the live chunks.
  exec_ok(conn,
          "INSERT INTO prompt_chunks (id, source_image_id, category, text_en) VALUES ('c4', 'i', 'MOOD', "
          "'calm');"
          "UPDATE prompt_chunks SET text_en = 'green coat' WHERE id = 'c1';"
          "UPDATE prompt_chunks SET category = 'STYLE' WHERE id = 'c2';"
          "DELETE FROM prompt_chunks WHERE id = 'c3';");
  EXPECT_EQ(full_text(), (Rows{"c1|green coat", "c2|oil painting", "c4|calm"}));
  EXPECT_EQ(one(conn, "SELECT count(*) FROM prompt_chunks_fts"), "3");
  // The old words must leave the index together with the old row, or a search for hat would still
  // lead to c1.
  EXPECT_EQ(one(conn, "SELECT count(*) FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH 'hat'"), "0");
  EXPECT_EQ(one(conn, "SELECT chunk_id FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH 'coat'"), "c1");
  EXPECT_EQ(one(conn, "PRAGMA integrity_check"), "ok");
  // This INSERT stores nothing. It is an FTS5 command that fails when the index contradicts
  // itself, so exec_ok is the check.
  exec_ok(conn, "INSERT INTO prompt_chunks_fts (prompt_chunks_fts) VALUES ('integrity-check')");
}

// The full-text rows keyed by image: the upgrade fills them from the live
// chunks of the images that exist, and every kind of write keeps them so.
TEST(DbMigrations, FullTextRowsKeyedByImageFollowEveryWrite) {
  TempDir dir;
  const auto& all = embedded_migrations();
  // The migration is looked up by name, and its distance from the start is the number of
  // migrations before it: 32 for 0033. That is the version just before it.
  const auto keyed = std::find_if(all.begin(), all.end(),
                                  [](const auto& m) { return m.name == "0033_full_text_rows_keyed_by_image"; });
  ASSERT_NE(keyed, all.end());
  DbConnection conn = at_version(dir.path() / "corvana.db", static_cast<int>(keyed - all.begin()));
  // The rows cover a live and a tombstoned chunk of one image, and a live chunk of a tombstoned
  // image. The last, g1, is indexed all the same, since only the chunk's own mark counts.
  exec_ok(conn, R"sql(
    INSERT INTO source_images (id, image_local_path) VALUES ('a', 'a.png'), ('b', 'b.png');
    INSERT INTO source_images (id, image_local_path, is_deleted) VALUES ('gone', 'g.png', 1);
    INSERT INTO prompt_chunks (id, source_image_id, category, text_en, is_deleted) VALUES
      ('a1', 'a', 'SUBJECT', 'red hat', 0),
      ('a2', 'a', 'SUBJECT', 'blue sky', 1),
      ('b1', 'b', 'STYLE', 'red coat', 0),
      ('g1', 'gone', 'STYLE', 'red dog', 0);
  )sql");
  migrate_ok(conn);

  struct Step {
    const char* write;
    Rows red;  // the chunks a search for "red" finds
  };
  // The steps build on each other and must stay in this order. The empty first one tests the
  // upgrade alone. Moving a1 to image b gives it a new rowid, and deleting b then takes a1 and b1
  // and leaves a2. Enforcement stays off from the step that adds l1 to the last one: l1 gets its
  // row when its image arrives, and a2 loses its row with image a and has it back when a returns.
  const Step steps[] = {
      {"", {"a1", "b1", "g1"}},
      {"UPDATE prompt_chunks SET text_en = 'red hat, red scarf' WHERE id = 'a1'", {"a1", "b1", "g1"}},
      {"UPDATE prompt_chunks SET is_deleted = 1 WHERE id = 'b1'", {"a1", "g1"}},
      {"UPDATE prompt_chunks SET is_deleted = 0, text_en = 'red sky' WHERE id = 'a2'", {"a1", "a2", "g1"}},
      {"UPDATE prompt_chunks SET source_image_id = 'b' WHERE id = 'a1'", {"a1", "a2", "g1"}},
      {"UPDATE prompt_chunks SET text_en = text_en, is_deleted = is_deleted, source_image_id = source_image_id",
       {"a1", "a2", "g1"}},
      {"UPDATE prompt_chunks SET is_deleted = 0 WHERE id = 'b1'", {"a1", "a2", "b1", "g1"}},
      {"DELETE FROM prompt_chunks WHERE id = 'g1'", {"a1", "a2", "b1"}},
      {"DELETE FROM source_images WHERE id = 'b'", {"a2"}},
      // Writes without foreign key checks: a chunk before its image, and an
      // image deleted with its chunks left.
      {"PRAGMA foreign_keys = OFF; INSERT INTO prompt_chunks (id, source_image_id, category, text_en) VALUES "
       "('l1', 'late', 'MOOD', 'red light')",
       {"a2"}},
      {"INSERT INTO source_images (id, image_local_path) VALUES ('late', 'l.png')", {"a2", "l1"}},
      {"DELETE FROM source_images WHERE id = 'a'", {"l1"}},
      {"DELETE FROM source_images WHERE id = 'late'", {}},
      {"INSERT INTO source_images (id, image_local_path) VALUES ('a', 'a.png'); PRAGMA foreign_keys = ON",
       {"a2"}},
  };
  // A write that changes the rows also gives them a new version and lists
  // the images whose rows changed.
  const auto version = [&] { return one(conn, "SELECT version FROM text_index_version"); };
  // The state before a write is needed to tell which rows it changed, so it is taken here for the
  // first step and again at the end of each pass through the loop.
  auto had = corvana::testing::full_text_state(conn);
  std::string had_version = version();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.write);
    if (*step.write) exec_ok(conn, step.write);
    // Compares the index with rows computed afresh, rowids included. The inner join leaves out
    // chunks whose image does not exist, so those must have no full-text row.
    EXPECT_EQ(rows(conn, "SELECT rowid, chunk_id, text_en FROM prompt_chunks_fts ORDER BY rowid"),
              rows(conn, "SELECT (i.rowid << 32) | c.rowid, c.id, c.text_en FROM prompt_chunks c JOIN source_images i "
                         "ON i.id = c.source_image_id WHERE c.is_deleted = 0 ORDER BY 1"));
    EXPECT_EQ(rows(conn, "SELECT chunk_id FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH 'red' ORDER BY 1"),
              step.red);
    corvana::testing::expect_full_text_changes_listed(conn, had, had_version);
    had = corvana::testing::full_text_state(conn);
    had_version = version();
  }
  // The version is a single row that is updated. More rows would make the reading above ambiguous.
  EXPECT_EQ(one(conn, "SELECT count(*) FROM text_index_version"), "1");
  EXPECT_EQ(one(conn, "PRAGMA integrity_check"), "ok");
  exec_ok(conn, "INSERT INTO prompt_chunks_fts (prompt_chunks_fts) VALUES ('integrity-check')");
}

TEST(DbMigrations, UpgradeFromVersion31CountsEachPersonasTags) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 31);
  // The links of p cover both images, those of q only the tombstoned j, and r has a tombstoned
  // link to i. So p has red hat twice, from c1 on i and c3 on j, and red once from c2, while c4 is
  // tombstoned and r has nothing yet.
  exec_ok(conn, R"sql(
    INSERT INTO source_images (id, image_local_path, is_deleted) VALUES ('i', 'images/i/i.png', 0),
      ('j', 'images/j/j.png', 1);
    INSERT INTO prompt_chunks (id, source_image_id, category, text_en, is_deleted) VALUES
      ('c1', 'i', 'SUBJECT', 'red hat', 0),
      ('c2', 'i', 'STYLE', 'red', 0),
      ('c3', 'j', 'SUBJECT', 'red hat', 0),
      ('c4', 'i', 'SUBJECT', 'red', 1);
    INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES ('c1', 'red hat', 'red hat'), ('c2', 'red', 'red'),
      ('c3', 'red hat', 'Red Hat'), ('c4', 'red', 'red');
    INSERT INTO personas (id, name) VALUES ('p', 'P'), ('q', 'Q'), ('r', 'R');
    INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, is_deleted) VALUES
      ('m1', 'p', 'i', 0), ('m2', 'p', 'j', 0), ('m3', 'q', 'j', 0), ('m4', 'r', 'i', 1);
  )sql");
  migrate_ok(conn);
  // Live chunks of linked images, the image itself live or not; tombstoned
  // links and chunks count for nothing.
  const Rows filled = {"p|red|STYLE|1", "p|red hat|SUBJECT|2", "q|red hat|SUBJECT|1"};
  EXPECT_EQ(rows(conn, "SELECT * FROM persona_tag_counts ORDER BY 1, 2, 3"), filled);
  // And they follow the writes after.
  exec_ok(conn, "UPDATE persona_source_image_mappings SET is_deleted = 0 WHERE id = 'm4';"
                "UPDATE prompt_chunks SET is_deleted = 0 WHERE id = 'c4';");
  // With its link live again, r gains the tags of c1, c2 and c4, all on image i. The revived c4
  // also adds red under SUBJECT for p, and q, which is not linked to i, stays as it was.
  EXPECT_EQ(rows(conn, "SELECT * FROM persona_tag_counts ORDER BY 1, 2, 3"),
            (Rows{"p|red|STYLE|1", "p|red|SUBJECT|1", "p|red hat|SUBJECT|2", "q|red hat|SUBJECT|1", "r|red|STYLE|1",
                  "r|red|SUBJECT|1", "r|red hat|SUBJECT|1"}));
}

// The image tags keyed by image rowid and tag id: the upgrade gives each kept
// pair the same count under its new keys, and the writes after (an image
// removed for good with its chunks, a retagged chunk, a new tag) keep them
// equal to a count from the tag rows.
TEST(DbMigrations, UpgradeFromVersion33KeysImageTagsByRowid) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 33);
  // Image i has red hat in two chunks, so its count is 2, not 1. The tag blue exists only on the
  // tombstoned c4 and must not show up until that chunk is revived.
  exec_ok(conn, R"sql(
    INSERT INTO source_images (id, image_local_path, is_deleted) VALUES ('i', 'images/i/i.png', 0),
      ('j', 'images/j/j.png', 1), ('k', 'images/k/k.png', 0);
    INSERT INTO prompt_chunks (id, source_image_id, category, text_en, is_deleted) VALUES
      ('c1', 'i', 'SUBJECT', 'red hat', 0),
      ('c2', 'i', 'STYLE', 'red, red hat', 0),
      ('c3', 'j', 'SUBJECT', 'red hat', 0),
      ('c4', 'k', 'SUBJECT', 'blue', 1),
      ('c5', 'k', 'MOOD', 'calm', 0);
    INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES ('c1', 'red hat', 'red hat'), ('c2', 'red', 'red'),
      ('c2', 'red hat', 'Red hat'), ('c3', 'red hat', 'Red Hat'), ('c4', 'blue', 'blue'), ('c5', 'calm', 'calm');
  )sql");
  // Translates the new number keys back to tag text and image id, so the rows can be set against
  // those read before the upgrade and against the count from the tag rows.
  const std::string kept =
      "SELECT t.tag_key, si.id, it.chunks FROM image_tags it JOIN tag_ids t ON t.id = it.tag_id JOIN source_images "
      "si ON si.rowid = it.image_rowid ORDER BY 1, 2";
  const std::string counted =
      "SELECT ct.tag_key, pc.source_image_id, COUNT(*) FROM prompt_chunks pc JOIN chunk_tags ct ON ct.chunk_id = "
      "pc.id WHERE pc.is_deleted = 0 GROUP BY 1, 2 ORDER BY 1, 2";
  // This has to be read before the upgrade, while image_tags still has the columns tag_key and
  // source_image_id.
  const Rows before = rows(conn, "SELECT tag_key, source_image_id, chunks FROM image_tags ORDER BY 1, 2");
  EXPECT_EQ(before, (Rows{"calm|k|1", "red|i|1", "red hat|i|2", "red hat|j|1"}));
  migrate_ok(conn);
  EXPECT_EQ(rows(conn, kept), before);
  // The columns are chunks, then images: red hat is in three chunks, c1, c2 and c3, on two images,
  // i and j.
  const Rows stats = {"calm|1|1", "red|1|1", "red hat|3|2"};
  EXPECT_EQ(rows(conn, "SELECT tag_key, chunks, images FROM tag_stats ORDER BY 1"), stats);

  // Each write starts from what the last one left. Deleting i removes red altogether and leaves
  // red hat on j alone; reviving c4 brings in blue; quiet is a tag not seen before and needs a new
  // id; the last write takes away the only red hat left.
  const char* writes[] = {
      "DELETE FROM source_images WHERE id = 'i'",
      "UPDATE prompt_chunks SET is_deleted = 0 WHERE id = 'c4'",
      "INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES ('c5', 'quiet', 'quiet')",
      "DELETE FROM chunk_tags WHERE chunk_id = 'c3'",
  };
  for (const char* write : writes) {
    SCOPED_TRACE(write);
    exec_ok(conn, write);
    // GROUP BY yields no group with a count of 0, so a pair or tag whose last chunk has gone must
    // lose its row and not stay at zero.
    EXPECT_EQ(rows(conn, kept), rows(conn, counted));
    EXPECT_EQ(rows(conn, "SELECT tag_key, chunks, images FROM tag_stats ORDER BY 1"),
              rows(conn, "SELECT ct.tag_key, COUNT(*), COUNT(DISTINCT pc.source_image_id) FROM prompt_chunks pc JOIN "
                         "chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0 GROUP BY 1 ORDER BY 1"));
  }
  EXPECT_EQ(one(conn, "PRAGMA foreign_key_check"), "<no row>");
}

TEST(DbMigrations, UpgradeFromVersion34NotesNewImagesForTheirThumbnail) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 34);
  exec_ok(conn, R"sql(
    INSERT INTO source_images (id, image_local_path, is_deleted) VALUES ('i', 'images/i/i.png', 0),
      ('j', 'images/j/j.png', 1);
  )sql");
  migrate_ok(conn);
  // Rows from before are left to the look over them in the background: a
  // pass is due, from the first row.
  EXPECT_EQ(rows(conn, "SELECT COUNT(*) FROM thumbnail_checks"), (Rows{"0"}));
  // A last rowid of 0 puts the start before the first image, and the empty end stamp marks the
  // pass as not finished.
  EXPECT_EQ(rows(conn, "SELECT last_rowid, pass_ended_at IS NULL FROM thumbnail_check_progress"), (Rows{"0|1"}));

  // One write and the whole content of thumbnail_checks after it. The entries add up, because the
  // cases run on one database without a reset.
  struct Case {
    const char* write;
    Rows noted;
  };
  const std::vector<Case> cases = {
      // A new live row (an import, a synced image) is noted; a synced tombstone is not.
      {"INSERT INTO source_images (id, image_local_path) VALUES ('k', 'images/k/k.png')", {"k|check"}},
      {"INSERT INTO source_images (id, image_local_path, is_deleted) VALUES ('t', 'images/t/t.png', 1)",
       {"k|check"}},
      // A tombstone that sync brings back is noted; other updates are not.
      {"UPDATE source_images SET is_deleted = 0 WHERE id = 'j'", {"j|check", "k|check"}},
      {"UPDATE source_images SET original_name = 'x', is_deleted = 0 WHERE id = 'i'", {"j|check", "k|check"}},
      // A failed one stays failed when its row is written again.
      {"UPDATE thumbnail_checks SET state = 'failed' WHERE source_image_id = 'k'", {"j|check", "k|failed"}},
      {"UPDATE source_images SET is_deleted = 1 WHERE id = 'k'", {"j|check", "k|failed"}},
      {"UPDATE source_images SET is_deleted = 0 WHERE id = 'k'", {"j|check", "k|failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    exec_ok(conn, c.write);
    EXPECT_EQ(rows(conn, "SELECT source_image_id, state FROM thumbnail_checks ORDER BY 1"), c.noted);
  }
}

TEST(DbMigrations, UpgradeFromVersion36ListsTheInbox) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 36);
  // There is one image for each state: without a link, with a live link, with a tombstoned link,
  // and tombstoned itself. Only the first and the third belong in the Inbox.
  exec_ok(conn, R"sql(
    INSERT INTO personas (id, name) VALUES ('p', 'Ada');
    INSERT INTO source_images (id, image_local_path, is_deleted) VALUES ('free', 'images/a.png', 0),
      ('linked', 'images/b.png', 0), ('unlinked', 'images/c.png', 0), ('gone', 'images/d.png', 1);
    INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, is_deleted) VALUES
      ('m1', 'p', 'linked', 0), ('m2', 'p', 'unlinked', 1), ('m3', 'p', 'gone', 1);
  )sql");
  migrate_ok(conn);
  // The live images without a live link, whatever their links' tombstones.
  EXPECT_EQ(rows(conn, "SELECT si.id FROM inbox_images ib JOIN source_images si ON si.rowid = ib.image_rowid "
                       "ORDER BY 1"),
            (Rows{"free", "unlinked"}));
  // Three changes, each of another kind: the linked image loses its link and enters, the
  // tombstoned image is revived and enters because its only link is tombstoned, and the unlinked
  // one gets its link back and leaves.
  exec_ok(conn, "UPDATE persona_source_image_mappings SET is_deleted = 1 WHERE id = 'm1'");
  exec_ok(conn, "UPDATE source_images SET is_deleted = 0 WHERE id = 'gone'");
  exec_ok(conn, "UPDATE persona_source_image_mappings SET is_deleted = 0 WHERE id = 'm2'");
  EXPECT_EQ(rows(conn, "SELECT si.id FROM inbox_images ib JOIN source_images si ON si.rowid = ib.image_rowid "
                       "ORDER BY 1"),
            (Rows{"free", "gone", "linked"}));
}

TEST(DbMigrations, UpgradeFromVersion37ListsEachPersonasImages) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 37);
  // The link m3 is live although its image is tombstoned, and m2 is tombstoned although its image
  // is live. The list goes by the link, so the first is in it and the second is not.
  exec_ok(conn, R"sql(
    INSERT INTO personas (id, name) VALUES ('p', 'Ada'), ('q', 'Bea');
    INSERT INTO source_images (id, image_local_path, is_deleted) VALUES ('a', 'images/a.png', 0),
      ('b', 'images/b.png', 0), ('gone', 'images/c.png', 1);
    INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, is_deleted) VALUES
      ('m1', 'p', 'a', 0), ('m2', 'p', 'b', 1), ('m3', 'q', 'gone', 0), ('m4', 'q', 'a', 0);
  )sql");
  migrate_ok(conn);
  const std::string listed =
      "SELECT p.persona_id, si.id FROM persona_images p JOIN source_images si ON si.rowid = p.image_rowid ORDER BY 1, 2";
  // Every live link, the image's tombstone notwithstanding.
  EXPECT_EQ(rows(conn, listed), (Rows{"p|a", "q|a", "q|gone"}));
  // Reviving m2 adds b for p, and tombstoning m4 removes a for q. Deleting the image for good
  // takes away the last entry of q, which its mere tombstone had not done.
  exec_ok(conn, "UPDATE persona_source_image_mappings SET is_deleted = 0 WHERE id = 'm2'");
  exec_ok(conn, "UPDATE persona_source_image_mappings SET is_deleted = 1 WHERE id = 'm4'");
  exec_ok(conn, "DELETE FROM source_images WHERE id = 'gone'");
  EXPECT_EQ(rows(conn, listed), (Rows{"p|a", "p|b"}));
}

// The names' trigram index holds every image's name, live or not, from the
// upgrade on, and follows every write that changes a name: the full-text
// index's own check compares it with the image rows.
TEST(DbMigrations, UpgradeFromVersion38IndexesImageNames) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 38);
  // The names differ in case, one belongs to a tombstoned image, one is NULL and one starts with a
  // letter outside ASCII.
  exec_ok(conn, R"sql(
    INSERT INTO source_images (id, image_local_path, original_name, is_deleted) VALUES
      ('a', 'images/a.png', 'Beach Day.png', 0), ('b', 'images/b.png', 'beach night.jpg', 1),
      ('c', 'images/c.png', NULL, 0), ('d', 'images/d.png', 'Ärger.png', 0);
  )sql");
  migrate_ok(conn);
  const std::string found = "SELECT si.id FROM image_names_fts n JOIN source_images si ON si.rowid = n.rowid "
                            "WHERE image_names_fts MATCH ?1 ORDER BY 1";
  // The phrase comes with its own double quotes, so FTS5 takes it as text to find and not as query
  // syntax. It needs at least three characters, the length of a trigram; "ärg" is just that long.
  auto matching = [&](const std::string& phrase) {
    auto st = conn.prepare(found);
    EXPECT_TRUE(st);
    st->bind(1, phrase);
    Rows out;
    while (*st->step()) out.push_back(*st->get_text(0));
    return out;
  };
  // The rank of 1 makes FTS5 compare the index with the table its text comes from, and not only
  // with itself. A difference makes the statement fail, and exec_ok reports it.
  auto sound = [&] { exec_ok(conn, "INSERT INTO image_names_fts (image_names_fts, rank) VALUES ('integrity-check', 1)"); };
  sound();
  EXPECT_EQ(matching("\"BEACH\""), (Rows{"a", "b"}));
  EXPECT_EQ(matching("\"ärg\""), (Rows{"d"}));

  // The writes build on each other, and each is listed with the images that a search for beach
  // then finds. They cover a name replaced, one given where there was NULL, one set to NULL, and
  // one written back unchanged with a tombstone. The same upsert form comes twice for e: it
  // inserts the first time and updates the second.
  const std::vector<std::pair<const char*, Rows>> writes = {
      {"UPDATE source_images SET original_name = 'dusk.png' WHERE id = 'a'", {"b"}},
      {"UPDATE source_images SET original_name = 'beach again.png', metadata = '{}' WHERE id = 'c'", {"b", "c"}},
      {"UPDATE source_images SET original_name = NULL WHERE id = 'b'", {"c"}},
      {"UPDATE source_images SET original_name = original_name, is_deleted = 1 WHERE id = 'c'", {"c"}},
      {"INSERT INTO source_images (id, image_local_path, original_name) VALUES ('e', 'images/e.png', 'BEACH.png') "
       "ON CONFLICT(id) DO UPDATE SET original_name = excluded.original_name",
       {"c", "e"}},
      {"INSERT INTO source_images (id, image_local_path, original_name) VALUES ('e', 'images/e.png', 'sand.png') "
       "ON CONFLICT(id) DO UPDATE SET original_name = excluded.original_name",
       {"c"}},
      {"DELETE FROM source_images WHERE id = 'c'", {}},
  };
  for (const auto& [write, beach] : writes) {
    SCOPED_TRACE(write);
    exec_ok(conn, write);
    // The check runs after each write, so damage to the index shows at the write that caused it
    // and not at the end.
    sound();
    EXPECT_EQ(matching("\"beach\""), beach);
  }
  // The second upsert must have put the new name in as well as taken the old one out.
  EXPECT_EQ(matching("\"sand\""), (Rows{"e"}));
}

TEST(DbMigrations, UpgradeFromVersion40KeepsTheSetsAsBits) {
  TempDir dir;
  DbConnection conn = at_version(dir.path() / "corvana.db", 40);
  // Rowids either side of a word's edge and on its top bit (which reads as
  // a negative number).
  exec_ok(conn, R"sql(
    INSERT INTO personas (id, name) VALUES ('p', 'Ada');
    INSERT INTO source_images (rowid, id, image_local_path, subject_type, is_deleted) VALUES
      (1, 'a', 'images/a.png', 'PHOTO', 0), (63, 'b', 'images/b.png', NULL, 0),
      (64, 'c', 'images/c.png', 'PHOTO', 0), (127, 'd', 'images/d.png', 'LANDSCAPE', 1),
      (200, 'e', 'images/e.png', NULL, 0);
    INSERT INTO prompt_chunks (id, source_image_id, category, text_en) VALUES
      ('ca', 'a', 'subject', 'red'), ('cb', 'b', 'subject', 'red, blue'), ('cc', 'c', 'subject', 'blue'),
      ('cd', 'd', 'subject', 'red');
    INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES ('ca', 'red', 'red'), ('cb', 'red', 'red'),
      ('cb', 'blue', 'blue'), ('cc', 'blue', 'blue'), ('cd', 'red', 'red');
    INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, is_deleted) VALUES
      ('m1', 'p', 'b', 0), ('m2', 'p', 'd', 0), ('m3', 'p', 'c', 1);
  )sql");
  migrate_ok(conn);
  // Rowid r is kept in word r / 64 as bit r % 64. So 63 is the top bit of word 0, which a signed
  // 64-bit integer shows as its smallest value, and 127 is the same bit of word 1. Rowid 64 gives
  // 1 in word 1, and 200 gives bit 8, 256, in word 3.
  const std::string bit63 = std::to_string(std::numeric_limits<std::int64_t>::min());
  // Bit 1 has the value 2, so adding 2 to the smallest integer sets it beside the top bit without
  // touching the others.
  const std::string red0 = std::to_string(std::numeric_limits<std::int64_t>::min() + 2);  // rowids 1 and 63
  const std::string tags =
      "SELECT t.tag_key, w.word, w.bits FROM tag_image_words w JOIN tag_ids t ON t.id = w.tag_id ORDER BY 1, 2";
  EXPECT_EQ(rows(conn, tags), (Rows{"blue|0|" + bit63, "blue|1|1", "red|0|" + red0,
                                    "red|1|" + bit63}));
  // The persona's images whatever their tombstones; the Inbox and the types
  // hold only live images.
  EXPECT_EQ(rows(conn, "SELECT persona_id, word, bits FROM persona_image_words ORDER BY 1, 2"),
            (Rows{"p|0|" + bit63, "p|1|" + bit63}));
  // Image a is rowid 1, c is 64 with only a tombstoned link, and e is 200. Word 2 would cover
  // rowids 128 to 191; no image is there, so it has no row.
  EXPECT_EQ(rows(conn, "SELECT word, bits FROM inbox_image_words ORDER BY 1"), (Rows{"0|2", "1|1", "3|256"}));
  // Images without a type are filed under an empty blob, and quote() makes that visible as X''.
  // LANDSCAPE is missing because its only image, d, is tombstoned.
  EXPECT_EQ(rows(conn, "SELECT quote(subject_type), word, bits FROM subject_type_image_words ORDER BY 1, 2"),
            (Rows{"'PHOTO'|0|2", "'PHOTO'|1|1", "X''|0|" + bit63, "X''|3|256"}));

  // Kept from then on: the last image of a word takes its row away.
  exec_ok(conn, "UPDATE source_images SET subject_type = 'PHOTO' WHERE id = 'e'");
  exec_ok(conn, "UPDATE source_images SET is_deleted = 1 WHERE id = 'c'");
  // Tombstoning image c just before does not touch the tag sets, which go by tags and chunks: red
  // keeps the tombstoned d in word 1. It is this delete that takes c out of blue.
  exec_ok(conn, "DELETE FROM chunk_tags WHERE chunk_id = 'cc'");
  exec_ok(conn, "UPDATE persona_source_image_mappings SET is_deleted = 1 WHERE id = 'm2'");
  // The row for blue in word 1 held only image c and is gone, not left with bits of 0.
  EXPECT_EQ(rows(conn, tags), (Rows{"blue|0|" + bit63, "red|0|" + red0,
                                    "red|1|" + bit63}));
  EXPECT_EQ(rows(conn, "SELECT persona_id, word, bits FROM persona_image_words ORDER BY 1, 2"), (Rows{"p|0|" + bit63}));
  EXPECT_EQ(rows(conn, "SELECT word, bits FROM inbox_image_words ORDER BY 1"), (Rows{"0|2", "3|256"}));
  // Image e has moved from the untyped set to PHOTO with its word and bit unchanged, 3 and 256,
  // and word 1 of PHOTO has gone with image c.
  EXPECT_EQ(rows(conn, "SELECT quote(subject_type), word, bits FROM subject_type_image_words ORDER BY 1, 2"),
            (Rows{"'PHOTO'|0|2", "'PHOTO'|3|256", "X''|0|" + bit63}));
}
