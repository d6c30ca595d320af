// What a killed run leaves behind, swept at the next start; and the durable
// write every stored file goes through.
#include "app/leftover_sweep.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <future>
#include <set>

#include "commands/export_commands.hpp"
#include "storage/image_storage.hpp"
#include "db/migrations.hpp"
#include "db_test_support.hpp"
#include "image_test_support.hpp"
#include "app/setup.hpp"
#include "repositories/source_image_repository.hpp"
#include "util/durable_file.hpp"

using namespace corvana;
using namespace corvana::testing;
namespace fs = std::filesystem;

namespace {

// Stamps a file (a link itself, not its target) five minutes back, as a file
// of an earlier run.
void as_of_earlier_run(const fs::path& p) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 300, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

constexpr const char* kLive = "11111111-1111-4111-8111-111111111111";
constexpr const char* kDead = "22222222-2222-4222-8222-222222222222";
constexpr const char* kOrphan = "33333333-3333-4333-8333-333333333333";  // a copy whose row never went in
constexpr const char* kPulled = "44444444-4444-4444-8444-444444444444";  // a pulled file, its row to come
constexpr const char* kFresh = "55555555-5555-4555-8555-555555555555";   // an import of this run

std::string own(const char* top, const char* id, const std::string& name) {
  return std::string(top) + "/" + id + "/" + name;
}

struct Library {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path downloads = tmp.path() / "Downloads";
  db::DbPool pool = open_pool();

  db::DbPool open_pool() {
    fs::create_directories(data);
    auto p = db::DbPool::open(data / "corvana.db");
    EXPECT_TRUE(p) << p.error().display();
    auto conn = std::move(p->get()).value();
    EXPECT_TRUE(db::run_migrations(conn));
    return std::move(*p);
  }
  db::DbConnection conn() { return std::move(pool.get()).value(); }

  // A file as an earlier run left it.
  void old_file(const fs::path& relative, const std::string& bytes = "bytes") {
    fs::path p = relative.is_absolute() ? relative : data / relative;
    fs::create_directories(p.parent_path());
    write_bytes(p, bytes);
    as_of_earlier_run(p);
    as_of_earlier_run(p.parent_path());
  }
  void row(const char* id, const std::string& image, std::optional<std::string> thumbnail = std::nullopt) {
    auto c = conn();
    ASSERT_TRUE(SourceImageRepository::create(c, id, image, std::nullopt, std::nullopt));
    if (thumbnail) {
      ASSERT_TRUE(SourceImageRepository::set_thumbnail_path(c, id, *thumbnail));
    }
  }
  LeftoverSweepReport sweep(std::vector<std::string>* log = nullptr) {
    LeftoverSweepOptions o;
    o.downloads_dir = downloads;
    o.log = [log](const std::string& line) {
      if (log) log->push_back(line);
    };
    auto cutoff = file_system_now(data);
    EXPECT_TRUE(cutoff);
    auto r = sweep_leftovers(pool, data, *cutoff, o);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : LeftoverSweepReport{};
  }
  // Every file and folder under the data folder but the database's, as relative paths.
  std::set<std::string> tree() const {
    std::set<std::string> out;
    for (const auto& top : {"images", "thumbnails"}) {
      if (!fs::exists(data / top)) continue;
      for (auto& e : fs::recursive_directory_iterator(data / top))
        out.insert(e.path().lexically_relative(data).string() + (e.is_directory() ? "/" : ""));
    }
    for (auto& e : fs::directory_iterator(data))
      if (e.is_regular_file() && !e.path().filename().string().starts_with("corvana.db"))
        out.insert(e.path().filename().string());
    return out;
  }
};

}  // namespace

