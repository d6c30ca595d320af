// Failed flushes and writes of the library file, from a disk that fails,
// is full or read-only: never passed in silence, told in plain words.
#include "db/flush_failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "db/db_pool.hpp"
#include "db/migrations.hpp"
#include "db/transaction.hpp"
#include "sync/sync_bundle.hpp"
#include "db_test_support.hpp"
#include "faulty_vfs.hpp"

using namespace corvana;
using corvana::testing::TempDir;

namespace {

struct FlushReset {
  ~FlushReset() { db::reset_flush_failure_for_tests(); }
};

// Enough rows in one commit that the log passes the mark where a checkpoint
// copies it back in the background.
Result<void> write_many(db::DbConnection& conn, int from) {
  return db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<void> {
    for (int i = 0; i < 1500; ++i)
      CORVANA_TRY(tx.execute("INSERT INTO t (k, b) VALUES (?1, zeroblob(4000))", from + i));
    return {};
  });
}

}  // namespace

// A checkpoint in the background (after a large commit, as at the end of a
// bundle's apply) meets a failing flush: the next write is refused with the
// cause, until a later flush succeeds.
TEST(FlushFailure, AFailedBackgroundFlushRefusesWritesUntilOneSucceeds) {
  TempDir dir;
  FlushReset reset;
  corvana::testing::FaultyVfs vfs;
  auto pool = db::DbPool::open(dir.path() / "corvana.db");
  ASSERT_TRUE(pool) << pool.error().display();
  auto conn = std::move(pool->get()).value();
  ASSERT_TRUE(conn.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, b BLOB)"));

  vfs.sync_errno = EIO;
  // The commit itself does not flush (synchronous NORMAL): it succeeds.
  ASSERT_TRUE(write_many(conn, 0));
  for (int i = 0; i < 200 && !db::pending_flush_failure(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(db::pending_flush_failure()) << "the failed flush was passed over";
  EXPECT_GT(vfs.syncs_failed.load(), 0);

  auto refused = conn.execute("INSERT INTO t (k, b) VALUES (-1, x'00')");
  ASSERT_FALSE(refused);
  const std::string text = refused.error().display();
  EXPECT_EQ(text.rfind("database error: nothing was saved: the library's last changes could not be written to "
                       "the disk (",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("the disk could not be read or written"), std::string::npos) << text;
  auto kept = conn.query_int64("SELECT count(*) FROM t WHERE k = -1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->value_or(-1), 0);

  // The disk is back: a flush tried again succeeds, and writes go in again.
  vfs.sync_errno = 0;
  bool wrote = false;
  for (int i = 0; i < 300 && !wrote; ++i) {
    wrote = static_cast<bool>(conn.execute("INSERT INTO t (k, b) VALUES (-2, x'00')"));
    if (!wrote) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(wrote);
  EXPECT_FALSE(db::pending_flush_failure());
}

// The same met by a bundle from another device: its rows commit (a commit
// does not flush), the flush after it fails, and the next bundle is refused
// with the cause instead of piling up on a disk that does not take it.
TEST(FlushFailure, AFlushFailedAfterABundleRefusesTheNextOne) {
  TempDir dir;
  FlushReset reset;
  corvana::testing::FaultyVfs vfs;
  auto pool = db::DbPool::open(dir.path() / "corvana.db");
  ASSERT_TRUE(pool) << pool.error().display();
  {
    auto conn = std::move(pool->get()).value();
    ASSERT_TRUE(db::run_migrations(conn));
  }
  auto bundle = [](int from) {
    models::SyncBundleRows rows;
    for (int i = from; i < from + 1500; ++i) {
      models::Persona p;
      char id[37];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
      p.id = id;
      p.name = "persona " + std::to_string(i);
      p.description = std::string(3000, 'd');
      p.created_at = p.updated_at = p.local_updated_at = "2024-01-01 00:00:00";
      rows.personas.push_back(p);
    }
    return rows;
  };
  vfs.sync_errno = EIO;
  auto applied = sync_bundle::apply_sync_bundle_blocking(*pool, bundle(0));
  ASSERT_TRUE(applied) << applied.error().display();
  for (int i = 0; i < 200 && !db::pending_flush_failure(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(db::pending_flush_failure()) << "the failed flush after the bundle was passed over";
  auto refused = sync_bundle::apply_sync_bundle_blocking(*pool, bundle(5000));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("could not be written to the disk"), std::string::npos)
      << refused.error().display();
  vfs.sync_errno = 0;
}

// A write the disk refuses is told with what the fault is and what to do:
// a full quota and a read-only disk are not "disk I/O error" alone.
TEST(FlushFailure, WritesTheDiskRefusesSayWhyInPlainWords) {
  struct Case {
    int err;
    const char* words;
  };
  const Case cases[] = {
      {EDQUOT, "the disk quota of your user account is used up; free some space in your account"},
      {EROFS, "the disk that holds the library is read-only; mount it for writing"},
      {EIO, "the disk could not be read or written; it may be failing or disconnected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    FlushReset reset;
    corvana::testing::FaultyVfs vfs;
    auto conn = db::DbConnection::open(dir.path() / "corvana.db");
    ASSERT_TRUE(conn) << conn.error().display();
    ASSERT_TRUE(conn->exec("CREATE TABLE t (k INTEGER PRIMARY KEY, b BLOB)"));
    vfs.write_errno = c.err;
    auto wrote = conn->execute("INSERT INTO t (k, b) VALUES (1, zeroblob(5000))");
    vfs.write_errno = 0;
    ASSERT_FALSE(wrote);
    const std::string text = wrote.error().display();
    EXPECT_EQ(text.rfind(std::string("database error: disk I/O error: ") + c.words, 0), 0u) << "[" << text << "]";
    EXPECT_TRUE(text.ends_with("then try again")) << text;
    ASSERT_TRUE(wrote.error().source());
    EXPECT_EQ(wrote.error().source()->system_errno, c.err) << wrote.error().debug();
  }
}
