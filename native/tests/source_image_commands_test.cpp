/*
 * Runs the source image commands through a CommandHarness, which takes a command name with JSON
 * arguments and gives back the answer as JSON text, and checks that text together with the
 * database rows and the files under the data directory. The tests named SourceImageRepository call
 * the repository directly, where the result or error object matters more than the command answer.
 * Each test builds its own harness, seeds rows through add_image or plain SQL, then acts and
 * checks. Many tests first set a row's change stamp to a fixed old value, so a later comparison
 * shows whether a write moved it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "command_test_support.hpp"
#include "storage/image_storage.hpp"
#include "repositories/source_image_repository.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::exec_ok;
using corvana::testing::one;
using corvana::testing::rows;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Far enough in the past that no write made during a test can produce it. Several SQL strings
// below spell the same value out, so a change here has to be made there too.
constexpr const char* kOld = "2000-01-01 00:00:00";

// An output stream does not create missing folders, so they are made first. The temporary stream
// closes at the end of its statement, so the one-byte file is on disk when the caller goes on.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// A live image row with a relative original path (and thumbnail when given),
// created at `created_at`, with an old change stamp.
void add_image(db::DbConnection& c, const std::string& id, const std::string& created_at,
               std::optional<std::string> thumbnail = std::nullopt) {
  // The path follows from the id: "a" gives images/a/a.png, the layout the delete tests put their
  // files in.
  auto r = SourceImageRepository::create(c, id, "images/" + id + "/" + id + ".png", id + ".png", "{}");
  // ASSERT_TRUE leaves only this helper, not the calling test, and needs a function returning
  // void, which is why add_image hands nothing back.
  ASSERT_TRUE(r) << r.error().display();
  if (thumbnail) ASSERT_TRUE(SourceImageRepository::set_thumbnail_path(c, id, *thumbnail));
  // Has to come after the repository writes, so that whatever stamps they left are replaced by the
  // known values. The id goes into the SQL as it is and must hold no quote.
  exec_ok(c, "UPDATE source_images SET created_at = '" + created_at + "', local_updated_at = '" + kOld +
                 "' WHERE id = '" + id + "'");
}

// Keeps the order of the answer, so comparing the result with a list checks sorting as well as
// membership. An answer of null would read as an empty list, because iterating a JSON null yields
// nothing.
std::vector<std::string> ids(const std::string& answer) {
  std::vector<std::string> out;
  for (const auto& e : Json::parse(answer)) out.push_back(e["id"]);
  return out;
}

}  // namespace

TEST(SourceImageCommands, ListingsScopesAndAbsolutePaths) {
  CommandHarness h;
  auto c = h.conn();
  exec_ok(c, "INSERT INTO personas (id, name) VALUES ('p1', 'One'), ('p2', 'Two')");
  // The creation times lie one second apart, so the expected order has no ties.
  add_image(c, "a", "2024-01-01 00:00:01", "thumbnails/a/a.jpg");
  add_image(c, "b", "2024-01-01 00:00:02");
  add_image(c, "c", "2024-01-01 00:00:03");
  add_image(c, "gone", "2024-01-01 00:00:04");
  // Image b has a deleted mapping to p1 and a live one to p2, so it may show up only under p2.
  // Image gone keeps a live mapping to p1 while the image itself is deleted below, so a listing
  // has to check both flags.
  exec_ok(c,
          "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, is_deleted) VALUES"
          " ('m1', 'p1', 'a', 0), ('m2', 'p1', 'b', 1), ('m3', 'p2', 'b', 0), ('m4', 'p1', 'gone', 0)");
  exec_ok(c, "UPDATE source_images SET is_deleted = 1 WHERE id = 'gone'");

  // Newest first. The newest row, gone, is left out because it is a tombstone.
  EXPECT_EQ(ids(h.ok("list_all_source_images")), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(ids(h.ok("list_source_images", R"({"personaId":"p1"})")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ids(h.ok("list_source_images", R"({"personaId":"p2"})")), (std::vector<std::string>{"b"}));
  // a is mapped through m1 and b through m3, and gone is deleted, which leaves c.
  EXPECT_EQ(ids(h.ok("list_unmapped_source_images")), (std::vector<std::string>{"c"}));

  const fs::path dir = h.app.data_dir();
  auto a = Json::parse(h.ok("get_source_image", R"({"id":"a"})"));
  // Paths become absolute only in the answer, joined onto the data directory at read time.
  EXPECT_EQ(a["imageLocalPath"], (dir / "images" / "a" / "a.png").string());
  EXPECT_EQ(a["thumbnailLocalPath"], (dir / "thumbnails" / "a" / "a.jpg").string());
  EXPECT_EQ(a["originalName"], "a.png");
  auto b = Json::parse(h.ok("get_source_image", R"({"id":"b"})"));
  EXPECT_TRUE(b["thumbnailLocalPath"].is_null());
  // The database keeps the relative form.
  EXPECT_EQ(one(c, "SELECT image_local_path FROM source_images WHERE id = 'a'"), "images/a/a.png");

  // A tombstone and an unknown id look the same to the reader: success with null, where the update
  // commands report "not found".
  EXPECT_EQ(h.ok("get_source_image", R"({"id":"gone"})"), "null");
  EXPECT_EQ(h.ok("get_source_image", R"({"id":"never"})"), "null");
}

// Stored paths arrive from other devices: only a plain relative storage path
// is joined onto the data directory; anything else reads as a missing file.
TEST(SourceImageCommands, UnsafeStoredPathsAreNeverJoined) {
  CommandHarness h;
  auto c = h.conn();
  // Covers an absolute path, climbing out at the start and in the middle, backslashes, a drive
  // prefix and a reserved Windows device name. In images/../../x.png the first ".." only cancels
  // "images"; the second one leaves the data directory.
  for (const auto& stored : {"/etc/passwd", "../outside.png", "images/../../x.png", "images\\a\\a.png",
                             "C:/x.png", "images/con.png", ""}) {
    SCOPED_TRACE(stored);
    // Each round inserts the same id x, so the row of the round before has to go first.
    exec_ok(c, "DELETE FROM source_images");
    exec_ok(c, std::string(
                   "INSERT INTO source_images (id, image_local_path, thumbnail_local_path) VALUES ('x', '") +
                   stored + "', '" + stored + "')");
    auto x = Json::parse(h.ok("get_source_image", R"({"id":"x"})"));
    // The two fields report a refused path differently: the original becomes an empty string, the
    // thumbnail null.
    EXPECT_EQ(x["imageLocalPath"], "");
    EXPECT_TRUE(x["thumbnailLocalPath"].is_null());
  }
  EXPECT_FALSE(storage::resolve_stored_path("/data", "/etc/passwd"));
  EXPECT_EQ(*storage::resolve_stored_path("/data", "images/a/a.png"), fs::path("/data/images/a/a.png"));
}

TEST(SourceImageCommands, UpdateRenamesAndKeepsWhatIsNotGiven) {
  CommandHarness h;
  auto c = h.conn();
  add_image(c, "a", "2024-01-01 00:00:00");
  // A metadata value of null counts as not given: the "{}" stored by add_image is still there
  // afterwards, so null cannot be used to clear it.
  auto renamed =
      Json::parse(h.ok("update_source_image", R"({"id":"a","originalName":"new.png","metadata":null})"));
  EXPECT_EQ(renamed["originalName"], "new.png");
  EXPECT_EQ(renamed["metadata"], "{}");
  EXPECT_NE(renamed["localUpdatedAt"], kOld);

  // Without this reset the check below would pass on the stamp left by the first update.
  exec_ok(c, std::string("UPDATE source_images SET local_updated_at = '") + kOld + "'");
  auto same = Json::parse(h.ok("update_source_image", R"({"id":"a"})"));
  EXPECT_EQ(same["originalName"], "new.png");
  EXPECT_NE(same["localUpdatedAt"], kOld) << "a write with nothing new still moves the stamp";

  exec_ok(c, "UPDATE source_images SET is_deleted = 1");
  // An error answer is itself a JSON string, so the expected text includes the double quotes.
  EXPECT_EQ(h.err("update_source_image", R"({"id":"a","originalName":"x"})"),
            R"("not found: source_image a not found")");
  EXPECT_EQ(h.err("update_source_image_subject_type", R"({"id":"zz","subjectType":null,"source":"manual"})"),
            R"("not found: source_image zz not found")");
}

TEST(SourceImageCommands, SubjectTypeKeepsTheUsersChoice) {
  CommandHarness h;
  auto c = h.conn();
  add_image(c, "a", "2024-01-01 00:00:00");
  // One call and the state expected after it. A null type stands for a JSON null, and stamped
  // tells whether the call has to move the row's change stamp.
  struct Step {
    const char* args;
    const char* type;
    const char* source;
    bool stamped;
  };
  // The steps run in order on one row, each starting from what the last one left, so they cannot
  // be reordered freely. A model value replaces nothing or another model value, a manual value
  // replaces both, and a model value after a manual one changes nothing. In the last step the user
  // clears the type, yet the source stays "manual".
  const Step steps[] = {
      {R"({"id":"a","subjectType":"PHOTO_PERSON","source":"model"})", "PHOTO_PERSON", "model",
       true},  // over NULL
      {R"({"id":"a","subjectType":"ANIME_PERSON","source":"model"})", "ANIME_PERSON", "model",
       true},  // over model
      {R"({"id":"a","subjectType":"LANDSCAPE","source":"manual"})", "LANDSCAPE", "manual", true},
      {R"({"id":"a","subjectType":"PHOTO_PERSON","source":"model"})", "LANDSCAPE", "manual", false},  // kept
      {R"({"id":"a","subjectType":null,"source":"manual"})", nullptr, "manual", true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.args);
    // Reset before every step, so that the fourth one can show an untouched stamp.
    exec_ok(c, std::string("UPDATE source_images SET local_updated_at = '") + kOld + "'");
    auto r = Json::parse(h.ok("update_source_image_subject_type", s.args));
    // Building a Json string from a null char pointer is undefined, so the null case is chosen
    // explicitly.
    EXPECT_EQ(r["subjectType"], s.type ? Json(s.type) : Json(nullptr));
    EXPECT_EQ(r["subjectTypeSource"], s.source);
    EXPECT_EQ(r["localUpdatedAt"] != kOld, s.stamped);
    EXPECT_EQ(one(c, "SELECT local_updated_at != '2000-01-01 00:00:00' FROM source_images"),
              s.stamped ? "1" : "0");
  }
}

TEST(SourceImageCommands, DeleteTombstonesEverythingThenRemovesFiles) {
  CommandHarness h;
  auto c = h.conn();
  const fs::path dir = h.app.data_dir();
  exec_ok(c, "INSERT INTO personas (id, name) VALUES ('p1', 'One'), ('p2', 'Two')");
  add_image(c, "aaaaaaaa-0000-4000-8000-00000000000a", "2024-01-01 00:00:00",
            "thumbnails/aaaaaaaa-0000-4000-8000-00000000000a/aaaaaaaa-0000-4000-8000-00000000000a.jpg");
  add_image(c, "other", "2024-01-01 00:00:00");
  touch(dir / "images/aaaaaaaa-0000-4000-8000-00000000000a/aaaaaaaa-0000-4000-8000-00000000000a.png");
  touch(dir / "thumbnails/aaaaaaaa-0000-4000-8000-00000000000a/aaaaaaaa-0000-4000-8000-00000000000a.jpg");
  touch(dir / "images/other/other.png");
  // Three cases for the mappings: m1 is live, m2 is already deleted, m3 belongs to another image.
  // All start with the old stamp, so any row that gets written can be told apart.
  exec_ok(c,
          "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, local_updated_at, "
          "is_deleted)"
          " VALUES ('m1', 'p1', 'aaaaaaaa-0000-4000-8000-00000000000a', '2000-01-01 00:00:00', 0), ('m2', "
          "'p2', 'aaaaaaaa-0000-4000-8000-00000000000a', '2000-01-01 00:00:00', 1),"
          " ('m3', 'p1', 'other', '2000-01-01 00:00:00', 0);"
          "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, local_updated_at) VALUES"
          " ('k1', 'aaaaaaaa-0000-4000-8000-00000000000a', 'SUBJECT', 'red hat', '2000-01-01 00:00:00'),"
          " ('k2', 'other', 'SUBJECT', 'blue', '2000-01-01 00:00:00');"
          "INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES ('k1', 'red hat', 'red hat'), ('k2', "
          "'blue', 'blue');");

  EXPECT_EQ(h.ok("delete_source_image", R"({"id":"aaaaaaaa-0000-4000-8000-00000000000a"})"), "null");
  // The third column is 1 while the stamp is still the old one. So m1|1|0 was deleted and stamped
  // just now, m2|1|1 was skipped as already deleted, and m3|0|1 was not touched.
  EXPECT_EQ(
      rows(
          c,
          "SELECT id, is_deleted, local_updated_at = '2000-01-01 00:00:00' FROM persona_source_image_mappings"
          " ORDER BY id"),
      (std::vector<std::string>{"m1|1|0", "m2|1|1", "m3|0|1"}));  // the old tombstone keeps its stamp
  EXPECT_EQ(rows(c, "SELECT id, is_deleted FROM prompt_chunks ORDER BY id"),
            (std::vector<std::string>{"k1|1", "k2|0"}));
  // Tags are removed outright, while their chunk k1 stays behind as a tombstone.
  EXPECT_EQ(rows(c, "SELECT chunk_id FROM chunk_tags"), (std::vector<std::string>{"k2"}));
  EXPECT_EQ(one(c, "SELECT is_deleted FROM source_images WHERE id = 'aaaaaaaa-0000-4000-8000-00000000000a'"),
            "1");
  EXPECT_FALSE(fs::exists(
      dir / "images/aaaaaaaa-0000-4000-8000-00000000000a/aaaaaaaa-0000-4000-8000-00000000000a.png"));
  EXPECT_FALSE(fs::exists(
      dir / "thumbnails/aaaaaaaa-0000-4000-8000-00000000000a/aaaaaaaa-0000-4000-8000-00000000000a.jpg"));
  // The emptied folders go with their files.
  EXPECT_FALSE(fs::exists(dir / "images/aaaaaaaa-0000-4000-8000-00000000000a"));
  EXPECT_FALSE(fs::exists(dir / "thumbnails/aaaaaaaa-0000-4000-8000-00000000000a"));
  EXPECT_TRUE(fs::exists(dir / "images/other/other.png"));
  EXPECT_EQ(h.ok("get_source_image", R"({"id":"aaaaaaaa-0000-4000-8000-00000000000a"})"), "null");

  // Again: a fresh stamp on the tombstone, no file touched.
  touch(dir / "images/aaaaaaaa-0000-4000-8000-00000000000a/aaaaaaaa-0000-4000-8000-00000000000a.png");
  exec_ok(c,
          "UPDATE source_images SET local_updated_at = '2000-01-01 00:00:00' WHERE id = "
          "'aaaaaaaa-0000-4000-8000-00000000000a'");
  EXPECT_EQ(h.ok("delete_source_image", R"({"id":"aaaaaaaa-0000-4000-8000-00000000000a"})"), "null");
  EXPECT_EQ(one(c,
                "SELECT local_updated_at != '2000-01-01 00:00:00' FROM source_images WHERE id = "
                "'aaaaaaaa-0000-4000-8000-00000000000a'"),
            "1");
  EXPECT_TRUE(fs::exists(
      dir / "images/aaaaaaaa-0000-4000-8000-00000000000a/aaaaaaaa-0000-4000-8000-00000000000a.png"));

  // Unknown id: success, nothing written.
  const auto before = rows(c, "SELECT * FROM source_images ORDER BY id");
  EXPECT_EQ(h.ok("delete_source_image", R"({"id":"never"})"), "null");
  // Comparing every column of every row would also catch a moved stamp, not just a changed flag.
  EXPECT_EQ(rows(c, "SELECT * FROM source_images ORDER BY id"), before);
}

TEST(SourceImageCommands, DeleteNeverRemovesFilesOutsideTheDataDirectory) {
  CommandHarness h;
  auto c = h.conn();
  const fs::path dir = h.app.data_dir();
  // For the row "up" to point at this same file, the data directory has to sit directly inside
  // h.dir.
  const fs::path outside = h.dir.path() / "outside.png";
  touch(outside);
  touch(dir / "images/x/x.png");
  fs::create_directories(dir / "images/link");
  // The stored path of this row is a plain relative one, so its text alone gives no reason to
  // refuse it; only looking at the entry on disk shows a link that leads outside.
  fs::create_symlink(outside, dir / "images/link/link.png");
  // A directory with a file's name, to show that a delete does not remove a folder in place of an
  // image.
  fs::create_directories(dir / "images/folder/f.png");
  exec_ok(c,
          "INSERT INTO source_images (id, image_local_path, thumbnail_local_path) VALUES"
          " ('abs', '" +
              outside.string() +
              "', NULL),"
              " ('up', '../outside.png', '../outside.png'),"
              " ('link', 'images/link/link.png', NULL),"
              " ('folder', 'images/folder/f.png', NULL)");
  // Leaving a file alone does not fail the command: each delete answers null, and the count below
  // finds all four rows tombstoned.
  for (const char* id : {"abs", "up", "link", "folder"}) {
    EXPECT_EQ(h.ok("delete_source_image", Json{{"id", id}}.dump()), "null") << id;
  }
  EXPECT_TRUE(fs::exists(outside));
  // is_symlink looks at the link itself; exists would follow it and report on the target instead.
  EXPECT_TRUE(fs::is_symlink(dir / "images/link/link.png"));
  EXPECT_TRUE(fs::is_directory(dir / "images/folder/f.png"));
  EXPECT_EQ(one(c, "SELECT count(*) FROM source_images WHERE is_deleted = 1"), "4");
  // A missing file is no error either.
  storage::delete_stored_image_best_effort(dir, "images/none/none.png");
}

TEST(SourceImageCommands, FailedDeleteRollsBackAndKeepsFiles) {
  CommandHarness h;
  auto c = h.conn();
  const fs::path dir = h.app.data_dir();
  exec_ok(c, "INSERT INTO personas (id, name) VALUES ('p1', 'One')");
  add_image(c, "a", "2024-01-01 00:00:00");
  touch(dir / "images/a/a.png");
  // The trigger aborts the write that marks the image row as deleted, so the command fails in the
  // database part of its work. It fires only when is_deleted is updated.
  exec_ok(
      c,
      "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id) VALUES ('m1', 'p1', 'a');"
      "CREATE TRIGGER refuse BEFORE UPDATE OF is_deleted ON source_images"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(h.err("delete_source_image", R"({"id":"a"})"), R"("database error: refused")");
  // The mapping must be live again along with its image; a deleted mapping beside a live image
  // would be a half-done delete.
  EXPECT_EQ(one(c, "SELECT is_deleted FROM persona_source_image_mappings"), "0");
  EXPECT_EQ(one(c, "SELECT is_deleted FROM source_images"), "0");
  // Files may go only once the database change has held. The row is still live here and still
  // names this file.
  EXPECT_TRUE(fs::exists(dir / "images/a/a.png"));
}

TEST(SourceImageCommands, DeleteImpactNamesLivePersonasAndCountsLiveChunks) {
  CommandHarness h;
  auto c = h.conn();
  add_image(c, "a", "2024-01-01 00:00:00");
  // Each persona tests one condition: Alice is live with a live mapping, Bob is deleted behind a
  // live mapping, and Cy is live behind a deleted mapping. Of the chunks, k1 and k2 are live and
  // k3 is not, which gives 2.
  exec_ok(c,
          "INSERT INTO personas (id, name, is_deleted) VALUES ('p1', 'Alice', 0), ('p2', 'Bob', 1), ('p3', "
          "'Cy', 0);"
          "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, is_deleted) VALUES"
          " ('m1', 'p1', 'a', 0), ('m2', 'p2', 'a', 0), ('m3', 'p3', 'a', 1);"
          "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, is_deleted) VALUES"
          " ('k1', 'a', 'S', 'x', 0), ('k2', 'a', 'S', 'y', 0), ('k3', 'a', 'S', 'z', 1)");
  // The raw text is compared, so key order and the absence of spaces count too.
  EXPECT_EQ(h.ok("get_source_image_delete_impact", R"({"sourceImageId":"a"})"),
            R"({"mappedPersonaNames":["Alice"],"chunkCount":2})");
  // An unknown id is not an error here; it has an empty impact.
  EXPECT_EQ(h.ok("get_source_image_delete_impact", R"({"sourceImageId":"never"})"),
            R"({"mappedPersonaNames":[],"chunkCount":0})");
}

TEST(SourceImageRepository, WritesOnATombstoneStampItAndFailToReadBack) {
  CommandHarness h;
  auto c = h.conn();
  add_image(c, "a", "2024-01-01 00:00:00");
  ASSERT_TRUE(SourceImageRepository::soft_delete(c, "a"));
  exec_ok(c, "UPDATE source_images SET local_updated_at = '2000-01-01 00:00:00'");
  // The update reaches the tombstone, and only reading the row back as a live image fails. A
  // caller therefore can't take this error to mean nothing was written: 30, 40 and a new stamp are
  // stored.
  auto r = SourceImageRepository::set_dimensions(c, "a", 30, 40);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "not found: source_image a not found after setting dimensions");
  EXPECT_EQ(one(c, "SELECT width, height, local_updated_at != '2000-01-01 00:00:00' FROM source_images"),
            "30|40|1");
  // With no row at all the error has the same form; its ending names the setter that was called.
  EXPECT_EQ(SourceImageRepository::set_file_size(c, "zz", 1).error().display(),
            "not found: source_image zz not found after setting file size");
  EXPECT_EQ(SourceImageRepository::set_thumbnail_path(c, "zz", "t").error().display(),
            "not found: source_image zz not found after setting thumbnail path");
  // The tombstone still holds its id, so creating an image with that id again is a database error
  // rather than a revival.
  EXPECT_EQ(
      SourceImageRepository::create(c, "a", "images/a/a.png", std::nullopt, std::nullopt).error().kind(),
      AppError::Kind::Database);
}

TEST(SourceImageRepository, DirtyListingLeavesOutDemoRowsAndEqualStamps) {
  CommandHarness h;
  auto c = h.conn();
  // The demo row is stamped between mid and late, so its date can't explain why it is missing from
  // the listing. The rows go in unsorted, so the listing has to do the ordering.
  exec_ok(c,
          "INSERT INTO source_images (id, image_local_path, local_updated_at, is_deleted, is_demo) VALUES"
          " ('late', 'p', '2024-03-01 00:00:00', 1, 0), ('early', 'p', '2024-01-01 00:00:00', 0, 0),"
          " ('mid', 'p', '2024-02-01 00:00:00', 0, 0), ('demo', 'p', '2024-02-15 00:00:00', 0, 1)");
  auto all = SourceImageRepository::list_dirty_since(c, "");
  ASSERT_TRUE(all);
  std::vector<std::string> got;
  for (const auto& r : *all) got.push_back(r.id);
  // Oldest stamp first. The deleted row is included, with its flag set, so deletions are listed as
  // changes too.
  EXPECT_EQ(got, (std::vector<std::string>{"early", "mid", "late"}));
  EXPECT_TRUE(all->back().is_deleted);
  // This is exactly the stamp of mid. The bound is exclusive, so mid drops out and late alone
  // remains.
  auto after = SourceImageRepository::list_dirty_since(c, "2024-02-01 00:00:00");
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().id, "late");
}

TEST(SourceImageRepository, DemoFlagOfASyncedRowComesFromItsId) {
  CommandHarness h;
  auto c = h.conn();
  models::SourceImage s;
  s.id = std::string(DEMO_SEED_ID);
  s.image_local_path = "images/d/d.png";
  s.created_at = s.local_updated_at = "2024-01-01 00:00:00";
  // Set to contradict the id on purpose: the row must come back as demo all the same.
  s.is_demo = false;
  EXPECT_TRUE(SourceImageRepository::upsert_from_sync(c, s)->is_demo);
  // The opposite case: a different id with the flag set comes back as not demo, so the incoming
  // flag has no say either way.
  s.id = "5eed5eed-0000-4000-8000-636f7276616f";
  s.is_demo = true;
  EXPECT_FALSE(SourceImageRepository::upsert_from_sync(c, s)->is_demo);
}

TEST(SourceImageRepository, UnreadableStoredValuesFailTheRead) {
  CommandHarness h;
  auto c = h.conn();
  // The values are one below zero, one past the largest 32-bit unsigned number (4294967296 is
  // 2^32), and text, which SQLite lets a numeric column hold.
  for (const char* bad : {"width = -1", "height = 4294967296", "file_size_bytes = 'big'"}) {
    SCOPED_TRACE(bad);
    exec_ok(c,
            "DELETE FROM source_images; INSERT INTO source_images (id, image_local_path) VALUES ('a', 'p')");
    exec_ok(c, std::string("UPDATE source_images SET ") + bad);
    // One unreadable row fails the whole listing; it is neither skipped nor clamped to a number
    // that fits.
    auto r = SourceImageRepository::list_all(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
  }
  // The row left by the last round has only its size wrong, so this makes it readable again.
  // 4294967295 is 2^32 - 1, the largest value that must come back unchanged.
  exec_ok(c, "UPDATE source_images SET file_size_bytes = 4294967295");
  EXPECT_EQ(SourceImageRepository::get(c, "a").value()->file_size_bytes, 4294967295u);
}

TEST(SourceImageCommands, DeleteRemovesOnlyTheImagesOwnFiles) {
  CommandHarness h;
  auto c = h.conn();
  const fs::path dir = h.app.data_dir();
  const std::string keep = "bbbbbbbb-0000-4000-8000-00000000000b";
  const std::string db_row = "cccccccc-0000-4000-8000-00000000000c";
  const std::string thief = "dddddddd-0000-4000-8000-00000000000d";
  const std::string deep = "eeeeeeee-0000-4000-8000-00000000000e";
  // The one image that stays live. Its two files are the ones the row "thief" also names.
  add_image(c, keep, "2024-01-01 00:00:00", "thumbnails/" + keep + "/" + keep + ".jpg");
  const fs::path keep_original = dir / "images" / keep / (keep + ".png");
  const fs::path keep_thumbnail = dir / "thumbnails" / keep / (keep + ".jpg");
  touch(keep_original);
  touch(keep_thumbnail);
  touch(dir / "images" / deep / "sub" / "x.png");
  // Rows as an older build or another device could have stored them: the
  // database itself, another image's files, a file deeper than the image's folder.
  exec_ok(c, "INSERT INTO source_images (id, image_local_path, thumbnail_local_path) VALUES ('" + db_row +
                 "', 'corvana.db', 'corvana.db-wal'), ('" + thief + "', 'images/" + keep + "/" + keep +
                 ".png', 'thumbnails/" + keep + "/" + keep + ".jpg'), ('" + deep + "', 'images/" + deep +
                 "/sub/x.png', NULL)");
  // All these paths are relative and stay inside the data directory, so joining them is not what
  // stops the removal. A file goes only if it lies directly in the folder of the image being
  // deleted: images/<deep>/sub/x.png is one level too far down even for its own row.
  for (const auto& id : {db_row, thief, deep})
    EXPECT_EQ(h.ok("delete_source_image", Json{{"id", id}}.dump()), "null") << id;

  EXPECT_TRUE(fs::exists(dir / "corvana.db"));
  EXPECT_TRUE(fs::exists(keep_original));
  EXPECT_TRUE(fs::exists(keep_thumbnail));
  EXPECT_TRUE(fs::exists(dir / "images" / deep / "sub" / "x.png"));
  // The library is still there for the next start.
  auto reopened = db::DbConnection::open(dir / "corvana.db");
  ASSERT_TRUE(reopened) << reopened.error().display();
  // Three of the four rows were deleted, so 1 is the image that was kept, read through a second
  // connection to the same database file.
  EXPECT_EQ(one(*reopened, "SELECT count(*) FROM source_images WHERE is_deleted = 0"), "1");
}