TEST(LeftoverSweep, AKillBetweenCopyAndRowInsertKeepsTheCopyAndSweepsTheTemporaries) {
  Library lib;
  const std::string live_png = own("images", kLive, std::string(kLive) + ".png");
  const std::string live_jpg = own("thumbnails", kLive, std::string(kLive) + ".jpg");
  const std::string orphan_png = own("images", kOrphan, std::string(kOrphan) + ".png");
  lib.old_file(live_png);
  lib.old_file(live_jpg);
  lib.row(kLive, live_png, live_jpg);
  // Killed after the copy was renamed into place, before its row went in (or
  // its row was lost with a power cut): the picture stays.
  lib.old_file(orphan_png, std::string(4096, 'x'));
  // Killed in the middle of copies: the temporary names of the durable write.
  lib.old_file(own("images", kLive, durable::temp_name_for(std::string(kLive) + ".png")));
  lib.old_file(own("images", kOrphan, "." + std::string(kOrphan) + ".webp.part-4242-7"));
  lib.old_file(own("thumbnails", kLive, "." + std::string(kLive) + ".jpg.part-1-0"));

  std::vector<std::string> log;
  LeftoverSweepReport r = lib.sweep(&log);
  EXPECT_EQ(lib.tree(), (std::set<std::string>{"images/" + std::string(kLive) + "/", live_png,
                                               "images/" + std::string(kOrphan) + "/", orphan_png,
                                               "thumbnails/" + std::string(kLive) + "/", live_jpg}));
  EXPECT_EQ(read_bytes(lib.data / orphan_png), std::string(4096, 'x'));
  EXPECT_EQ(r.files, 3u);
  EXPECT_EQ(r.folders, 0u);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(r.kept_originals, 1u);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "[startup] removed what an earlier run left behind: 3 file(s) (1 KB) and 0 empty folder(s)",
                     "[startup] 1 picture(s) in " + (lib.data / "images").string() +
                         " belong to no image of the library; they were kept where they are, where a sync or a "
                         "new import of them finds them"}));
  // A second pass removes nothing more; the kept picture is told again.
  log.clear();
  r = lib.sweep(&log);
  EXPECT_EQ(r.files + r.folders, 0u);
  EXPECT_EQ(r.kept_originals, 1u);
  EXPECT_EQ(log.size(), 1u);
}

// A library whose rows know no picture, beside stored pictures and their
// thumbnails: the file was moved away, emptied, or is new in this start.
// Nothing but the temporaries goes, originals and thumbnails alike.
TEST(LeftoverSweep, RowsThatKnowNoPictureTouchNoPictureNorThumbnail) {
  struct Case {
    const char* name;
    bool database_new;
    bool tombstone;  // the rows hold a deleted image, no live one
  };
  for (const Case& c : {Case{"new file", true, false}, Case{"file with no image", false, false},
                        Case{"file with only a deleted image", false, true}}) {
    SCOPED_TRACE(c.name);
    Library lib;
    std::set<std::string> kept;
    for (const char* id : {kLive, kOrphan, kPulled}) {
      const std::string png = own("images", id, std::string(id) + ".png");
      const std::string jpg = own("thumbnails", id, std::string(id) + ".jpg");
      lib.old_file(png, std::string("picture ") + id);
      lib.old_file(jpg);
      kept.insert({"images/" + std::string(id) + "/", png, "thumbnails/" + std::string(id) + "/", jpg});
    }
    lib.old_file(own("images", kLive, durable::temp_name_for(std::string(kLive) + ".png")));
    if (c.tombstone) {
      lib.row(kDead, own("images", kDead, std::string(kDead) + ".png"));
      auto conn = lib.conn();
      ASSERT_TRUE(SourceImageRepository::soft_delete(conn, kDead));
    }
    LeftoverSweepOptions o;
    o.downloads_dir = lib.downloads;
    o.log = nullptr;
    o.database_new = c.database_new;
    auto cutoff = file_system_now(lib.data);
    ASSERT_TRUE(cutoff);
    auto r = sweep_leftovers(lib.pool, lib.data, *cutoff, o);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(lib.tree(), kept);
    EXPECT_EQ(r->files, 1u);
    EXPECT_EQ(r->kept_originals, 3u);
    for (const char* id : {kLive, kOrphan, kPulled})
      EXPECT_EQ(read_bytes(lib.data / own("images", id, std::string(id) + ".png")), std::string("picture ") + id);
  }
}

TEST(LeftoverSweep, ThumbnailsOfDeletedRowsAndUnrecordedOnesGo) {
  Library lib;
  const std::string live_png = own("images", kLive, std::string(kLive) + ".png");
  const std::string dead_png = own("images", kDead, std::string(kDead) + ".png");
  const std::string dead_jpg = own("thumbnails", kDead, std::string(kDead) + ".jpg");
  lib.old_file(live_png);
  // Drawn, then the run died before the row recorded it.
  lib.old_file(own("thumbnails", kLive, std::string(kLive) + ".jpg"));
  lib.row(kLive, live_png);
  // Deleted, and the run died before the files went.
  lib.old_file(dead_png);
  lib.old_file(dead_jpg);
  lib.row(kDead, dead_png, dead_jpg);
  {
    auto c = lib.conn();
    ASSERT_TRUE(SourceImageRepository::soft_delete(c, kDead));
  }
  // A thumbnail folder of an image no row knows.
  lib.old_file(own("thumbnails", kOrphan, std::string(kOrphan) + ".jpg"));

  LeftoverSweepReport r = lib.sweep();
  EXPECT_EQ(lib.tree(), (std::set<std::string>{"images/" + std::string(kLive) + "/", live_png}));
  EXPECT_EQ(r.files, 4u);
  EXPECT_EQ(r.folders, 4u);
}

