// Faults of the database file: openings that waiting cannot cure, damage
// found by a statement, a full disk, and what start-up tells the user.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "db/damage.hpp"
#include "db/db_pool.hpp"
#include "db_test_support.hpp"
#include "app/startup_failure.hpp"

using namespace corvana;
using corvana::testing::TempDir;

namespace {

// The damage mark and its handler belong to the whole process, not to one pool or file. Clearing
// them in a destructor also covers a test that an ASSERT ends early, so a later test in the same
// process does not start with writes refused.
struct DamageReset {
  ~DamageReset() { db::reset_damage_for_tests(); }
};

}  // namespace

TEST(DatabaseFaults, APoolOnAFileThatIsNoDatabaseFailsWithItsCause) {
  TempDir dir;
  const auto file = dir.path() / "corvana.db";
  // The file must hold bytes: SQLite takes an empty file for a new database, while 8192 times 'x'
  // lacks its header. The unnamed stream closes at the end of this statement, so the bytes are
  // written before the pool opens the file.
  std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
  DamageReset reset;
  auto pool = db::DbPool::open(file);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().kind(), AppError::Kind::Pool);
  ASSERT_TRUE(pool.error().source());
  // The low byte of an extended SQLite result code is its primary code. SQLITE_IOERR_SHMSIZE, for
  // one, is 4874, and 4874 & 0xff is 10, SQLITE_IOERR.
  EXPECT_EQ(pool.error().source()->code & 0xff, SQLITE_NOTADB);
  EXPECT_EQ(pool.error().message(), "file is not a database");
}

