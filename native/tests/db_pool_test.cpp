#include "db/db_pool.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "db/counting_functions.hpp"
#include "db/transaction.hpp"
#include "db_test_support.hpp"

using namespace corvana;
using namespace corvana::db;
using corvana::testing::exec_ok;
using corvana::testing::one;
using corvana::testing::TempDir;

namespace {

PoolOptions fast_options() {
  PoolOptions o;
  o.connection_timeout = std::chrono::milliseconds(300);
  o.retry_initial = std::chrono::milliseconds(5);
  return o;
}

}  // namespace

TEST(DbPool, EveryConnectionCarriesTheSetUp) {
  TempDir dir;
  auto pool = DbPool::open(dir.path() / "corvana.db");
  ASSERT_TRUE(pool) << pool.error().display();
  EXPECT_EQ(pool->stats().open, 10u);
  std::vector<DbConnection> held;
  for (int i = 0; i < 10; ++i) {
    auto conn = pool->get();
    ASSERT_TRUE(conn) << conn.error().display();
    EXPECT_EQ(one(*conn, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(one(*conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(one(*conn, "PRAGMA synchronous"), "1");
    EXPECT_EQ(sqlite3_limit(conn->raw(), SQLITE_LIMIT_VARIABLE_NUMBER, -1), 32766);
    held.push_back(std::move(*conn));
  }
}

TEST(DbPool, AWriterWaitsForTheLockInsteadOfFailing) {
  TempDir dir;
  auto pool = DbPool::open(dir.path() / "corvana.db");
  ASSERT_TRUE(pool) << pool.error().display();
  auto holder = std::move(pool->get()).value();
  auto writer = std::move(pool->get()).value();
  exec_ok(writer, "CREATE TABLE t (x INTEGER)");
  exec_ok(holder, "BEGIN IMMEDIATE; INSERT INTO t VALUES (1)");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    exec_ok(holder, "COMMIT");
  });
  auto wrote = writer.execute("INSERT INTO t VALUES (2)");
  release.join();
  ASSERT_TRUE(wrote) << wrote.error().display();
  EXPECT_EQ(one(writer, "SELECT count(*) FROM t"), "2");
}

TEST(DbPool, EleventhBorrowerTimesOut) {
  TempDir dir;
  auto pool = DbPool::open(dir.path() / "corvana.db", fast_options());
  ASSERT_TRUE(pool) << pool.error().display();
  std::vector<DbConnection> held;
  for (int i = 0; i < 10; ++i) held.push_back(std::move(pool->get()).value());
  auto eleventh = pool->get();
  ASSERT_FALSE(eleventh);
  EXPECT_EQ(eleventh.error().kind(), AppError::Kind::Pool);
  EXPECT_EQ(eleventh.error().display(), "database pool error: timed out waiting for connection");

  held.pop_back();  // dropping a handle gives the connection back
  EXPECT_TRUE(pool->get());
}

// Waiting would not make a folder a database: the pool fails with the
// opening's own error (and SQLite's code) instead of at the timeout.
TEST(DbPool, UnopenableFileFailsWithTheLastError) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "corvana.db");
  auto pool = DbPool::open(dir.path() / "corvana.db", fast_options());
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().kind(), AppError::Kind::Pool);
  EXPECT_EQ(pool.error().display(), "database pool error: unable to open database file");
  ASSERT_TRUE(pool.error().source());
  EXPECT_EQ(pool.error().source()->code & 0xff, SQLITE_CANTOPEN);
}

