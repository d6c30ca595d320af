// Large bundles next to other writers: the user's own writes, other bundles,
// and a process killed in the middle of an apply.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "command_test_support.hpp"
#include "db/migrations.hpp"
#include "sync/sync_bundle.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::one;
using corvana::testing::TempDir;
using Json = nlohmann::json;

namespace {

constexpr int kChunksPerImage = 9;

std::string id_of(char kind, int set, int n) {
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8%03x-%012x", static_cast<unsigned>(kind),
                static_cast<unsigned>(set), static_cast<unsigned>(n));
  return buf;
}

// A library of `images` images with nine chunks each (two tags per chunk),
// one persona and one mapping per image: 1 + 11 * images rows.
models::SyncBundleRows library(int set, int images) {
  const std::string stamp = "2024-01-01 00:00:00";
  models::SyncBundleRows b;
  models::Persona p;
  p.id = id_of('p', set, 0);
  p.name = "P";
  p.created_at = p.updated_at = p.local_updated_at = stamp;
  b.personas.push_back(p);
  for (int i = 0; i < images; ++i) {
    models::SourceImage img;
    img.id = id_of('i', set, i);
    img.image_local_path = "images/" + img.id + "/" + img.id + ".jpg";
    img.created_at = img.local_updated_at = stamp;
    for (int c = 0; c < kChunksPerImage; ++c) {
      models::PromptChunk chunk;
      chunk.id = id_of('c', set, i * kChunksPerImage + c);
      chunk.source_image_id = img.id;
      chunk.category = "SUBJECT";
      chunk.text_en = "tag " + std::to_string(c) + ", image " + std::to_string(i);
      chunk.confidence = 1;
      chunk.created_at = chunk.local_updated_at = stamp;
      b.prompt_chunks.push_back(std::move(chunk));
    }
    b.persona_source_image_mappings.push_back({id_of('m', set, i), p.id, img.id, stamp, false});
    b.source_images.push_back(std::move(img));
  }
  return b;
}

std::int64_t rows_of(db::DbConnection& c) {
  return std::stoll(
      one(c,
          "SELECT (SELECT count(*) FROM personas) + (SELECT count(*) FROM source_images) + "
          "(SELECT count(*) FROM prompt_chunks) + (SELECT count(*) FROM persona_source_image_mappings)"));
}

}  // namespace

TEST(SyncBundleConcurrency, UserWritesDuringALargeApplySucceed) {
  CommandHarness h;
  const auto bundle = library(1, 4000);  // 44,001 rows: many batches
  const std::string args = Json{{"rows", Json::parse(json::to_json(bundle))}}.dump();
  std::mutex m;
  std::condition_variable cv;
  std::optional<catalogue::Answer> answer;
  ASSERT_TRUE(h.dispatcher->dispatch({"apply_sync_bundle", Json::parse(args)}, [&](catalogue::Answer a) {
    std::lock_guard lock(m);
    answer = std::move(a);
    cv.notify_all();
  }));
  auto applied = [&] {
    std::lock_guard lock(m);
    return answer.has_value();
  };
  // Writes of the window (synchronous commands) while the bundle goes in:
  // they start once the apply holds the write lock or has committed a batch
  // (a fast machine may take the whole bundle in one batch).
  auto c = h.conn();
  sqlite3* probe = nullptr;
  ASSERT_EQ(sqlite3_open_v2(sqlite3_db_filename(c.raw(), "main"), &probe, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const auto apply_holds_lock = [&] {
    if (sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return true;
    sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  };
  while (!applied() && !apply_holds_lock() && one(c, "SELECT count(*) FROM prompt_chunks") == "0")
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  sqlite3_close_v2(probe);
  int writes_during = 0;
  for (int k = 0; k < 20; ++k) {
    const bool during = !applied();
    h.ok("create_persona", Json{{"name", "Mine " + std::to_string(k)}}.dump());
    writes_during += during ? 1 : 0;
  }
  EXPECT_GT(writes_during, 0) << "the apply ended before the first write";
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return answer.has_value(); });
  }
  ASSERT_TRUE(answer->ok) << answer->json;
  EXPECT_EQ(answer->json, "44001");
  EXPECT_EQ(one(c, "SELECT count(*) FROM personas WHERE name LIKE 'Mine %'"), "20");
  EXPECT_EQ(rows_of(c), 44001 + 20);
}