TEST(LeftoverSweep, PulledFilesAwaitingTheirRowStayTheirPartialsAndStagedCopiesGo) {
  Library lib;
  const std::string pulled = own("images", kPulled, std::string(kPulled) + ".png");
  lib.old_file(pulled);
  lib.old_file(pulled + ".partial");
  // A download a killed pull left waiting for its check.
  lib.old_file("images/sync-incoming/google_drive/" + std::string(kOrphan));
  {
    auto c = lib.conn();
    exec_ok(c, "INSERT INTO sync_records (provider, path, size_bytes, content_sha256) VALUES ('gdrive', '" +
                   pulled + "', 5, 'abc')");
  }
  lib.sweep();
  EXPECT_EQ(lib.tree(), (std::set<std::string>{"images/" + std::string(kPulled) + "/", pulled,
                                               "images/sync-incoming/", "images/sync-incoming/google_drive/"}));
}

TEST(LeftoverSweep, WhatThisRunWritesIsNeverTouched) {
  Library lib;
  // An import of this run: its copy is in place, its row not yet; another
  // copy is still being written.
  lib.old_file(own("images", kOrphan, std::string(kOrphan) + ".png"));
  auto cutoff = file_system_now(lib.data);
  ASSERT_TRUE(cutoff);
  for (const std::string& name : {std::string(kFresh) + ".png", "." + std::string(kFresh) + ".jpg.part-99-3"})
    write_bytes(lib.data / "images" / kFresh / name, "new");
  LeftoverSweepOptions o;
  o.downloads_dir = lib.downloads;
  o.log = nullptr;
  ASSERT_TRUE(sweep_leftovers(lib.pool, lib.data, *cutoff, o));
  EXPECT_EQ(lib.tree(),
            (std::set<std::string>{"images/" + std::string(kOrphan) + "/",
                                   own("images", kOrphan, std::string(kOrphan) + ".png"),
                                   "images/" + std::string(kFresh) + "/",
                                   own("images", kFresh, std::string(kFresh) + ".png"),
                                   own("images", kFresh, "." + std::string(kFresh) + ".jpg.part-99-3")}));
}

TEST(LeftoverSweep, OnlyOurOwnExportTemporariesGoFromTheDownloadFolder) {
  Library lib;
  const std::string ours = ".corvana-export-0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b.tmp";
  const std::vector<std::string> kept = {"report.tmp", ".corvana-export-notauuid.tmp",
                                         ".corvana-export-0B7E4C1A-2F3D-4E5F-8A9B-0C1D2E3F4A5B.tmp",
                                         "templates.json", ".photo.png.part-1-2"};
  lib.old_file(lib.downloads / ours, "");
  for (const auto& name : kept) lib.old_file(lib.downloads / name);
  lib.sweep();
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(lib.downloads)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>(kept.begin(), kept.end()));
}