TEST(DbPool, SweepReplacesIdleAndExpiredConnections) {
  struct Case {
    const char* name;
    std::chrono::seconds advance;
    bool hold_one;
    std::size_t replaced;
  };
  const Case cases[] = {
      {"still fresh", std::chrono::seconds(599), false, 0},
      {"idle limit reached", std::chrono::seconds(600), false, 10},
      // A borrowed connection is not touched by the sweep.
      {"idle limit, one borrowed", std::chrono::seconds(600), true, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto offset = std::make_shared<std::atomic<long long>>(0);
    PoolOptions o = fast_options();
    o.sweep_interval = std::chrono::hours(1);  // only sweep_now() sweeps
    o.now = [offset] { return std::chrono::steady_clock::now() + std::chrono::seconds(offset->load()); };
    auto pool = DbPool::open(dir.path() / "corvana.db", o);
    ASSERT_TRUE(pool) << pool.error().display();
    std::optional<DbConnection> held;
    if (c.hold_one) held.emplace(std::move(pool->get()).value());
    offset->store(c.advance.count());
    ASSERT_TRUE(pool->sweep_now());
    auto s = pool->stats();
    EXPECT_EQ(s.open, 10u);
    EXPECT_EQ(s.opened_total, 10u + c.replaced);
  }
}

TEST(DbPool, LifetimeLimitAppliesEvenToRecentlyUsedConnections) {
  TempDir dir;
  auto offset = std::make_shared<std::atomic<long long>>(0);
  PoolOptions o = fast_options();
  o.sweep_interval = std::chrono::hours(1);
  o.now = [offset] { return std::chrono::steady_clock::now() + std::chrono::seconds(offset->load()); };
  auto pool = DbPool::open(dir.path() / "corvana.db", o);
  ASSERT_TRUE(pool);
  offset->store(1800);
  {
    // Used just now: not idle, but opened 1800 s ago.
    std::vector<DbConnection> all;
    for (int i = 0; i < 10; ++i) all.push_back(std::move(pool->get()).value());
  }
  ASSERT_TRUE(pool->sweep_now());
  EXPECT_EQ(pool->stats().opened_total, 20u);
}

TEST(DbPool, ConnectionReturnedInsideATransactionIsRolledBack) {
  TempDir dir;
  auto pool = DbPool::open(dir.path() / "corvana.db", fast_options());
  ASSERT_TRUE(pool);
  {
    auto conn = std::move(pool->get()).value();
    exec_ok(conn, "CREATE TABLE t (x INTEGER)");
    exec_ok(conn, "BEGIN IMMEDIATE; INSERT INTO t VALUES (1);");
  }
  auto conn = std::move(pool->get()).value();
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(one(conn, "SELECT count(*) FROM t"), "0");
  // And the write lock was released with it.
  EXPECT_TRUE(conn.execute("INSERT INTO t VALUES (?1)", 2));
}

TEST(DbTransaction, TenConcurrentWritersAllSucceed) {
  TempDir dir;
  auto pool = DbPool::open(dir.path() / "corvana.db");
  ASSERT_TRUE(pool);
  {
    auto conn = std::move(pool->get()).value();
    exec_ok(conn, "CREATE TABLE counters (id INTEGER PRIMARY KEY, n INTEGER NOT NULL)");
    exec_ok(conn, "INSERT INTO counters VALUES (1, 0)");
  }
  constexpr int kThreads = 10, kRounds = 30;
  std::atomic<int> failures{0};
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto conn = pool->get();
      if (!conn) {
        ++failures;
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        // Read first, then write: the pattern that fails at once under a deferred BEGIN.
        auto r = with_transaction(*conn, [](DbConnection& tx) -> Result<void> {
          auto n = CORVANA_TRY(tx.query_int64("SELECT n FROM counters WHERE id = 1"));
          CORVANA_TRY_VOID(tx.execute("UPDATE counters SET n = ?1 WHERE id = 1", n.value_or(0) + 1));
          return {};
        });
        if (!r) {
          ++failures;
          errors[t] = r.error().display();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << errors[0];
  auto conn = std::move(pool->get()).value();
  EXPECT_EQ(one(conn, "SELECT n FROM counters"), std::to_string(kThreads * kRounds));
}

// A long batched write keeps its pages in the write-ahead log while it runs,
// even when another connection commits meanwhile, and copies them into the
// database once it is done.
TEST(DbTransaction, ABatchedWriteCheckpointsOnlyWhenItIsDone) {
  TempDir dir;
  const auto file = dir.path() / "t.db";
  auto conn = std::move(DbConnection::open(file)).value();
  auto other = std::move(DbConnection::open(file)).value();
  exec_ok(conn, "CREATE TABLE t (x BLOB)");
  ASSERT_TRUE(with_transaction(conn, [](DbConnection& tx) { return tx.exec("INSERT INTO t VALUES (1)"); }));
  const auto db_size = [&] { return std::filesystem::file_size(file); };
  const auto before = db_size();
  {
    BatchedWrite w(conn, 1);
    ASSERT_TRUE(w.begin());
    for (int i = 0; i < 3; ++i) {  // about 500 pages each
      ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (zeroblob(2000000))"));
      ASSERT_TRUE(w.row_done());
    }
    // Past the usual automatic checkpoint size: a commit would copy the log.
    ASSERT_GE(conn.wal_frames(), kAutoCheckpointFrames);
    // Another writer commits between two batches. On a loaded machine it may
    // miss one step aside; it gets the next.
    std::atomic<bool> user_done{false};
    std::thread user([&] {
      EXPECT_TRUE(with_transaction(other, [](DbConnection& tx) { return tx.exec("INSERT INTO t VALUES (2)"); }));
      user_done = true;
    });
    while (!writer_waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool batches_ok = true;
    while (batches_ok && !user_done) batches_ok = w.row_done().has_value();
    user.join();
    ASSERT_TRUE(batches_ok);
    EXPECT_EQ(db_size(), before);
    ASSERT_TRUE(w.commit());
    // Then the log is copied back, soon after the last commit.
    for (int i = 0; i < 1000 && db_size() <= before + 3 * 2000000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(db_size(), before + 3 * 2000000);
  }
  // Done: a commit that leaves a large log has it copied back again, soon
  // after and without the committing connection waiting for it.
  const auto after = db_size();
  ASSERT_TRUE(with_transaction(conn, [](DbConnection& tx) { return tx.exec("INSERT INTO t VALUES (zeroblob(6000000))"); }));
  for (int i = 0; i < 1000 && db_size() <= after + 6000000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(db_size(), after + 6000000);
}

// A library closed right after a commit that left a large log, then removed
// and created again at the same path (a reset, a restore), keeps exactly what
// is written into the new file: the checkpoint that the old file's commit
// asked for must neither copy the new log into the removed file nor remove
// the new log when it is done.
TEST(DbTransaction, ALibraryReplacedAtItsPathRightAfterALargeCommitKeepsItsRows) {
  TempDir dir;
  const auto file = dir.path() / "t.db";
  const auto remove_library = [&] {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ec);
  };
  for (int round = 0; round < 4; ++round) {
    remove_library();
    {
      auto old = std::move(DbConnection::open(file)).value();
      exec_ok(old, "CREATE TABLE t (x BLOB)");
      ASSERT_TRUE(with_transaction(old, [](DbConnection& tx) { return tx.exec("INSERT INTO t VALUES (zeroblob(60000000))"); }));
    }
    remove_library();
    auto conn = std::move(DbConnection::open(file)).value();
    exec_ok(conn, "CREATE TABLE kept (x INTEGER)");
    ASSERT_TRUE(with_transaction(conn, [](DbConnection& tx) { return tx.exec("INSERT INTO kept VALUES (1)"); }));
    // Long enough for a checkpoint of the old file to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto reader = std::move(DbConnection::open(file)).value();
    ASSERT_EQ(one(reader, "PRAGMA quick_check"), "ok") << "round " << round;
    ASSERT_EQ(one(reader, "SELECT count(*) FROM kept"), "1") << "round " << round;
  }
}

TEST(DbTransaction, CommitsOnSuccessAndRollsBackOnTheFirstError) {
  TempDir dir;
  auto conn = std::move(DbConnection::open(dir.path() / "t.db")).value();
  exec_ok(conn, "CREATE TABLE t (x INTEGER PRIMARY KEY)");

  auto ok = with_transaction(conn, [](DbConnection& tx) -> Result<int> {
    CORVANA_TRY_VOID(tx.execute("INSERT INTO t VALUES (1)"));
    return 7;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);

  auto failed = with_transaction(conn, [](DbConnection& tx) -> Result<void> {
    CORVANA_TRY_VOID(tx.execute("INSERT INTO t VALUES (2)"));
    CORVANA_TRY_VOID(tx.execute("INSERT INTO t VALUES (1)"));  // duplicate
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "database error: UNIQUE constraint failed: t.x");
  EXPECT_EQ(failed.error().source()->code, SQLITE_CONSTRAINT_PRIMARYKEY);

  EXPECT_THROW(with_transaction(conn,
                                [](DbConnection& tx) -> Result<void> {
                                  (void)tx.execute("INSERT INTO t VALUES (3)");
                                  throw std::runtime_error("library failure");
                                }),
               std::runtime_error);

  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(corvana::testing::rows(conn, "SELECT x FROM t"), std::vector<std::string>{"1"});
}

TEST(DbStatement, BindsAndReadsEveryType) {
  TempDir dir;
  auto conn = std::move(DbConnection::open(dir.path() / "t.db")).value();
  exec_ok(conn, "CREATE TABLE v (t TEXT, i INTEGER, d REAL, b BLOB, n TEXT)");
  auto ins = std::move(conn.prepare("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5)")).value();
  const std::vector<std::uint8_t> bytes{0, 1, 255};
  ins.bind(1, std::string("grün")).bind(2, std::int64_t{1} << 40).bind(3, 2.5).bind_blob(4, bytes);
  ins.bind(5, std::optional<std::string>{});
  ASSERT_TRUE(ins.run());
  ins.reset();
  ins.bind_all("x", std::optional<std::int64_t>(3), 0.0, nullptr, std::optional<std::string>("y"));
  ASSERT_TRUE(ins.run());

  auto st = std::move(conn.prepare("SELECT t, i, d, b, n FROM v ORDER BY rowid")).value();
  ASSERT_TRUE(*st.step());
  EXPECT_EQ(*st.get_text(0), "grün");
  EXPECT_EQ(*st.get_int64(1), std::int64_t{1} << 40);
  EXPECT_EQ(*st.get_double(2), 2.5);
  EXPECT_EQ(*st.get_blob(3), bytes);
  EXPECT_EQ(*st.get_optional_text(4), std::nullopt);
  // Wrong storage classes are database errors, not silent conversions.
  auto bad = st.get_int64(0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "database error: Invalid column type Text at index: 0, name: t");
  EXPECT_FALSE(st.get_text(4));
  EXPECT_EQ(*st.get_double(1), double(std::int64_t{1} << 40));  // integers read as reals
  ASSERT_TRUE(*st.step());
  EXPECT_EQ(*st.get_optional_int64(1), 3);
  EXPECT_EQ(*st.get_bool(1), true);
  EXPECT_EQ(*st.get_optional_text(4), "y");
  EXPECT_FALSE(*st.step());
}

TEST(DbStatement, ErrorsCarryTheSqliteMessageAndCode) {
  TempDir dir;
  auto conn = std::move(DbConnection::open(dir.path() / "t.db")).value();
  auto missing = conn.prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "database error: no such table: nowhere");
  EXPECT_EQ(missing.error().source()->code, SQLITE_ERROR);

  auto two = conn.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind(), AppError::Kind::Database);

  auto st = std::move(conn.prepare("SELECT ?1")).value();
  st.bind(5, 1);  // no such parameter: reported by the step
  auto stepped = st.step();
  ASSERT_FALSE(stepped);
  EXPECT_EQ(stepped.error().source()->code, SQLITE_RANGE);

  auto big = std::move(conn.prepare("SELECT ?1")).value();
  big.bind(1, std::uint64_t{1} << 63);
  EXPECT_FALSE(big.step());
}

TEST(DbStatement, CountingFunctionsTakeTheirSetsOnlyFromTheCaller) {
  TempDir dir;
  auto conn = std::move(DbConnection::open(dir.path() / "t.db")).value();
  exec_ok(conn, "CREATE TABLE r (id INTEGER); INSERT INTO r VALUES (0), (2), (3), (2), (99), (-1)");

  IdSums sums;
  auto tally = std::move(conn.prepare("SELECT corvana_tally(id, ?1, 2) FROM r")).value();
  tally.bind_pointer(1, &sums, kIdSumsType);
  ASSERT_TRUE(*tally.step());
  EXPECT_EQ(*tally.get_int64(0), 6);  // every row, the negative id left out of the sums
  ASSERT_GE(sums.sums.size(), 100u);
  EXPECT_EQ(sums.sums[2], 4);
  EXPECT_EQ(sums.sums[99], 2);
  EXPECT_EQ(sums.sums[1], 0);

  // The images of full-text row keys (image rowid << 32 | chunk rowid): each
  // image once, whatever its number of rows, and a key below zero left out.
  exec_ok(conn,
          "CREATE TABLE k (key INTEGER); INSERT INTO k VALUES ((3 << 32) | 7), ((3 << 32) | 8), (64 << 32), "
          "((200 << 32) | 4294967295), (5), (-1)");
  std::vector<std::uint64_t> words;
  auto gather = std::move(conn.prepare("SELECT corvana_gather_images(key, ?1) FROM k")).value();
  gather.bind_pointer(1, &words, kRowidWordsType);
  ASSERT_TRUE(*gather.step());
  EXPECT_EQ(*gather.get_int64(0), 6);
  ASSERT_GE(words.size(), 4u);
  EXPECT_EQ(words[0], (std::uint64_t{1} << 3) | 1u);  // images 3 and 0 (key 5)
  EXPECT_EQ(words[1], 1u);                            // image 64
  EXPECT_EQ(words[3], std::uint64_t{1} << 8);         // image 200
  EXPECT_EQ(words[2], 0u);

  // A set of the wrong type, a value from SQL, or a call from a view is an
  // error, never a pointer made up from what the statement holds.
  auto wrong_words = std::move(conn.prepare("SELECT corvana_gather_images(1, ?1)")).value();
  wrong_words.bind_pointer(1, &sums, kIdSumsType);
  EXPECT_FALSE(wrong_words.step());
  auto wrong = std::move(conn.prepare("SELECT corvana_tally(1, ?1, 1)")).value();
  wrong.bind_pointer(1, &words, kRowidWordsType);
  EXPECT_FALSE(wrong.step());
  for (const char* sql : {"SELECT corvana_tally(1, 140737488355328, 1)", "SELECT corvana_tally(1, x'00', 1)",
                          "SELECT corvana_gather_images(1, 140737488355328)"}) {
    auto st = std::move(conn.prepare(sql)).value();
    EXPECT_FALSE(st.step()) << sql;
  }
  exec_ok(conn, "CREATE VIEW v AS SELECT corvana_tally(1, NULL, 1) AS x");
  auto from_view = conn.prepare("SELECT x FROM v");
  EXPECT_TRUE(!from_view || !from_view->step());
}
