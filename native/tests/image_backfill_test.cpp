/*
 * Runs the start-up repairs of stored images against a harness database and data directory, then
 * checks the rows, log lines, thumbnail files and settings that result. Tests seed rows with
 * add(), call run() and compare sizes() with the expected text. One run covers two repairs,
 * measuring missing sizes and correcting EXIF orientation, and each has its own done flag in the
 * app settings. A test can therefore set a flag beforehand to keep that repair out, or call run()
 * twice to see that finished work is not repeated.
 */
#include <gtest/gtest.h>

#include "command_test_support.hpp"
#include "storage/image_backfill_tools.hpp"
#include "image_test_support.hpp"
#include "repositories/app_settings_repository.hpp"
#include "repositories/source_image_repository.hpp"

using namespace corvana;
using namespace corvana::testing;
namespace fs = std::filesystem;

namespace {

// The log sink appends to `lines` across runs, so a test that expects a silent second run clears
// it first.
struct ImageBackfill : ::testing::Test {
  CommandHarness h;  // start-up ran without image tools: both repairs still to do
  std::vector<std::string> lines;
  LogSink log = [this](const std::string& l) { lines.push_back(l); };
  fs::path data() { return h.app.data_dir(); }

  // A row with its original on disk (unless `bytes` is empty) and the given recorded size.
  void add(const std::string& id, const std::string& bytes, std::optional<int> w, std::optional<int> hgt,
           bool thumb_path = false, bool deleted = false) {
    // The row holds a path relative to the data directory, while the file is written beneath that
    // directory.
    std::string rel = "images/" + id + "/" + id + ".jpg";
    if (!bytes.empty()) write_bytes(data() / rel, bytes);
    auto conn = h.conn();
    ASSERT_TRUE(SourceImageRepository::create(conn, id, rel, std::nullopt, std::nullopt));
    // With `thumb_path` only the path is recorded and no thumbnail is written, so one found on
    // disk later was made by the run.
    ASSERT_TRUE(conn.execute(
        "UPDATE source_images SET width = ?1, height = ?2, local_updated_at = '2020-01-01 00:00:00', "
        "thumbnail_local_path = ?3, is_deleted = ?4 WHERE id = ?5",
        w, hgt,
        thumb_path ? std::optional<std::string>("thumbnails/" + id + "/" + id + ".jpg") : std::nullopt,
        deleted ? 1 : 0, id));
  }
  // Each row reads as "id|width|height" with NULL spelled out, sorted by id so that expectations
  // don't depend on insertion order.
  std::vector<std::string> sizes() {
    auto conn = h.conn();
    return rows(conn, "SELECT id, width, height FROM source_images ORDER BY id");
  }
  Result<void> run() {
    auto conn = h.conn();
    return run_startup_backfills(conn, data(), commands::image_backfill_tools(), log);
  }
};

TEST_F(ImageBackfill, DimensionsAreProbedForImagesWithoutThem) {
  add("a", make_image(300, 200, ".jpg"), std::nullopt, std::nullopt);
  // A width of 0 counts as missing even though the height is known, so this row and "a" make up
  // the 2 backfilled.
  add("b", make_image(640, 600, ".jpg"), 0, 600);
  add("c", "", std::nullopt, std::nullopt);                                       // file missing
  add("d", make_image(50, 50, ".jpg"), 999, 999);                                 // has a size: never probed
  add("e", make_image(70, 80, ".jpg"), std::nullopt, std::nullopt, false, true);  // tombstone
  ASSERT_TRUE(run());
  EXPECT_EQ(sizes(),
            (std::vector<std::string>{"a|300|200", "b|640|600", "c|NULL|NULL", "d|999|999", "e|NULL|NULL"}));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines[0],
      "[startup_backfill] source image dimensions: 2 backfilled, 1 unreadable (file missing or corrupt)");
  // The flag is set although "c" could not be read, so an unreadable file does not keep the repair
  // pending.
  auto conn = h.conn();
  EXPECT_EQ(AppSettingsRepository::get(conn, "startup_backfill_dimensions_done").value(), "true");

