// The check of the library file: in idle time, a table at a time, with a
// record of where the pass got to.
#include "app/database_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/damage.hpp"
#include "db/migrations.hpp"
#include "db_test_support.hpp"

using namespace corvana;
using corvana::testing::TempDir;

namespace {

struct DamageReset {
  ~DamageReset() { db::reset_damage_for_tests(); }
};

// Three tables; the middle one large enough to span many pages.
std::filesystem::path make_file(const TempDir& dir) {
  const auto file = dir.path() / "corvana.db";
  auto conn = db::DbConnection::open(file);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn->exec("CREATE TABLE a (x INTEGER); CREATE TABLE b (k INTEGER PRIMARY KEY, v TEXT);"
                         "CREATE INDEX b_v ON b (v); CREATE TABLE c (y TEXT); INSERT INTO a VALUES (1);"));
  EXPECT_TRUE(conn->exec("BEGIN"));
  for (int i = 0; i < 4000; ++i)
    EXPECT_TRUE(conn->execute("INSERT INTO b (v) VALUES (?1)", std::string(300, static_cast<char>('a' + i % 26))));
  EXPECT_TRUE(conn->exec("COMMIT"));
  EXPECT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  return file;
}

std::string record_of(const std::filesystem::path& file) {
  std::ifstream in(check_record_path(file));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(DatabaseCheck, IdleTimeSlicesWalkTheFileTableByTableAndRecordWhereTheyGotTo) {
  TempDir dir;
  const auto file = make_file(dir);
  // [table checked, whether the pass is done, what the record then says]
  const std::tuple<std::string, bool, std::string> steps[] = {
      {"a", false, "after a\n"}, {"b", false, "after b\n"}, {"c", true, "done "}};
  for (const auto& [table, done, recorded] : steps) {
    SCOPED_TRACE(table);
    auto slice = check_next_slice(file);
    ASSERT_TRUE(slice) << slice.error().display();
    ASSERT_TRUE(*slice);
    EXPECT_EQ((*slice)->table, table);
    EXPECT_EQ((*slice)->pass_done, done);
    EXPECT_FALSE((*slice)->damaged);
    EXPECT_NE(record_of(file).find(recorded), std::string::npos) << record_of(file);
  }
  // A pass that finished a moment ago is not begun again; one older than
  // the interval is.
  auto again = check_next_slice(file);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  again = check_next_slice(file, std::chrono::hours(0));
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->table, "a");
  EXPECT_FALSE(db::database_damaged());
}

TEST(DatabaseCheck, AnIdleTimeSliceFindsDamageInItsTable) {
  TempDir dir;
  DamageReset reset;
  const auto file = make_file(dir);
  const auto size = std::filesystem::file_size(file);
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size / 2));
    const std::string garbage(16 * 1024, '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  bool found = false;
  for (int i = 0; i < 4 && !found; ++i) {
    auto slice = check_next_slice(file);
    ASSERT_TRUE(slice) << slice.error().display();
    ASSERT_TRUE(*slice);
    found = (*slice)->damaged;
    if (found) EXPECT_EQ((*slice)->table, "b");
    if (!found) EXPECT_FALSE((*slice)->pass_done) << "the pass ended without finding the damage";
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(db::database_damaged());
}

// A library as the program makes it, full-text and name indexes included
// (virtual tables and their shadow tables), is walked to its end and found
// sound.
TEST(DatabaseCheck, TheIdleTimePassWalksAWholeLibrary) {
  TempDir dir;
  DamageReset reset;
  const auto file = dir.path() / "corvana.db";
  {
    auto conn = db::DbConnection::open(file);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::run_migrations(*conn));
    ASSERT_TRUE(conn->exec(
        "INSERT INTO source_images (id, image_local_path, original_name) VALUES ('i', 'images/i.png', 'Beach.png');"
        "INSERT INTO prompt_chunks (id, source_image_id, category, text_en) VALUES ('c', 'i', 'SUBJECT', 'sky');"
        "PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  std::vector<std::string> walked;
  for (int guard = 0; guard < 200; ++guard) {
    auto slice = check_next_slice(file);
    ASSERT_TRUE(slice) << slice.error().display();
    ASSERT_TRUE(*slice);
    EXPECT_FALSE((*slice)->damaged) << (*slice)->table << ": " << (*slice)->finding;
    walked.push_back((*slice)->table);
    if ((*slice)->pass_done) break;
  }
  for (const char* table : {"image_names_fts", "image_names_fts_data", "prompt_chunks_fts", "source_images"})
    EXPECT_NE(std::find(walked.begin(), walked.end(), table), walked.end()) << table;
  EXPECT_FALSE(db::database_damaged());
}