TEST(SyncBundleConcurrency, ThreeConcurrentAppliesAllSucceedWithExactCounts) {
  CommandHarness h;
  const auto a = library(1, 1500), b = library(2, 1500);  // 16,501 rows each
  // Two different bundles, and the first one a second time at once: each row
  // is counted by exactly one of the applies that carry it.
  const models::SyncBundleRows* bundles[] = {&a, &b, &a};
  std::vector<Result<std::uint32_t>> results(3, Result<std::uint32_t>(0u));
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back(
        [&, i] { results[i] = sync_bundle::apply_sync_bundle_blocking(h.state->db_pool, *bundles[i]); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*results[1], 16501u);
  EXPECT_EQ(*results[0] + *results[2], 16501u);
  auto c = h.conn();
  EXPECT_EQ(rows_of(c), 2 * 16501);
  EXPECT_EQ(one(c, "SELECT count(*) FROM chunk_tags"), std::to_string(2 * 1500 * kChunksPerImage * 2));
  EXPECT_EQ(one(c, "SELECT count(*) FROM prompt_chunks_fts"), std::to_string(2 * 1500 * kChunksPerImage));
}

// A process killed while it applies keeps every batch it committed and
// nothing of the one it was writing: the file passes the integrity checks,
// every stored chunk has its tag and full-text rows and is counted in the tag
// aggregates, the rows present are a first part of the bundle, and applying
// the bundle again brings exactly the rest.
TEST(SyncBundleConcurrency, KilledDuringAnApplyLeavesWholeBatches) {
  TempDir dir;
  const auto path = dir.path() / "corvana.db";
  {
    auto conn = db::DbConnection::open(path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::run_migrations(*conn));
  }
  const auto bundle = library(1, 10000);  // 110,001 rows
  const std::int64_t total = 110001;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto conn = db::DbConnection::open(path);
    if (!conn) _exit(2);
    (void)sync_bundle::apply_bundle(*conn, bundle, [](const std::string&) {});
    _exit(3);
  }
  auto c = std::move(db::DbConnection::open(path)).value();
  while (one(c, "SELECT count(*) FROM prompt_chunks") == "0")
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the apply ended before it was killed";

  EXPECT_EQ(one(c, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(one(c, "PRAGMA foreign_key_check"), "<no row>");
  corvana::testing::exec_ok(c,
                            "INSERT INTO prompt_chunks_fts (prompt_chunks_fts) VALUES ('integrity-check')");
  const std::int64_t present = rows_of(c);
  EXPECT_GT(present, 0);
  EXPECT_LT(present, total);
  // A batch's deferred upkeep of the tag aggregates never outlives it.
  EXPECT_EQ(one(c, "SELECT (SELECT count(*) FROM tag_index_pending) + (SELECT count(*) FROM tag_index_deferral)"),
            "0");
  EXPECT_EQ(one(c, "SELECT sum(chunks) FROM category_tag_counts"),
            one(c, "SELECT count(*) FROM chunk_tags ct JOIN prompt_chunks pc ON pc.id = ct.chunk_id WHERE "
                   "pc.is_deleted = 0"));
  const std::string chunks = one(c, "SELECT count(*) FROM prompt_chunks");
  EXPECT_EQ(one(c, "SELECT count(*) FROM prompt_chunks_fts"), chunks);
  EXPECT_EQ(one(c, "SELECT count(*) FROM chunk_tags"), std::to_string(2 * std::stoll(chunks)));
  // The first rows in bundle order: all images before any chunk, the chunks a prefix.
  EXPECT_EQ(one(c, "SELECT count(*) FROM source_images"), "10000");
  EXPECT_EQ(one(c, "SELECT max(id) FROM prompt_chunks"),
            bundle.prompt_chunks[static_cast<std::size_t>(std::stoll(chunks)) - 1].id);

  auto again = sync_bundle::apply_bundle(c, bundle, [](const std::string&) {});
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(static_cast<std::int64_t>(*again), total - present);
  EXPECT_EQ(rows_of(c), total);
}