  // Once done, never again.
  ASSERT_TRUE(conn.execute("UPDATE source_images SET width = NULL WHERE id = 'a'"));
  lines.clear();
  ASSERT_TRUE(run());
  // Only the width was cleared, so a NULL beside the old 200 shows that the row was not probed
  // again.
  EXPECT_EQ(sizes()[0], "a|NULL|200");
  EXPECT_TRUE(lines.empty());
}

// The presence of the setting decides, not its text: even "false" keeps the probe from running.
TEST_F(ImageBackfill, AnyFlagValueCountsAsDone) {
  auto conn = h.conn();
  ASSERT_TRUE(AppSettingsRepository::set(conn, "startup_backfill_dimensions_done", "false"));
  add("a", make_image(300, 200, ".jpg"), std::nullopt, std::nullopt);
  ASSERT_TRUE(run());
  EXPECT_EQ(sizes(), std::vector<std::string>{"a|NULL|NULL"});
}

// Thumbnails are made for real ids only.
const std::string kPortrait = "10000000-0000-4000-8000-000000000001";
const std::string kMirrored = "10000000-0000-4000-8000-000000000002";
const std::string kNothumb = "10000000-0000-4000-8000-000000000003";
const std::string kUpright = "10000000-0000-4000-8000-000000000004";
const std::string kGone = "10000000-0000-4000-8000-000000000005";

TEST_F(ImageBackfill, ExifOrientationIsRepairedOnce) {
  auto conn = h.conn();
  // With the dimension probe marked done, changes to the sizes below come from the orientation
  // repair alone.
  ASSERT_TRUE(AppSettingsRepository::set(conn, "startup_backfill_dimensions_done", "true"));
  add(kPortrait, make_image(1200, 800, ".jpg", 6), 1200, 800, true);  // stored as seen sideways
  // Orientation 2 mirrors without a quarter turn, so the sides stay 1200x800 but the thumbnail
  // still has to be remade.
  add(kMirrored, make_image(1200, 800, ".jpg", 2), 1200, 800, true);
  add(kNothumb, make_image(900, 600, ".jpg", 8), 900, 600, false);
  add(kUpright, make_image(1200, 800, ".jpg"), 1200, 800, true);
  add(kGone, make_image(1200, 800, ".jpg", 6), 1200, 800, true, true);
  ASSERT_TRUE(run());
  EXPECT_EQ(sizes(),
            (std::vector<std::string>{kPortrait + "|800|1200", kMirrored + "|1200|800", kNothumb + "|600|900",
                                      kUpright + "|1200|800", kGone + "|1200|800"}));
  auto thumb = [&](const std::string& id) { return data() / "thumbnails" / id / (id + ".jpg"); };
  auto d = decode_file(thumb(kPortrait));
  // The upright 800x1200 is scaled to a long side of 512: 800 * 512 / 1200 = 341.3, giving 341.
  EXPECT_EQ(std::pair(d.width, d.height), std::pair(341, 512));
  EXPECT_TRUE(fs::exists(thumb(kMirrored)));
  EXPECT_FALSE(fs::exists(thumb(kNothumb)));
  EXPECT_FALSE(fs::exists(thumb(kUpright)));
  EXPECT_FALSE(fs::exists(thumb(kGone)));
  EXPECT_EQ(lines.back(),
            "[startup_backfill] EXIF orientation: 3 image(s) re-measured / thumbnail regenerated upright");
  EXPECT_EQ(AppSettingsRepository::get(conn, "startup_exif_orientation_repair_done").value(), "true");

  lines.clear();
  // Removing the thumbnail makes a repeated repair visible, since it would put the file back.
  fs::remove(thumb(kPortrait));
  ASSERT_TRUE(run());
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(fs::exists(thumb(kPortrait)));
}

}  // namespace