TEST(LeftoverSweep, NeitherLinksNorForeignFoldersAreFollowed) {
  Library lib;
  const fs::path elsewhere = lib.tmp.path() / "elsewhere";
  lib.old_file(elsewhere / "keep.png");
  lib.old_file(elsewhere / kOrphan / "keep.jpg");  // would go if it were our thumbnails/ folder
  // A link where an orphan folder's file would be: neither goes, nor is it followed.
  fs::create_directories(lib.data / "images" / kOrphan);
  const fs::path link = lib.data / "images" / kOrphan / "x.png";
  fs::create_symlink(elsewhere / "keep.png", link);
  as_of_earlier_run(link);
  // A link in place of a whole top folder is not entered.
  fs::create_directory_symlink(elsewhere, lib.data / "thumbnails");
  // A folder inside an image folder is not of our making and stays.
  lib.old_file(own("images", kDead, "sub/inner.png"));
  lib.sweep();
  EXPECT_TRUE(fs::exists(elsewhere / "keep.png"));
  EXPECT_TRUE(fs::exists(elsewhere / kOrphan / "keep.jpg"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(lib.data / own("images", kDead, "sub/inner.png")));
}

TEST(LeftoverSweep, RunsAtStartUpOnceTheSetupIsDone) {
  TempDir tmp;
  AppPaths paths{tmp.path() / "data", tmp.path() / "cache"};
  fs::create_directories(paths.data_dir);
  // A first run stored a picture and was killed before its row went in.
  const fs::path src = tmp.path() / "photo.png";
  const std::string png = declared_png(8, 8);
  write_bytes(src, png);
  auto stored = storage::store_imported_image(paths.data_dir, kOrphan, src);
  ASSERT_TRUE(stored) << stored.error().display();
  as_of_earlier_run(paths.data_dir / *stored);
  as_of_earlier_run(paths.data_dir / "images" / kOrphan);

  auto swept = std::make_shared<std::promise<LeftoverSweepReport>>();
  SetupOptions o;
  o.start_maintenance = false;
  o.log = [](const std::string&) {};
  o.sweep.log = [](const std::string&) {};
  o.sweep.downloads_dir = tmp.path() / "Downloads";
  o.sweep.done = [swept](const LeftoverSweepReport& r) { swept->set_value(r); };
  auto state = setup_app(paths, std::move(o));
  ASSERT_TRUE(state) << state.error().display();
  LeftoverSweepReport r = swept->get_future().get();
  // The picture is kept: the library file is new in this start and knows
  // nothing of the pictures beside it.
  EXPECT_EQ(r.files, 0u);
  EXPECT_EQ(r.kept_originals, 1u);
  EXPECT_EQ(read_bytes(paths.data_dir / *stored), png);
  // The clock file the cutoff was read from is gone too (the marker of the
  // running copy stays until it stops).
  for (auto& e : fs::directory_iterator(paths.data_dir))
    EXPECT_TRUE(e.path().filename().string().starts_with("corvana.db") || e.is_directory() ||
                e.path().filename() == ".corvana-running")
        << e.path();
}

TEST(DurableFile, TemporaryNamesAreRecognisedAndNothingElse) {
  struct Case {
    std::string name;
    bool temp;
  };
  const Case cases[] = {
      {durable::temp_name_for("a.png"), true},
      {".a.png.part-12-0", true},
      {".x.part-1-2", true},
      {"a.png.part-12-0", false},   // not hidden
      {".part-12-0", false},        // no name before it
      {".a.png.part-12", false},    // no counter
      {".a.png.part-12-x", false},  // not a number
      {".a.png.part--0", false},
      {".a.png.partial", false},
      {"a.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(durable::is_temp_name(c.name), c.temp) << c.name;
  EXPECT_NE(durable::temp_name_for("a"), durable::temp_name_for("a"));
}

TEST(DurableFile, WriteLeavesTheWholeFileUnderItsNameOrTheOldOne) {
  TempDir tmp;
  int dir = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  auto writes = [](std::string bytes) {
    return [bytes](int fd) {
      return ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) ? 0 : errno;
    };
  };
  EXPECT_EQ(durable::write_file_at(dir, "f.jpg", writes("first")), 0);
  EXPECT_EQ(read_file(tmp.path() / "f.jpg"), "first");
  EXPECT_EQ(durable::write_file_at(dir, "f.jpg", writes("second, longer")), 0);
  EXPECT_EQ(read_file(tmp.path() / "f.jpg"), "second, longer");
  // A write that fails half way leaves the old file and no temporary.
  auto half = [](int fd) { return ::write(fd, "par", 3) == 3 ? ENOSPC : errno; };
  EXPECT_EQ(durable::write_file_at(dir, "f.jpg", half), ENOSPC);
  EXPECT_EQ(read_file(tmp.path() / "f.jpg"), "second, longer");
  // A link at the final name is replaced, not written through.
  write_bytes(tmp.path() / "target", "target");
  fs::create_symlink(tmp.path() / "target", tmp.path() / "l.jpg");
  EXPECT_EQ(durable::write_file_at(dir, "l.jpg", writes("own")), 0);
  EXPECT_FALSE(fs::is_symlink(tmp.path() / "l.jpg"));
  EXPECT_EQ(read_file(tmp.path() / "target"), "target");
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(tmp.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"f.jpg", "l.jpg", "target"}));
  // Folders: made once, found the second time; a file in the way is the caller's to see.
  EXPECT_EQ(durable::make_folder_at(dir, "sub"), 0);
  EXPECT_EQ(durable::make_folder_at(dir, "sub"), 0);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "sub"));
  EXPECT_EQ(durable::make_folder_at(dir, "missing/sub"), ENOENT);
  ::close(dir);
}

TEST(ExportTempName, MatchesWhatTheExportWrites) {
  EXPECT_TRUE(commands::is_export_temp_name(".corvana-export-0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b.tmp"));
  EXPECT_FALSE(commands::is_export_temp_name(".corvana-export-.tmp"));
  EXPECT_FALSE(commands::is_export_temp_name("corvana-export-0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b.tmp"));
}
