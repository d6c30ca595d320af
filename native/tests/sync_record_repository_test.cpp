/*
 * Checks how sync records are stored per provider, against a real database opened by the command
 * harness. Rows go in through upsert, or raw SQL where a test needs a state upsert cannot produce,
 * and are read back through list_for_provider. Each test opens its own harness, so row counts and
 * positions depend only on what that test wrote.
 */
#include "repositories/sync_record_repository.hpp"

#include <gtest/gtest.h>

#include "command_test_support.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::exec_ok;

namespace {

// The uploaded_at given here is a marker: upsert must replace it with its own time, so finding
// "ignored" in a listed row means the caller's value was stored.
SyncRecord record(const std::string& provider, const std::string& path, std::int64_t size = 1) {
  SyncRecord r;
  r.provider = provider;
  r.path = path;
  r.size_bytes = size;
  r.content_sha256 = std::string(64, 'a');
  r.uploaded_at = "ignored";
  return r;
}

// A failed listing marks the test as failed and yields an empty list, so the caller's comparison
// still runs without dereferencing an error.
std::vector<std::string> paths(const Result<std::vector<SyncRecord>>& listed) {
  std::vector<std::string> out;
  EXPECT_TRUE(listed);
  if (listed)
    for (const auto& r : *listed) out.push_back(r.path);
  return out;
}

}  // namespace

TEST(SyncRecordRepository, UpsertReplacesAndRestamps) {
  CommandHarness h;
  auto c = h.conn();
  auto first = record("google_drive", "images/a/a.png", 10);
  first.local_mtime_secs = 1700000000;
  first.remote_id = "r1";
  ASSERT_TRUE(SyncRecordRepository::upsert(c, first));
  // Backdated because both upserts can fall within the same second; without this, a stamp left
  // unchanged could not be told from a fresh one.
  exec_ok(c, "UPDATE sync_records SET uploaded_at = '2000-01-01 00:00:00'");

  auto second = record("google_drive", "images/a/a.png", 20);
  second.content_sha256 = std::string(64, 'b');
  // The first write set both optional fields, so empty ones here show that a replacement clears
  // old values instead of keeping them.
  second.local_mtime_secs = std::nullopt;
  second.remote_id = std::nullopt;
  ASSERT_TRUE(SyncRecordRepository::upsert(c, second));

  auto listed = SyncRecordRepository::list_for_provider(c, "google_drive");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const auto& r = (*listed)[0];
  EXPECT_EQ(r.size_bytes, 20);
  EXPECT_EQ(r.content_sha256, std::string(64, 'b'));
  EXPECT_EQ(r.local_mtime_secs, std::nullopt);
  EXPECT_EQ(r.remote_id, std::nullopt);
  EXPECT_NE(r.uploaded_at, "2000-01-01 00:00:00");  // every write stamps the current time
  EXPECT_NE(r.uploaded_at, "ignored");
  // 19 characters is the length of "2000-01-01 00:00:00", with no fraction or zone suffix.
  EXPECT_EQ(r.uploaded_at.size(), 19u);

  // Large sizes and modification times are kept whole.
  auto big = record("google_drive", "images/b/b.png", 5'000'000'000);
  big.local_mtime_secs = -1;
  ASSERT_TRUE(SyncRecordRepository::upsert(c, big));
  auto again = SyncRecordRepository::list_for_provider(c, "google_drive");
  ASSERT_TRUE(again);
  // Index 1 relies on the listing's path order: images/a/a.png comes before images/b/b.png.
  EXPECT_EQ((*again)[1].size_bytes, 5'000'000'000);
  EXPECT_EQ((*again)[1].local_mtime_secs, -1);
}

TEST(SyncRecordRepository, ProvidersAreSeparateAndExact) {
  CommandHarness h;
  auto c = h.conn();
  EXPECT_EQ(paths(SyncRecordRepository::list_for_provider(c, "google_drive")), std::vector<std::string>{});
  // Inserted out of order; the listing must sort by byte value, where "I" (0x49) precedes "i"
  // (0x69).
  for (const char* p : {"metadata/dev.json.gz.enc", "images/z/z.png", "images/a/a.png", "Images/c/c.png"})
    ASSERT_TRUE(SyncRecordRepository::upsert(c, record("google_drive", p)));
  ASSERT_TRUE(SyncRecordRepository::upsert(c, record("onedrive", "images/a/a.png")));
  // The padded name is a provider of its own, so deleting "onedrive" below must remove one row and
  // leave this one.
  ASSERT_TRUE(SyncRecordRepository::upsert(c, record(" onedrive ", "images/a/a.png")));

  EXPECT_EQ(paths(SyncRecordRepository::list_for_provider(c, "google_drive")),
            (std::vector<std::string>{"Images/c/c.png", "images/a/a.png", "images/z/z.png",
                                      "metadata/dev.json.gz.enc"}));

  auto removed = SyncRecordRepository::delete_for_provider(c, "onedrive");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);
  EXPECT_EQ(paths(SyncRecordRepository::list_for_provider(c, " onedrive ")),
            std::vector<std::string>{"images/a/a.png"});
  EXPECT_EQ(paths(SyncRecordRepository::list_for_provider(c, "google_drive")).size(), 4u);
  EXPECT_EQ(*SyncRecordRepository::delete_for_provider(c, "nobody"), 0u);
}

TEST(SyncRecordRepository, UnreadableRowIsADatabaseError) {
  CommandHarness h;
  auto c = h.conn();
  // Raw SQL is needed because SyncRecord holds the size as a number and cannot carry text such as
  // 'big'.
  exec_ok(
      c,
      "INSERT INTO sync_records (provider, path, size_bytes, content_sha256) VALUES ('p', 'x', 'big', 'h')");
  auto listed = SyncRecordRepository::list_for_provider(c, "p");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), AppError::Kind::Database);
}