TEST(DatabaseFaults, OnceDamageIsSeenConnectionsRefuseWrites) {
  TempDir dir;
  const auto file = dir.path() / "corvana.db";
  DamageReset reset;
  std::filesystem::path told;
  db::set_damage_handler([&](const std::filesystem::path& f, const AppError&) { told = f; });
  auto pool = db::DbPool::open(file);
  ASSERT_TRUE(pool);
  {
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    // The table has to exist before the damage is reported, so that the INSERT below can fail for
    // no reason but the refusal of writes.
    ASSERT_TRUE(conn->exec("CREATE TABLE t (x INTEGER)"));
  }
  EXPECT_FALSE(db::database_damaged());
  // The file itself is sound and the report is made by hand. What follows therefore depends on the
  // mark alone, not on SQLite meeting a bad page.
  db::report_damage(file, AppError::database(ErrorCause::text("database disk image is malformed")));
  db::report_damage(file, AppError::database(ErrorCause::text("again")));  // told once
  EXPECT_EQ(told, file);
  EXPECT_TRUE(db::database_damaged());
  for (int i = 0; i < 3; ++i) {  // every connection the pool hands out
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    auto wrote = conn->exec("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().source()->code & 0xff, SQLITE_READONLY);
    // Reading goes on after the mark is set; only the write is turned away.
    EXPECT_TRUE(conn->query_int64("SELECT count(*) FROM t"));
  }
}

TEST(DatabaseFaults, AFullDatabaseAndAFullDiskAreKnownAsSuch) {
  TempDir dir;
  auto conn = db::DbConnection::open(dir.path() / "corvana.db");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE t (b BLOB)"));
  // SQLite's own limit on the file's pages stands in for the disk.
  auto pages = conn->query_int64("PRAGMA page_count");
  ASSERT_TRUE(pages);
  // Two spare pages are far too few for the blob: with pages of 4096 bytes it would need about
  // 245.
  ASSERT_TRUE(conn->exec("PRAGMA max_page_count = " + std::to_string(pages->value_or(1) + 2)));
  auto wrote = conn->execute("INSERT INTO t VALUES (zeroblob(1000000))");
  ASSERT_FALSE(wrote);
  EXPECT_TRUE(is_disk_full(wrote.error())) << wrote.error().debug();
  EXPECT_EQ(wrote.error().display(), "database error: database or disk is full");

  EXPECT_TRUE(is_disk_full(AppError::io_errno(ENOSPC)));
  // A used-up quota counts as a full disk as well, though the disk may have room for other users.
  EXPECT_TRUE(is_disk_full(AppError::io_errno(EDQUOT)));
  EXPECT_FALSE(is_disk_full(AppError::io_errno(EACCES)));
  // The kind and code of the error decide, not its words: the same text under invalid_input is no
  // full disk.
  EXPECT_FALSE(is_disk_full(AppError::invalid_input("No space left on device")));

  // The size is told in decimal megabytes, 12,000,000 / 1,000,000 = 12. The free space differs
  // from machine to machine, so the checks cover the text before and after that figure and leave
  // the figure out.
  auto needing = io_error_needing(ENOSPC, "the image", 12'000'000, dir.path().string());
  EXPECT_TRUE(is_disk_full(needing));
  EXPECT_EQ(
      needing.display().rfind("io error: No space left on device (os error 28); the image needs 12 MB, ", 0),
      0u)
      << needing.display();
  EXPECT_NE(needing.display().find(" are free in " + dir.path().string()), std::string::npos);
  // Other causes keep their plain form.
  EXPECT_EQ(io_error_needing(EACCES, "the image", 12, "/x").display(), AppError::io_errno(EACCES).display());
}

TEST(DatabaseFaults, StartUpFailuresAreToldInPlainWords) {
  TempDir dir;
  const auto data = dir.path() / "com.corvana.app";
  std::filesystem::create_directories(data);
  const std::string db = (data / "corvana.db").string();
  // Builds the kind of error a failed pool opening gives: kind Pool, with the SQLite code and,
  // where there is one, the system's errno in its cause.
  auto sqlite = [](int code, const char* text, int sys = 0) {
    ErrorCause c = ErrorCause::text(text);
    c.code = code;
    c.system_errno = sys;
    return AppError::pool(std::move(c));
  };
  struct Case {
    AppError error;
    std::string expected;
  };
  // The code alone does not settle the text. An I/O error with ENOSPC is told as a full disk, the
  // same primary code with EIO as a failed read or write. Errors without an SQLite cause name the
  // data folder instead of the library file.
  const Case cases[] = {
      {AppError::startup("Corvana is already running."), "Corvana is already running."},
      {sqlite(SQLITE_FULL, "database or disk is full"),
       "The disk that holds the library file " + db + " is full"},
      {sqlite(SQLITE_IOERR_SHMSIZE, "disk I/O error", ENOSPC), "The disk that holds the library file " + db},
      {sqlite(SQLITE_IOERR, "disk I/O error", EIO), "Reading or writing the library file " + db + " failed"},
      {sqlite(SQLITE_CANTOPEN, "unable to open database file"), "Corvana cannot open the library file " + db},
      {sqlite(SQLITE_READONLY, "attempt to write a readonly database"),
       "Corvana cannot write to the library file " + db + ": the file or its folder is read-only"},
      {AppError::migration(ErrorCause::text("migration 0026 failed: x")),
       "Corvana could not bring the library file " + db + " up to this version"},
      {AppError::io_errno(EACCES), "Corvana has no permission to read and write " + data.string()},
      {AppError::io_errno(ENOSPC), "The disk that holds Corvana's data folder " + data.string() + " is full"},
      {AppError::io_errno(EROFS), "is on a read-only disk"},
  };
  for (const auto& c : cases) {
    AppError told = describe_startup_failure(c.error, data);
    EXPECT_EQ(told.kind(), AppError::Kind::Startup);
    EXPECT_NE(told.message().find(c.expected), std::string::npos) << told.message();
  }
  // A folder where the file should be.
  std::filesystem::create_directory(db);
  // The table above had the same code with nothing at that path. Now the folder found there
  // changes the message, which is compared whole.
  EXPECT_EQ(describe_startup_failure(sqlite(SQLITE_CANTOPEN, "unable to open database file"), data).message(),
            "The library file " + db + " is a folder, not a file, so Corvana cannot open it. Move that folder out of " +
                data.string() + " (or rename it), then start Corvana again.");
  // The folder has to go first, since a file cannot be written under its name.
  std::filesystem::remove(db);
  // A damaged file is copied beside itself before the user is told where.
  std::ofstream(db, std::ios::binary) << "not a database";
  DamageReset reset;
  AppError told = describe_startup_failure(sqlite(SQLITE_NOTADB, "file is not a database"), data);
  EXPECT_NE(told.message().find("The library file " + db + " is damaged"), std::string::npos)
      << told.message();
  bool copied = false;
  for (const auto& e : std::filesystem::directory_iterator(data)) {
    // The part of the name after the dash is not known here, so the folder is searched by prefix.
    if (e.path().filename().string().rfind("corvana.db.damaged-", 0) != 0) continue;
    copied = true;
    EXPECT_NE(told.message().find(e.path().string()), std::string::npos) << told.message();
    std::ifstream in(e.path());
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body, "not a database");
  }
  // Without this a missing copy would pass, because the checks in the loop would not run.
  EXPECT_TRUE(copied);
}
