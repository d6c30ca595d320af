/*
 * Exercises application start-up: directory resolution, a pending data reset, database set-up and
 * migration, pruning of old usage rows, one-time image backfills and the shared state's flags. The
 * tests that touch disk work in a TempDir, mostly against a real SQLite file, while sleeping,
 * logging, file removal, the clock and image probing enter as callbacks in option structs, so a
 * test can record calls or force failures. A reset takes two steps: request_reset leaves a marker
 * next to the data directory, and a later perform_pending_reset or setup_app acts on it. The
 * backfill tests share a fixture that migrates its database first, because the backfills work on
 * those tables.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "db/migrations.hpp"
#include "db_test_support.hpp"
#include "app/setup.hpp"

using namespace corvana;
using corvana::testing::exec_ok;
using corvana::testing::one;
using corvana::testing::rows;
using corvana::testing::TempDir;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Creates or overwrites the file. The temporary stream closes at the end of the statement, so the
// content is on disk on return. The parent directory must exist, since a failed open goes
// unreported.
void touch(const fs::path& p, const std::string& content = "x") {
  std::ofstream(p, std::ios::binary) << content;
}

// A reset whose sleeps and log lines are recorded instead of waited for / printed.
struct ResetProbe {
  Lines log;
  int sleeps = 0;
  std::chrono::milliseconds slept{0};
  // The callbacks capture this, so the probe must outlive the options and stay where it is. The
  // remove callback keeps its default, which really deletes.
  ResetOptions options() {
    ResetOptions o;
    o.sleep = [this](std::chrono::milliseconds d) {
      ++sleeps;
      slept += d;
    };
    o.log = [this](const std::string& line) { log.push_back(line); };
    return o;
  }
};

// Set-up and reset write to the same list, so one check on it covers both. The list must outlive
// the returned options.
SetupOptions quiet_setup(Lines* log) {
  SetupOptions o;
  o.start_maintenance = false;
  o.log = [log](const std::string& line) { log->push_back(line); };
  // Copies the sink, so it has to come after o.log is assigned.
  o.reset.log = o.log;
  // Without this, a reset that runs out of attempts would really wait through its retry delays.
  o.reset.sleep = [](std::chrono::milliseconds) {};
  return o;
}

}  // namespace

TEST(StartupPaths, FollowTheXdgDirectories) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* data;
    const char* cache;
  };
  const Case cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.corvana.app", "/home/u/.cache/com.corvana.app"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}},
       "/d/com.corvana.app",
       "/c/com.corvana.app"},
      // Relative or empty XDG values are ignored.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}},
       "/home/u/.local/share/com.corvana.app",
       "/home/u/.cache/com.corvana.app"},
  };
  for (const Case& c : cases) {
    // Mirrors getenv: an absent name gives nullopt, a variable set to nothing gives an empty
    // string. The last case needs that difference to reach the resolver.
    auto paths = resolve_app_paths([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->data_dir, fs::path(c.data));
    EXPECT_EQ(paths->cache_dir, fs::path(c.cache));
  }
}

// The marker is a sibling of the data directory, so emptying that directory cannot erase the
// request halfway through. A trailing slash must not change the result, although a plain
// parent_path() would then yield the directory itself. The root has no parent, so its marker lies
// directly in it.
TEST(StartupReset, MarkerPathLiesAboveTheDataDirectory) {
  EXPECT_EQ(reset_marker_path("/x/share/com.corvana.app"), fs::path("/x/share/.corvana-reset-requested"));
  EXPECT_EQ(reset_marker_path("/x/share/com.corvana.app/"), fs::path("/x/share/.corvana-reset-requested"));
  EXPECT_EQ(reset_marker_path("/"), fs::path("/.corvana-reset-requested"));
}

TEST(StartupReset, WithoutMarkerNothingHappens) {
  TempDir dir;
  const fs::path data = dir.path() / "com.corvana.app";
  fs::create_directories(data);
  touch(data / "corvana.db");
  ResetProbe probe;
  EXPECT_EQ(perform_pending_reset(data, probe.options()), ResetOutcome::NotRequested);
  EXPECT_TRUE(fs::exists(data / "corvana.db"));
  EXPECT_TRUE(probe.log.empty());
}

TEST(StartupReset, RemovesEverythingAndTheMarker) {
  TempDir dir;
  const fs::path data = dir.path() / "com.corvana.app";
  fs::create_directories(data / "images" / "a");
  for (const char* f : {"corvana.db", "corvana.db-wal", "corvana.db-shm"}) touch(data / f);  // no -journal
  touch(data / "images" / "a" / "a.jpg");
  // A neighbour of the data directory, to show that removal stays inside it.
  touch(dir.path() / "keep.txt");
  ASSERT_TRUE(request_reset(data));
  // The marker carries no content; its existence is the whole request.
  EXPECT_EQ(fs::file_size(reset_marker_path(data)), 0u);

  ResetProbe probe;
  EXPECT_EQ(perform_pending_reset(data, probe.options()), ResetOutcome::Completed);
  // The directory itself must exist afterwards, empty, ready for a fresh database.
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(fs::is_empty(data));
  EXPECT_FALSE(fs::exists(reset_marker_path(data)));
  EXPECT_TRUE(fs::exists(dir.path() / "keep.txt"));
  EXPECT_EQ(probe.log, Lines{"[startup] local data reset completed"});
  EXPECT_EQ(probe.sleeps, 0);
}

TEST(StartupReset, FailedRemovalKeepsTheMarkerAndStartUpGoesOn) {
  TempDir dir;
  const fs::path data = dir.path() / "com.corvana.app";
  fs::create_directories(data);
  // SQLite accepts a zero-length file as a new database, so setup_app can still migrate it below.
  // The default content "x" would not open as one.
  touch(data / "corvana.db", "");
  ASSERT_TRUE(request_reset(data));

  ResetProbe probe;
  ResetOptions o = probe.options();
  int attempts = 0;
  // Only the database file fails. Other targets report success without being deleted.
  o.remove = [&](const fs::path& p, RemoveTarget) {
    if (p.filename() == "corvana.db") {
      ++attempts;
      return std::make_error_code(std::errc::device_or_resource_busy);
    }
    return std::error_code{};
  };
  EXPECT_EQ(perform_pending_reset(data, o), ResetOutcome::Failed);
  // The budget is 40 attempts with a pause between them and none after the last: 39 pauses of 250
  // ms make 9750 ms.
  EXPECT_EQ(attempts, 40);
  EXPECT_EQ(probe.sleeps, 39);
  EXPECT_EQ(probe.slept, std::chrono::milliseconds(9750));
  EXPECT_EQ(probe.log, Lines{"[startup] local data reset could not be completed, will retry next launch: "
                             "Device or resource busy (os error 16)"});
  // The marker survives a failure, which is what makes the next launch try again.
  EXPECT_TRUE(fs::exists(reset_marker_path(data)));

  // The setup step goes on with what the reset left.
  Lines log;
  SetupOptions so = quiet_setup(&log);
  // This callback refers to the local attempts counter, so setup_app must run while that is in
  // scope.
  so.reset.remove = o.remove;
  auto state = setup_app(AppPaths{data, dir.path() / "cache"}, so);
  ASSERT_TRUE(state) << state.error().display();
  // The one line comes from the reset failing again inside setup_app; the rest of set-up logs
  // nothing.
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(fs::exists(reset_marker_path(data)));
  auto conn = std::move((*state)->db_pool.get()).value();
  EXPECT_EQ(*db::schema_version(conn), db::latest_schema_version());
}

TEST(StartupReset, MissingFilesCountAsRemoved) {
  TempDir dir;
  const fs::path data = dir.path() / "com.corvana.app";
  fs::create_directories(data);
  ASSERT_TRUE(request_reset(data));
  ResetProbe probe;
  ResetOptions o = probe.options();
  // Each file reports "not found" while directories are really removed. Treating that error as a
  // failure would use up the retries and show in the sleep count.
  o.remove = [](const fs::path& p, RemoveTarget t) {
    if (t == RemoveTarget::File) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code ec;
    fs::remove_all(p, ec);
    return ec;
  };
  EXPECT_EQ(perform_pending_reset(data, o), ResetOutcome::Completed);
  EXPECT_EQ(probe.sleeps, 0);
}

TEST(StartupSetup, FirstAndSecondStart) {
  TempDir dir;
  // Neither directory nor its parents exist yet, so setup_app has to create the data path itself.
  AppPaths paths{dir.path() / "share" / "com.corvana.app", dir.path() / "cache" / "com.corvana.app"};
  Lines log;
  int migrations_run = 0;
  {
    SetupOptions o = quiet_setup(&log);
    o.migrations.after_migration = [&](int) { ++migrations_run; };
    auto state = setup_app(paths, o);
    ASSERT_TRUE(state) << state.error().display();
    // The pool opens its ten connections during set-up, not on first use.
    EXPECT_EQ((*state)->db_pool.stats().open, 10u);
    auto conn = std::move((*state)->db_pool.get()).value();
    EXPECT_EQ(*db::schema_version(conn), db::latest_schema_version());
    // SQLite keeps this setting per connection and not in the file, so it is read from a
    // connection handed out by the pool.
    EXPECT_EQ(one(conn, "PRAGMA foreign_keys"), "1");
  }
  // The hook fires once per migration, so a new database counts from zero up to the latest
  // version.
  EXPECT_EQ(migrations_run, db::latest_schema_version());
  EXPECT_TRUE(fs::exists(paths.data_dir / "corvana.db"));
  {
    SetupOptions o = quiet_setup(&log);
    o.migrations.after_migration = [&](int) { ++migrations_run; };
    ASSERT_TRUE(setup_app(paths, o));
  }
  // The counter carries over from the first start; an unchanged value proves that the second ran
  // no migration.
  EXPECT_EQ(migrations_run, db::latest_schema_version());
  EXPECT_TRUE(log.empty());
}

TEST(StartupSetup, NewerDatabaseStopsStartUp) {
  TempDir dir;
  AppPaths paths{dir.path() / "com.corvana.app", dir.path() / "cache"};
  fs::create_directories(paths.data_dir);
  {
    // The inner scope closes this connection before setup_app opens the same file.
    auto conn = std::move(db::DbConnection::open(paths.data_dir / "corvana.db")).value();
    // The schema version lives in user_version. One above the latest is enough to look newer, even
    // with no tables.
    exec_ok(conn, "PRAGMA user_version = " + std::to_string(db::latest_schema_version() + 1));
  }
  Lines log;
  auto state = setup_app(paths, quiet_setup(&log));
  ASSERT_FALSE(state);
  // Told in plain words, before any migration looked at the file.
  EXPECT_EQ(state.error().kind(), AppError::Kind::Startup);
  EXPECT_NE(state.error().message().find("was saved by a newer version of Corvana"), std::string::npos)
      << state.error().message();
  EXPECT_NE(state.error().message().find((paths.data_dir / "corvana.db").string()), std::string::npos);
}

TEST(StartupMaintenance, PrunesUsageOlderThan90Days) {
  TempDir dir;
  auto pool = db::DbPool::open(dir.path() / "corvana.db");
  ASSERT_TRUE(pool);
  // A fixed clock makes the cut-off exact: 90 days before 2024-06-15 12:00 is 2024-03-17 12:00.
  const auto now = std::chrono::sys_days(std::chrono::year(2024) / 6 / 15) + std::chrono::hours(12);
  {
    auto conn = std::move(pool->get()).value();
    ASSERT_TRUE(db::run_migrations(conn));
    auto ins =
        std::move(conn.prepare("INSERT INTO token_usage_logs (id, provider, model_name, feature, created_at) "
                               "VALUES (?1, 'openai', 'm', 'translate', ?2)"))
            .value();
    const std::pair<const char*, int> ages[] = {{"d89", 89}, {"d90", 90}, {"d91", 91}, {"d400", 400}};
    for (auto [id, days] : ages) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      ins.reset();
      ins.bind_all(id, format_utc_timestamp(now - std::chrono::hours(24) * days));
      ASSERT_TRUE(ins.run());
    }
  }
  Lines log;
  MaintenanceOptions o;
  o.now = [now] { return std::chrono::system_clock::time_point(now); };
  o.log = [&](const std::string& line) { log.push_back(line); };
  prune_old_token_usage(*pool, o);
  // The limit is strict: d90 lies exactly on the cut-off and stays, d91 and d400 go.
  EXPECT_EQ(log, Lines{"maintenance: removed 2 token usage record(s) older than 90 days"});
  // This connection stays checked out during the later prune calls, so the pool must be able to
  // supply a second one.
  auto conn = std::move(pool->get()).value();
  EXPECT_EQ(rows(conn, "SELECT id FROM token_usage_logs ORDER BY id"), (Lines{"d89", "d90"}));

  prune_old_token_usage(*pool, o);  // nothing left to remove: no line
  EXPECT_EQ(log.size(), 1u);

  // Forces the delete to fail. Pruning returns nothing, so the log line is the only sign of the
  // error.
  exec_ok(conn, "DROP TABLE token_usage_logs");
  prune_old_token_usage(*pool, o);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1],
            "maintenance: could not prune old token usage records: database error: no such table: "
            "token_usage_logs");
}

// Single-digit parts show the zero padding. With fixed widths, comparing the stored text orders
// rows by time.
TEST(StartupMaintenance, FormatsUtcTimestamps) {
  EXPECT_EQ(format_utc_timestamp(std::chrono::sys_days(std::chrono::year(2001) / 2 / 3) +
                                 std::chrono::hours(4) + std::chrono::minutes(5) + std::chrono::seconds(6)),
            "2001-02-03 04:05:06");
}

namespace {

struct StartupBackfill : ::testing::Test {
  // Declared before conn, so that destruction in reverse order closes the database before the
  // directory goes.
  TempDir dir;
  db::DbConnection conn = std::move(db::DbConnection::open(dir.path() / "corvana.db")).value();
  Lines log;
  LogSink sink = [this](const std::string& l) { log.push_back(l); };
  std::vector<std::string> probed;
  std::vector<std::string> redrawn;
  std::map<std::string, ImageSize> sizes;  // by stored path; absent: unreadable
  std::set<std::string> rotated;           // stored paths with an EXIF transform

  // A fatal failure here makes gtest skip the test body, so no test runs against a half-built
  // schema.
  void SetUp() override { ASSERT_TRUE(db::run_migrations(conn)); }

  // The callbacks ignore the file path and answer from the fixture's maps by stored path, so no
  // image files are needed. They capture the fixture and read the maps when called, so a test may
  // fill these at any time before the backfill runs.
  BackfillTools tools() {
    BackfillTools t;
    t.probe_dimensions = [this](const fs::path&, const BackfillImage& img) -> std::optional<ImageSize> {
      // Recorded before the lookup, so unreadable images count as probed too.
      probed.push_back(img.id);
      auto it = sizes.find(img.image_local_path);
      if (it == sizes.end()) return std::nullopt;
      return it->second;
    };
    t.needs_orientation_repair = [this](const fs::path&, const BackfillImage& img) {
      return rotated.count(img.image_local_path) > 0;
    };
    t.redraw_thumbnail = [this](const fs::path&, const BackfillImage& img) { redrawn.push_back(img.id); };
    return t;
  }
};

}  // namespace

TEST_F(StartupBackfill, DimensionsBackfillRunsOnce) {
  // Row b has one zero side, which counts as missing just like NULL. Row d is complete and t is
  // deleted, so both must be passed over.
  exec_ok(conn, R"sql(
    INSERT INTO source_images (id, image_local_path, width, height, created_at, is_deleted) VALUES
      ('a', 'a.jpg', NULL, NULL, '2024-01-01 00:00:01', 0),
      ('b', 'b.jpg', 0, 600, '2024-01-01 00:00:02', 0),
      ('c', 'c.jpg', NULL, NULL, '2024-01-01 00:00:03', 0),
      ('d', 'd.jpg', 10, 10, '2024-01-01 00:00:04', 0),
      ('t', 't.jpg', NULL, NULL, '2024-01-01 00:00:05', 1);
  )sql");
  // The sizes for d and t differ from what is stored, so probing them by mistake would show in the
  // table. The entry for c is left out to make it unreadable.
  sizes = {{"a.jpg", {100, 200}}, {"b.jpg", {800, 600}}, {"d.jpg", {1, 1}}, {"t.jpg", {5, 5}}};
  ASSERT_TRUE(backfill_image_dimensions(conn, dir.path(), tools(), sink));
  EXPECT_EQ(probed, (Lines{"c", "b", "a"}));  // newest first; complete and deleted rows untouched
  // The last column tells whether the row was stamped as changed: 1 for the two that got
  // dimensions, 0 for the rest, including the unreadable c.
  EXPECT_EQ(rows(conn, "SELECT id, width, height, local_updated_at > '2000' FROM source_images ORDER BY id"),
            (Lines{"a|100|200|1", "b|800|600|1", "c|NULL|NULL|0", "d|10|10|0", "t|NULL|NULL|0"}));
  EXPECT_EQ(log,
            Lines{"[startup_backfill] source image dimensions: 2 backfilled, 1 unreadable (file missing or "
                  "corrupt)"});
  // The flag is set although c stayed unmeasured, so an unreadable file is not tried again at each
  // start.
  EXPECT_EQ(one(conn, "SELECT value FROM app_settings WHERE key = 'startup_backfill_dimensions_done'"),
            "true");

  probed.clear();
  ASSERT_TRUE(backfill_image_dimensions(conn, dir.path(), tools(), sink));
  EXPECT_TRUE(probed.empty());
}

// The presence of the key decides, not its value: even 'false' and an empty string stop the work.
// The image has no dimensions and is marked as rotated, so either backfill would leave a trace if
// it ran.
TEST_F(StartupBackfill, FlagWithAnyValueCountsAsDone) {
  exec_ok(conn,
          "INSERT INTO source_images (id, image_local_path) VALUES ('a', 'a.jpg');"
          "INSERT INTO app_settings (key, value) VALUES ('startup_backfill_dimensions_done', 'false'),"
          "('startup_exif_orientation_repair_done', '');");
  rotated = {"a.jpg"};
  ASSERT_TRUE(run_startup_backfills(conn, dir.path(), tools(), sink));
  EXPECT_TRUE(probed.empty());
  EXPECT_TRUE(redrawn.empty());
}

// With no images there is nothing to report, yet both flags are stored, so later starts skip the
// scan.
TEST_F(StartupBackfill, EmptyLibraryWritesBothFlagsSilently) {
  ASSERT_TRUE(run_startup_backfills(conn, dir.path(), tools(), sink));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(one(conn, "SELECT count(*) FROM app_settings WHERE value = 'true'"), "2");
}

// Default-constructed tools hold no callbacks. The run still succeeds but must not store a flag,
// or the work would be lost for good.
TEST_F(StartupBackfill, MissingToolsLeaveTheFlagsForALaterBuild) {
  ASSERT_TRUE(run_startup_backfills(conn, dir.path(), BackfillTools{}, sink));
  EXPECT_EQ(one(conn, "SELECT count(*) FROM app_settings"), "0");
}

TEST_F(StartupBackfill, ExifRepairRemeasuresAndRedraws) {
  // Each row is a separate case: portrait swaps its sides, flipped keeps its size but needs a new
  // thumbnail, nothumb gets dimensions only, and upright has no transform and is skipped.
  exec_ok(conn, R"sql(
    INSERT INTO source_images (id, image_local_path, thumbnail_local_path, width, height, created_at) VALUES
      ('portrait', 'p.jpg', 'thumbnails/p.jpg', 4000, 3000, '2024-01-01 00:00:01'),
      ('flipped', 'f.jpg', 'thumbnails/f.jpg', 640, 480, '2024-01-01 00:00:02'),
      ('nothumb', 'n.jpg', NULL, NULL, NULL, '2024-01-01 00:00:03'),
      ('upright', 'u.jpg', 'thumbnails/u.jpg', 10, 10, '2024-01-01 00:00:04');
  )sql");
  rotated = {"p.jpg", "f.jpg", "n.jpg"};
  sizes = {{"p.jpg", {3000, 4000}}, {"f.jpg", {640, 480}}, {"n.jpg", {50, 60}}, {"u.jpg", {10, 10}}};
  ASSERT_TRUE(repair_exif_orientation(conn, dir.path(), tools(), sink));
  EXPECT_EQ(rows(conn, "SELECT id, width, height FROM source_images ORDER BY id"),
            (Lines{"flipped|640|480", "nothumb|50|60", "portrait|3000|4000", "upright|10|10"}));
  // Newest first, as with the dimensions. The row without a thumbnail path is not redrawn, though
  // it is among the three in the log line.
  EXPECT_EQ(redrawn, (Lines{"flipped", "portrait"}));
  EXPECT_EQ(
      log,
      Lines{"[startup_backfill] EXIF orientation: 3 image(s) re-measured / thumbnail regenerated upright"});
}

TEST(StartupState, CancelledImportsAreTakenOnce) {
  TempDir dir;
  auto pool = db::DbPool::open(dir.path() / "corvana.db");
  ASSERT_TRUE(pool);
  AppState state(*pool, nullptr);
  EXPECT_FALSE(state.take_cancelled("never"));
  state.cancel_import("a");
  // Cancelling twice leaves one entry, so a single take uses it up.
  state.cancel_import("a");
  EXPECT_TRUE(state.take_cancelled("a"));
  EXPECT_FALSE(state.take_cancelled("a"));

  // Concurrent cancels and takes never lose an id.
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) state.cancel_import("id" + std::to_string(i));
  });
  int taken = 0;
  // A take may run before the writer has added that id and then adds 0; such ids stay for the
  // second sweep.
  for (int i = 0; i < 1000; ++i) taken += state.take_cancelled("id" + std::to_string(i));
  // Joining first ensures that each id has been added before the last sweep. As every id is
  // cancelled once and can be taken once, the two sweeps add up to exactly 1000.
  writer.join();
  for (int i = 0; i < 1000; ++i) taken += state.take_cancelled("id" + std::to_string(i));
  EXPECT_EQ(taken, 1000);
}

TEST(StartupState, FlagsStartCleared) {
  EXPECT_FALSE(SYNC_IN_PROGRESS.load());
  bool expected = false;
  ASSERT_TRUE(THUMBNAIL_BACKFILL_RUNNING.compare_exchange_strong(expected, true));
  // compare_exchange_strong overwrites expected with the value found when it fails, so it is set
  // before each try.
  expected = false;
  // While one caller holds the flag a second cannot claim it, which keeps two backfills from
  // running at once.
  EXPECT_FALSE(THUMBNAIL_BACKFILL_RUNNING.compare_exchange_strong(expected, true));
  // The flag is global to the process, so it is put back for tests that run later.
  THUMBNAIL_BACKFILL_RUNNING.store(false);
}
