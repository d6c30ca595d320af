// Applying another device's metadata bundle, and the dirty-row and
// synced-upsert commands it is built from, through the real dispatcher.
#include "sync/sync_bundle.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "command_test_support.hpp"
#include "json/text_source.hpp"
#include "json/writer.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::exec_ok;
using corvana::testing::one;
using corvana::testing::rows;
using Json = nlohmann::json;

namespace {

// Stamps are fixed-width text, so their text order is their time order. The three lie one day
// apart, and the row builders below use kT1 for createdAt whatever stamp they are given.
constexpr const char* kT1 = "2024-01-01 10:00:00";
constexpr const char* kT2 = "2024-01-02 10:00:00";
constexpr const char* kT3 = "2024-01-03 10:00:00";
// Rows tied to this image id are expected to be missing from the dirty lists: the image itself,
// its chunks and its mappings.
constexpr const char* kDemoId = "5eed5eed-0000-4000-8000-636f7276616e";

// Persona ids from another device are lower-case UUIDs; the tests name them
// "p-1" and the like, spelled out in the UUID's last group.
std::string pid(const std::string& short_id) {
  // Each byte of the short id becomes two hex digits: "p-1" is 70 2d 31, so the last group reads
  // 702d31000000.
  static const char* hex = "0123456789abcdef";
  std::string tail;
  // Six bytes fill the twelve digits of the group. Without the cut a longer id would make the
  // padding length below wrap around, since it is unsigned. Two ids that share their first six
  // characters give the same UUID.
  for (unsigned char ch : short_id.substr(0, 6)) tail += {hex[ch >> 4], hex[ch & 15]};
  return "00000000-0000-4000-8000-" + tail + std::string(12 - tail.size(), '0');
}

// The id passes through pid(), so tests give the short form here and compare answers with
// pid("p-1"). A test that wants a malformed id has to overwrite the "id" key afterwards. The stamp
// fills both updatedAt and localUpdatedAt.
Json persona(const std::string& id, const std::string& stamp, const std::string& name = "P",
             bool deleted = false) {
  return {{"id", pid(id)},
          {"name", name},
          {"description", nullptr},
          {"createdAt", kT1},
          {"updatedAt", stamp},
          {"localUpdatedAt", stamp},
          {"isDeleted", deleted},
          {"targetCategories", nullptr},
          {"icon", "user"}};
}

// The id is used as given, unlike a persona's. An empty path stands for the default
// images/<id>/<id>.png, so an empty image path can't be sent through this builder. The thumbnail
// path is null unless a test passes one.
Json image(const std::string& id, const std::string& stamp, const std::string& path = "",
           const Json& thumb = nullptr) {
  return {{"id", id},
          {"imageLocalPath", path.empty() ? "images/" + id + "/" + id + ".png" : path},
          {"thumbnailLocalPath", thumb},
          {"width", 10},
          {"height", 10},
          {"fileSizeBytes", 100},
          {"originalName", "a.png"},
          {"metadata", nullptr},
          {"subjectType", nullptr},
          {"subjectTypeSource", nullptr},
          {"createdAt", kT1},
          {"localUpdatedAt", stamp},
          {"isDeleted", false},
          {"isDemo", false}};
}

// The default text splits into two tags, "red hat" and "blue sky". Tests that count chunk_tags
// rows rely on that number.
Json chunk(const std::string& id, const std::string& image_id, const std::string& stamp,
           const std::string& text = "red hat, blue sky") {
  return {{"id", id},          {"sourceImageId", image_id}, {"category", "SUBJECT"},   {"textEn", text},
          {"confidence", 1.0}, {"createdAt", kT1},          {"localUpdatedAt", stamp}, {"isDeleted", false}};
}

// Only the persona id is expanded with pid(). The mapping's own id and the image id go in as they
// are, so the persona side matches a row built by persona() with the same short id.
Json mapping(const std::string& id, const std::string& persona_id, const std::string& image_id,
             const std::string& stamp) {
  return {{"id", id},
          {"personaId", pid(persona_id)},
          {"sourceImageId", image_id},
          {"localUpdatedAt", stamp},
          {"isDeleted", false}};
}

// A null parent is the default. Passing the folder's own id as parent gives the self-referring row
// that the bundle has to skip.
Json folder(const std::string& id, const std::string& name, const std::string& stamp,
            const Json& parent = nullptr) {
  return {{"id", id},           {"parentId", parent},      {"name", name},      {"createdAt", kT1},
          {"updatedAt", stamp}, {"localUpdatedAt", stamp}, {"isDeleted", false}};
}

// The folder id is free text here, so for a template inside a folder the test must put a folder()
// row with that id in the same bundle or store it before.
Json templ(const std::string& id, const std::string& stamp, const Json& folder_id = nullptr) {
  return {{"id", id},
          {"title", "T"},
          {"description", nullptr},
          {"tags", Json::array({{{"text", "red hat"}, {"category", "SUBJECT"}, {"translation", nullptr}}})},
          {"variables", Json::array({"who"})},
          {"folderId", folder_id},
          {"personaId", nullptr},
          {"createdAt", kT1},
          {"updatedAt", stamp},
          {"localUpdatedAt", stamp},
          {"isDeleted", false}};
}

// prev_text and prev_source say what this row replaced. The merge test uses them to tell a
// deliberate revert from an ordinary row of a lower-ranked source.
Json translation(const std::string& tag, const std::string& lang, const std::string& text,
                 const std::string& source, const std::string& stamp, const Json& prev_text = nullptr,
                 const Json& prev_source = nullptr) {
  return {{"tagEn", tag},
          {"language", lang},
          {"translatedText", text},
          {"source", source},
          {"createdAt", kT1},
          {"updatedAt", stamp},
          {"previousText", prev_text},
          {"previousSource", prev_source},
          {"localUpdatedAt", stamp},
          {"isDeleted", false}};
}

// All seven tables are present, if empty, because a request without promptChunks is refused as a
// whole. Tests fill in the tables they need and erase a key only to check how its absence is
// handled.
Json bundle() {
  return {{"personas", Json::array()},        {"sourceImages", Json::array()},
          {"promptChunks", Json::array()},    {"personaSourceImageMappings", Json::array()},
          {"templateFolders", Json::array()}, {"promptTemplates", Json::array()},
          {"tagTranslations", Json::array()}};
}

// Goes through the dispatcher and returns the answer's JSON text. For this command that is the
// number of changed rows, which is why callers compare with strings such as "3".
std::string apply_rows(CommandHarness& h, const Json& b) {
  return h.ok("apply_sync_bundle", Json{{"rows", b}}.dump());
}

// Applies directly on a connection, collecting the skip lines.
std::pair<Result<std::uint32_t>, std::vector<std::string>> apply_direct(CommandHarness& h, const Json& b) {
  // The dispatcher's answer carries only the count, so tests that check which rows were skipped,
  // and why, come this way. The JSON is decoded into the same row types first; a row that can't be
  // decoded fails here and doesn't become a skip line.
  auto rows_in = json::from_value<models::SyncBundleRows>(b);
  EXPECT_TRUE(rows_in) << (rows_in ? "" : rows_in.error());
  std::vector<std::string> lines;
  auto conn = h.conn();
  // The callback appends in the order the rows are skipped, which lets tests address lines by
  // index. The batch size is left at its default.
  auto r = sync_bundle::apply_bundle(conn, *rows_in, [&](const std::string& l) { lines.push_back(l); });
  return {std::move(r), lines};
}

// Counts tombstones too, as there is no filter on is_deleted. The table name is pasted into the
// SQL, so pass literal names only.
int count(CommandHarness& h, const std::string& table) {
  auto c = h.conn();
  return std::stoi(one(c, "SELECT count(*) FROM " + table));
}

}  // namespace

// --- dirty rows and synced upserts ------------------------------------------

TEST(SyncDirtyRows, SinceCursorTombstonesAndOrder) {
  // Stored in the order b, a, c but stamped a, b, c, so the order asserted below can only come
  // from sorting by stamp.
  CommandHarness h;
  h.ok("upsert_synced_persona", Json{{"row", persona("p-b", kT2)}}.dump());
  h.ok("upsert_synced_persona", Json{{"row", persona("p-a", kT1, "A", true)}}.dump());
  h.ok("upsert_synced_persona", Json{{"row", persona("p-c", kT3)}}.dump());

  // The empty cursor sorts before every stamp, so it asks for all rows.
  auto all = Json::parse(h.ok("list_dirty_personas", R"({"since":""})"));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["id"], pid("p-a"));  // oldest stamp first, tombstone included
  EXPECT_TRUE(all[0]["isDeleted"]);
  EXPECT_EQ(all[2]["id"], pid("p-c"));
  // p-b carries exactly kT2 and p-a an earlier stamp, which leaves p-c alone after this cursor.
  EXPECT_EQ(Json::parse(h.ok("list_dirty_personas", Json{{"since", kT2}}.dump())).size(), 1u);
  EXPECT_EQ(h.ok("list_dirty_personas", Json{{"since", kT3}}.dump()), "[]");  // strictly after

  // Demo data never leaves the device, whatever the cursor.
  h.ok("upsert_synced_source_image", Json{{"row", image(kDemoId, kT2)}}.dump());
  // image() sends isDemo as false for both images, the one with kDemoId included, so the lists
  // can't be leaving that image out because of the flag as it was sent.
  h.ok("upsert_synced_source_image",
       Json{{"row", image("00000000-0000-4000-8000-0000000000a1", kT2)}}.dump());
  h.ok("upsert_synced_prompt_chunk", Json{{"row", chunk("c-demo", kDemoId, kT2)}}.dump());
  h.ok("upsert_synced_prompt_chunk",
       Json{{"row", chunk("c-1", "00000000-0000-4000-8000-0000000000a1", kT2)}}.dump());
  // The persona of this mapping is an ordinary one. Its link to the demo image is what has to keep
  // it off the list.
  h.ok("upsert_synced_persona_source_image_mapping",
       Json{{"row", mapping("m-demo", "p-b", kDemoId, kT2)}}.dump());
  h.ok("upsert_synced_persona_source_image_mapping",
       Json{{"row", mapping("m-1", "p-b", "00000000-0000-4000-8000-0000000000a1", kT2)}}.dump());
  // Each of these tables now holds two rows, one of them tied to the demo image. One row listed
  // whose id is none of the three demo ids must be the other one.
  for (const char* cmd :
       {"list_dirty_source_images", "list_dirty_prompt_chunks", "list_dirty_persona_source_image_mappings"}) {
    auto listed = Json::parse(h.ok(cmd, R"({"since":""})"));
    ASSERT_EQ(listed.size(), 1u) << cmd;
    EXPECT_NE(listed[0]["id"], kDemoId) << cmd;
    EXPECT_NE(listed[0]["id"], "c-demo") << cmd;
    EXPECT_NE(listed[0]["id"], "m-demo") << cmd;
  }
  // Paths stay as stored: relative.
  EXPECT_EQ(Json::parse(h.ok("list_dirty_source_images", R"({"since":""})"))[0]["imageLocalPath"],
            "images/00000000-0000-4000-8000-0000000000a1/00000000-0000-4000-8000-0000000000a1.png");

  auto b = bundle();
  // All stamps are equal and the rows go in against the expected order, so only the tie-break can
  // produce apple/de, apple/ko, zebra/ko.
  b["tagTranslations"] = {translation("zebra", "ko", "z", "cloud", kT1),
                          translation("apple", "ko", "a", "cloud", kT1),
                          translation("apple", "de", "A", "cloud", kT1)};
  apply_rows(h, b);
  auto tr = Json::parse(h.ok("list_dirty_tag_translations", R"({"since":""})"));
  ASSERT_EQ(tr.size(), 3u);  // equal stamps: by tag, then language
  EXPECT_EQ(tr[0]["tagEn"], "apple");
  EXPECT_EQ(tr[0]["language"], "de");
  EXPECT_EQ(tr[2]["tagEn"], "zebra");
  EXPECT_EQ(h.ok("list_dirty_template_folders", R"({"since":""})"), "[]");
  EXPECT_EQ(h.ok("list_dirty_prompt_templates", R"({"since":""})"), "[]");
}

TEST(SyncedUpserts, NewestWinsAndUnsafePathsWriteNothing) {
  CommandHarness h;
  // The answer of an upsert is the row as it stands after the merge, not an echo of the request.
  // The whole object is kept so that the loop below can compare every field.
  auto stored =
      Json::parse(h.ok("upsert_synced_persona", Json{{"row", persona("p-1", kT2, "Local")}}.dump()));
  EXPECT_EQ(stored["name"], "Local");
  // Equal and older stamps answer the stored row unchanged.
  for (const char* stamp : {kT2, kT1}) {
    auto again =
        Json::parse(h.ok("upsert_synced_persona", Json{{"row", persona("p-1", stamp, "Other")}}.dump()));
    EXPECT_EQ(again, stored) << stamp;
  }
  auto newer =
      Json::parse(h.ok("upsert_synced_persona", Json{{"row", persona("p-1", kT3, "Remote")}}.dump()));
  EXPECT_EQ(newer["name"], "Remote");

  // Stored with kT1 while the refused rows below carry kT3. Being newer, those would win the
  // merge, so only their paths can keep them out.
  h.ok("upsert_synced_source_image",
       Json{{"row", image("00000000-0000-4000-8000-0000000000a1", kT1)}}.dump());
  // The first three have a bad image path. The others have a correct image path and a bad
  // thumbnail, which shows that both columns are checked.
  const std::pair<std::string, Json> bad[] = {
      {"../x", nullptr},
      {"/etc/passwd", nullptr},
      {"images/CON/x.png", nullptr},
      {"images/00000000-0000-4000-8000-0000000000a1/00000000-0000-4000-8000-0000000000a1.png",
       "thumbnails/../../x.jpg"},
      {"images/00000000-0000-4000-8000-0000000000a1/00000000-0000-4000-8000-0000000000a1.png",
       "thumbnails\\00000000-0000-4000-8000-0000000000a1.jpg"},
      {"images/00000000-0000-4000-8000-0000000000a1/00000000-0000-4000-8000-0000000000a1.png", "nul.jpg"},
  };
  for (const auto& [path, thumb] : bad) {
    auto e = h.err("upsert_synced_source_image",
                   Json{{"row", image("00000000-0000-4000-8000-0000000000a1", kT3, path, thumb)}}.dump());
    // The error is a JSON string, so its text begins with a quote. rfind with position 0 compares
    // at the start only and serves as a starts-with test here.
    EXPECT_EQ(e.rfind("\"invalid path: ", 0), 0u) << path << " " << thumb << " -> " << e;
  }
  auto c = h.conn();
  // Stamp and path are read together: a refused row that had still moved the stamp would block
  // later changes from other devices as older.
  EXPECT_EQ(one(c,
                "SELECT local_updated_at || '|' || image_local_path FROM source_images WHERE id = "
                "'00000000-0000-4000-8000-0000000000a1'"),
            std::string(kT1) +
                "|images/00000000-0000-4000-8000-0000000000a1/00000000-0000-4000-8000-0000000000a1.png");

  // A row that does not decode is refused by the dispatcher.
  auto e = h.err("upsert_synced_persona", R"({"row":{"id":"p-9"}})");
  EXPECT_NE(e.find("invalid args"), std::string::npos) << e;
}

TEST(SyncedUpserts, ImagePathsMustBeTheStoresOwnForTheRow) {
  const std::string id = "00000000-0000-4000-8000-0000000000b1";
  const std::string other = "00000000-0000-4000-8000-0000000000b2";
  const std::string own = "images/" + id + "/" + id;
  // "corvana.db" and several others are plain relative paths with no forbidden segment. They are
  // refused because a synced row may only name images/<id>/<id>.<ext> and thumbnails/<id>/<id>.jpg
  // built from its own id, hence "invalid input" here and not "invalid path". Otherwise a row
  // could claim the database file or another image's picture as its own.
  const std::pair<std::string, Json> bad[] = {
      {"corvana.db", nullptr},
      {"images/" + other + "/" + other + ".png", nullptr},  // another image's original
      {own + ".PNG", nullptr},
      {own + ".gif", nullptr},
      {"images/" + id + "/other.png", nullptr},
      {"images/" + id + "/sub/" + id + ".png", nullptr},
      {"thumbnails/" + id + "/" + id + ".jpg", nullptr},
      {own + ".png", "corvana.db"},
      {own + ".png", "thumbnails/" + id + "/" + id + ".png"},
      {own + ".png", "thumbnails/" + other + "/" + other + ".jpg"},
      {own + ".png", own + ".jpg"},
  };
  CommandHarness h;
  auto b = bundle();
  for (const auto& [path, thumb] : bad) {
    // The id isn't stored yet, so a row accepted by mistake would be inserted and show up in the
    // count of zero further down.
    auto e = h.err("upsert_synced_source_image", Json{{"row", image(id, kT1, path, thumb)}}.dump());
    EXPECT_EQ(e.rfind("\"invalid input: synced image " + id + " must ", 0), 0u)
        << path << " " << thumb << " -> " << e;
    b["sourceImages"].push_back(image(id, kT1, path, thumb));
  }
  // An id that is not a lower-case UUID has no folder of its own.
  const std::string upper = "ABCDEF00-0000-4000-8000-0000000000B3";
  // The default path is built from this same upper-case id and so agrees with it. The case of the
  // id is the only thing left to refuse.
  b["sourceImages"].push_back(image(upper, kT1));
  EXPECT_EQ(h.err("upsert_synced_source_image", Json{{"row", image(upper, kT1)}}.dump())
                .rfind("\"invalid input: ", 0),
            0u);
  EXPECT_EQ(count(h, "source_images"), 0);

  // The same rows inside a bundle don't fail the call. Each is skipped with a line of its own and
  // the count stays 0.
  auto [applied, lines] = apply_direct(h, b);
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_EQ(*applied, 0u);
  // Eleven bad path pairs and the upper-case id make twelve lines.
  ASSERT_EQ(lines.size(), std::size(bad) + 1);
  for (const auto& l : lines)
    EXPECT_EQ(l.rfind("sync bundle: skipped a source_images row with an unsafe value (", 0), 0u) << l;

  // Every shape the store writes is taken.
  auto good = bundle();
  // The counter supplies the last digit of the id, giving c0 to c3. The prefix already holds
  // eleven of the group's twelve digits, so a two-digit number would no longer form a UUID.
  int n = 0;
  for (const char* ext : {"jpg", "jpeg", "png", "webp"}) {
    const std::string gid = "00000000-0000-4000-8000-0000000000c" + std::to_string(n++);
    good["sourceImages"].push_back(
        image(gid, kT1, "images/" + gid + "/" + gid + "." + ext, "thumbnails/" + gid + "/" + gid + ".jpg"));
  }
  EXPECT_EQ(apply_rows(h, good), "4");
  // The row that was refused eleven times is taken once its path has the right shape, here without
  // a thumbnail: null is allowed. With the four above that makes five.
  h.ok("upsert_synced_source_image", Json{{"row", image(id, kT1, own + ".webp")}}.dump());
  EXPECT_EQ(count(h, "source_images"), 5);
}

TEST(SyncedUpserts, StampsMustBeWellFormedAndNotAheadOfThisClock) {
  // Worked out at run time because the limit moves with the clock; a fixed date would one day lie
  // in the past. The stamps are UTC, hence gmtime_r. One hour ahead is within the tolerance.
  const std::string soon = [] {
    std::time_t t = std::time(nullptr) + 3600;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return std::string(text);
  }();
  // Two days ahead is beyond the tolerance, though the text is well formed. Together with the hour
  // above this brackets the limit without fixing its exact value.
  const std::string far = [] {
    std::time_t t = std::time(nullptr) + 2 * 24 * 3600;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return std::string(text);
  }();
  // These fail for different reasons: no stamp at all, the ISO form with T and Z, missing seconds,
  // month 13, hour 24, and two valid dates too far in the future. Such a date, once stored, would
  // win against every real edit that follows.
  const std::string bad[] = {"zzz",
                             "2024-01-01T00:00:00Z",
                             "2024-01-01 00:00",
                             "2024-13-01 00:00:00",
                             "2024-01-01 24:00:00",
                             "9999-12-31 23:59:59",
                             far,
                             ""};
  CommandHarness h;
  // The local row has the oldest stamp. If bad stamps were merely compared as text, "zzz" or the
  // year 9999 would beat it and change the name to Remote.
  h.ok("upsert_synced_persona", Json{{"row", persona("p-1", kT1, "Local")}}.dump());
  auto b = bundle();
  for (const auto& stamp : bad) {
    auto e = h.err("upsert_synced_persona", Json{{"row", persona("p-1", stamp, "Remote")}}.dump());
    EXPECT_EQ(e.rfind("\"invalid input: sync stamp ", 0), 0u) << stamp << " -> " << e;
    // Translations go through a merge of their own, so each bad stamp is tried in both tables.
    b["personas"].push_back(persona("p-1", stamp, "Remote"));
    b["tagTranslations"].push_back(translation("tag", "ko", "x", "cloud", stamp));
  }
  h.err("upsert_synced_prompt_chunk",
        Json{{"row", chunk("c-1", "00000000-0000-4000-8000-0000000000a1", "zzz")}}.dump());
  h.err("upsert_synced_persona_source_image_mapping",
        Json{{"row", mapping("m-1", "p-1", "x", "zzz")}}.dump());
  h.err("upsert_synced_source_image",
        Json{{"row", image("00000000-0000-4000-8000-0000000000a1", "zzz")}}.dump());

  auto [applied, lines] = apply_direct(h, b);
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_EQ(*applied, 0u);
  ASSERT_EQ(lines.size(), 2 * std::size(bad));
  EXPECT_EQ(lines[0], "sync bundle: skipped a personas row with an unsafe value (" + pid("p-1") + ")");
  // A translation has no id, so its line names the tag and the language and then gives the reason.
  EXPECT_EQ(lines.back().rfind("sync bundle: skipped translation tag/ko: invalid input: sync stamp ", 0), 0u)
      << lines.back();
  auto c = h.conn();
  EXPECT_EQ(one(c, "SELECT name || '|' || local_updated_at FROM personas"), std::string("Local|") + kT1);
  EXPECT_EQ(count(h, "tag_translations"), 0);

  // A stamp a little ahead (another device's clock running fast) is taken.
  EXPECT_EQ(
      Json::parse(h.ok("upsert_synced_persona", Json{{"row", persona("p-1", soon, "Soon")}}.dump()))["name"],
      "Soon");
}

TEST(SyncBundle, MappingOfAKnownPairUnderAnotherIdMergesOntoIt) {
  const std::string img = "00000000-0000-4000-8000-0000000000a1";
  CommandHarness h;
  auto b = bundle();
  // nlohmann turns a braced list of objects into an array, even a list of one, so each of these
  // assignments sets a one-row table.
  b["personas"] = {persona("p-1", kT1)};
  b["sourceImages"] = {image(img, kT1)};
  b["personaSourceImageMappings"] = {mapping("m-here", "p-1", img, kT1)};
  EXPECT_EQ(apply_rows(h, b), "3");

  // The other device attached the same pair under its own id, later, then
  // detached it: the pair follows the newest change, no UNIQUE failure.
  auto theirs = bundle();
  // A copy of the other device's row with a later stamp and the deleted flag. Both versions travel
  // in one bundle, so the second has to merge onto the result of the first.
  auto detached = mapping("m-there", "p-1", img, kT3);
  detached["isDeleted"] = true;
  theirs["personaSourceImageMappings"] = {mapping("m-there", "p-1", img, kT2), detached};
  auto [applied, lines] = apply_direct(h, theirs);
  ASSERT_TRUE(applied) << applied.error().display();
  // Each row changes the stored pair once, from kT1 to kT2 and then from kT2 to kT3, so both are
  // counted although one row remains.
  EXPECT_EQ(*applied, 2u);
  // gtest evaluates the streamed text only when the check fails, so front() isn't called on an
  // empty vector.
  EXPECT_TRUE(lines.empty()) << lines.front();
  auto c = h.conn();
  // The local id survives the merge while the flag and the stamp come from the newest incoming
  // row.
  EXPECT_EQ(rows(c, "SELECT id, is_deleted, local_updated_at FROM persona_source_image_mappings"),
            std::vector<std::string>{std::string("m-here|1|") + kT3});
  // The same bundle again, or an older row for the pair, changes nothing.
  EXPECT_EQ(apply_rows(h, theirs), "0");
  // Even a single upsert under a third id is matched by its pair. The answer shows the stored row,
  // so the caller learns the id that is in use here.
  auto stored = Json::parse(h.ok("upsert_synced_persona_source_image_mapping",
                                 Json{{"row", mapping("m-old", "p-1", img, kT1)}}.dump()));
  EXPECT_EQ(stored["id"], "m-here");
  EXPECT_EQ(stored["isDeleted"], true);
}

TEST(SyncedUpserts, ChunkRewritesItsTags) {
  CommandHarness h;
  h.ok("upsert_synced_source_image",
       Json{{"row", image("00000000-0000-4000-8000-0000000000a1", kT1)}}.dump());
  h.ok("upsert_synced_prompt_chunk",
       Json{{"row", chunk("c-1", "00000000-0000-4000-8000-0000000000a1", kT1, "red hat, blue sky")}}.dump());
  // The newer text shares no tag with the old one. Tag rows that were only added to, and not
  // replaced, would leave three here.
  h.ok("upsert_synced_prompt_chunk",
       Json{{"row", chunk("c-1", "00000000-0000-4000-8000-0000000000a1", kT2, "green coat")}}.dump());
  auto c = h.conn();
  EXPECT_EQ(rows(c, "SELECT tag_key FROM chunk_tags WHERE chunk_id = 'c-1' ORDER BY tag_key"),
            std::vector<std::string>{"green coat"});
  // An unknown image fails the foreign key and leaves nothing behind.
  h.err("upsert_synced_prompt_chunk", Json{{"row", chunk("c-2", "nope", kT1)}}.dump());
  // The tag rows depend on the chunk row, so a failed insert must not leave them without their
  // chunk.
  EXPECT_EQ(one(c, "SELECT count(*) FROM chunk_tags WHERE chunk_id = 'c-2'"), "0");
}

// --- bundles ------------------------------------------------------------------

TEST(SyncBundle, AppliesEveryTableInOrderOnce) {
  // An empty bundle is valid and answers 0.
  CommandHarness h;
  EXPECT_EQ(apply_rows(h, bundle()), "0");

  auto b = bundle();
  b["personas"] = {persona("p-1", kT1)};
  b["sourceImages"] = {image("00000000-0000-4000-8000-0000000000a1", kT1)};
  // The chunk and mapping name an image and persona of the same bundle: applied after them.
  b["promptChunks"] = {chunk("c-1", "00000000-0000-4000-8000-0000000000a1", kT1)};
  b["personaSourceImageMappings"] = {mapping("m-1", "p-1", "00000000-0000-4000-8000-0000000000a1", kT1)};
  // The spaces around the name are deliberate. They must survive, since trimming here would make
  // two devices hold different text under the same stamp.
  b["templateFolders"] = {folder("f-1", "  Spaced  ", kT1)};
  b["promptTemplates"] = {templ("t-1", kT1, "f-1")};
  // The tag matches the default chunk text, but the translation is a row of its own and counts
  // like the rest: seven tables with one row each give "7".
  b["tagTranslations"] = {translation("red hat", "ko", "빨간 모자", "cloud", kT1)};
  b["unknownKey"] = 1;  // ignored
  EXPECT_EQ(apply_rows(h, b), "7");
  EXPECT_EQ(apply_rows(h, b), "0");  // the same bundle again changes nothing

  auto c = h.conn();
  EXPECT_EQ(one(c, "SELECT name FROM template_folders WHERE id = 'f-1'"),
            "  Spaced  ");  // stored as received
  EXPECT_EQ(one(c, "SELECT count(*) FROM chunk_tags WHERE chunk_id = 'c-1'"), "2");
  // nlohmann sorts object keys, so the request carried category before text. The stored JSON has
  // text first: the column is written from the decoded row and isn't a copy of the request's text.
  EXPECT_EQ(one(c, "SELECT tags_json FROM prompt_templates WHERE id = 't-1'"),
            R"([{"text":"red hat","category":"SUBJECT","translation":null}])");

  // Without tagTranslations the other six tables still apply.
  auto old = bundle();
  // This is the one table a request may leave out. AllOrNothing below shows that a bundle without
  // promptChunks is refused.
  old.erase("tagTranslations");
  old["personas"] = {persona("p-2", kT1)};
  EXPECT_EQ(apply_rows(h, old), "1");
}

TEST(SyncBundle, NewestWinsThroughTheBundle) {
  CommandHarness h;
  auto b = bundle();
  b["personas"] = {persona("p-1", kT2, "Local"), persona("p-2", kT2, "Live")};
  apply_rows(h, b);

  struct Case {
    const char* stamp;
    bool deleted;
    const char* expect_count;
    const char* expect_row;  // name|is_deleted|stamp of p-1 afterwards
  };
  // The cases share one database and build on each other. The last row is compared with the
  // tombstone the third one left at kT3, so their order matters.
  const Case cases[] = {
      {kT1, false, "0", "Local|0|2024-01-02 10:00:00"},                     // older: left alone
      {kT2, false, "0", "Local|0|2024-01-02 10:00:00"},                     // equal: the local row is kept
      {kT3, true, "1", "Remote|1|2024-01-03 10:00:00"},                     // newer tombstone: applied
      {"2024-01-04 10:00:00", false, "1", "Remote|0|2024-01-04 10:00:00"},  // newer live row revives it
  };
  for (const auto& cs : cases) {
    auto one_row = bundle();
    // The incoming name is Remote in all four cases, so the stored name tells which side won even
    // when the stamps are equal.
    one_row["personas"] = {persona("p-1", cs.stamp, "Remote", cs.deleted)};
    EXPECT_EQ(apply_rows(h, one_row), cs.expect_count) << cs.stamp;
    auto c = h.conn();
    EXPECT_EQ(
        one(c, "SELECT name || '|' || is_deleted || '|' || local_updated_at FROM personas WHERE id = '" + pid("p-1") + "'"),
        cs.expect_row)
        << cs.stamp;
  }
}

TEST(SyncBundle, UnsafeRowsAreSkippedAndTheRestApplied) {
  CommandHarness h;
  auto b = bundle();
  b["personas"] = {persona("p-1", kT1)};
  // Nine images, numbered bad-0 to bad-8 in this order. The last three have an ordinary image path
  // and fail on the thumbnail, with a parent step, a backslash and a reserved device name.
  const std::pair<std::string, Json> bad_images[] = {
      {"../x", nullptr},
      {"/abs/x.png", nullptr},
      {"images/COM1.png", nullptr},
      {"images/Lpt9/x.png", nullptr},
      {"images/./x.png", nullptr},
      {"images/x.png.", nullptr},
      {"images/ok.png", "thumbnails/../../x.jpg"},
      {"images/ok.png", "thumbnails\\x.jpg"},
      {"images/ok.png", "aux.jpg"},
  };
  int i = 0;
  for (const auto& [path, thumb] : bad_images)
    b["sourceImages"].push_back(image("bad-" + std::to_string(i++), kT1, path, thumb));
  b["sourceImages"].push_back(
      image("00000000-0000-4000-8000-0000000000a2", kT1,
            "images/00000000-0000-4000-8000-0000000000a2/00000000-0000-4000-8000-0000000000a2.png",
            "thumbnails/00000000-0000-4000-8000-0000000000a2/00000000-0000-4000-8000-0000000000a2.jpg"));
  // The first three must be skipped: a folder that is its own parent, a name with a slash, and a
  // name of nothing but spaces.
  b["templateFolders"] = {folder("f-self", "Self", kT1, "f-self"), folder("f-slash", "a/b", kT1),
                          folder("f-blank", "   ", kT1), folder("f-ok", "Fine", kT1)};
  // A chunk whose image exists neither here nor in the bundle fails its
  // foreign key and is skipped alone.
  b["promptChunks"] = {chunk("c-orphan", "missing", kT1),
                       chunk("c-1", "00000000-0000-4000-8000-0000000000a2", kT1)};
  // One row has a blank tag and the other a blank language. Both are dropped, so tag_translations
  // stays empty.
  b["tagTranslations"] = {translation("  ", "ko", "x", "cloud", kT1),
                          translation("tag", " ", "x", "cloud", kT1)};

  auto [applied, lines] = apply_direct(h, b);
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_EQ(*applied, 4u);  // p-1, 00000000-0000-4000-8000-0000000000a2, c-1, f-ok
  EXPECT_EQ(count(h, "source_images"), 1);
  EXPECT_EQ(count(h, "template_folders"), 1);
  EXPECT_EQ(count(h, "prompt_chunks"), 1);
  EXPECT_EQ(count(h, "tag_translations"), 0);
  // Both rows belong to c-1. The orphan has the same two-tag text, so four here would mean its
  // tags outlived the failed chunk.
  EXPECT_EQ(count(h, "chunk_tags"), 2);

  // Nine images, three folders and one chunk. Lines follow the order in which the tables are
  // applied: images at 0 to 8, the chunk at 9, the folders at 10 to 12.
  ASSERT_EQ(lines.size(), 9u + 3u + 1u);  // blank translations are skipped without a line
  EXPECT_EQ(lines[0], "sync bundle: skipped a source_images row with an unsafe value (bad-0)");
  EXPECT_EQ(lines[8], "sync bundle: skipped a source_images row with an unsafe value (bad-8)");
  // Only the start is compared, since the rest of the line is the database's own message.
  EXPECT_EQ(lines[9].rfind("sync bundle: skipped prompt_chunks row c-orphan: database error: ", 0), 0u)
      << lines[9];
  EXPECT_EQ(lines[10], "sync bundle: skipped a template_folders row with an unsafe value (f-self)");
  EXPECT_EQ(lines[12], "sync bundle: skipped a template_folders row with an unsafe value (f-blank)");

  // Through the dispatcher the same bundle answers the same count on a fresh database.
  CommandHarness h2;
  EXPECT_EQ(apply_rows(h2, b), "4");
}

// Chunks are merged many rows at a time. Whatever the batch size, and
// whether a failing row sends its slice back to one row at a time, the result
// is the one of merging row after row: a later row of the same id merges onto
// the earlier, every changed row is counted, tag rows follow the final texts,
// and the tag aggregates follow the tag rows.
TEST(SyncBundle, ChunksMergedTogetherEndAsRowByRow) {
  const std::string a = "00000000-0000-4000-8000-0000000000a1", b = "00000000-0000-4000-8000-0000000000a2";
  struct Case {
    std::size_t batch_rows;
    bool orphan;
  };
  // With 2000 the whole bundle fits in one batch. With 2 or 3 the four or five rows need more than
  // one, so the two versions of c-1 land in different batches, and the later one has to merge onto
  // a row that an earlier batch stored.
  for (const Case cs : {Case{2000, false}, Case{2000, true}, Case{2, false}, Case{3, true}}) {
    SCOPED_TRACE("batch " + std::to_string(cs.batch_rows) + (cs.orphan ? " with an orphan" : ""));
    CommandHarness h;
    auto first = bundle();
    first["sourceImages"] = {image(a, kT1), image(b, kT1)};
    // c-3 starts as a tombstone, so its text "x" must count in no aggregate until the second
    // bundle revives it.
    auto gone = chunk("c-3", b, kT1, "x");
    gone["isDeleted"] = true;
    first["promptChunks"] = {chunk("c-1", a, kT1, "red hat, blue sky"), chunk("c-2", b, kT1, "Red Hat, sun"),
                             gone};
    // Two images and three chunks. The tombstone is a new row as well and counts.
    EXPECT_EQ(apply_rows(h, first), "5");

    auto second = bundle();
    // The last version of c-1 changes image, category and text at once, so its old contributions
    // have to leave every aggregate: image a loses its tags, and SUBJECT loses one "red hat".
    auto moved = chunk("c-1", b, kT3, "red hat, green coat, sun");
    moved["category"] = "STYLE";
    second["promptChunks"] = {chunk("c-1", a, kT2, "red hat, green coat"),  // changed, then again below
                              chunk("c-2", b, kT1, "ignored"),              // equal stamp: kept
                              chunk("c-3", a, kT2, "moon, Sun"),            // a tombstone revived
                              moved};
    // The orphan sits between c-1 and c-2, so its batch holds good rows before and after it. Those
    // must go in even though the batch as a whole can't.
    if (cs.orphan)
      second["promptChunks"].insert(second["promptChunks"].begin() + 1, chunk("c-x", "nope", kT2));
    auto rows_in = json::from_value<models::SyncBundleRows>(second);
    ASSERT_TRUE(rows_in);
    std::vector<std::string> lines;
    auto conn = h.conn();
    auto applied = sync_bundle::apply_bundle(
        conn, *rows_in, [&](const std::string& l) { lines.push_back(l); }, cs.batch_rows);
    ASSERT_TRUE(applied) << applied.error().display();
    // c-1 counts twice, for kT2 and kT3, and c-3 once. c-2 has an equal stamp and is kept, and an
    // orphan adds nothing, so all four cases give 3.
    EXPECT_EQ(*applied, 3u);
    ASSERT_EQ(lines.size(), cs.orphan ? 1u : 0u);
    if (cs.orphan) {
      EXPECT_EQ(lines[0].rfind("sync bundle: skipped prompt_chunks row c-x: database error: ", 0), 0u);
    }

    // c-1 shows only the values of its last version, c-2 kept its text and not "ignored", and c-3
    // is live again under image a.
    EXPECT_EQ(rows(conn,
                   "SELECT id || '|' || source_image_id || '|' || category || '|' || text_en || '|' || "
                   "is_deleted FROM prompt_chunks ORDER BY id"),
              (std::vector<std::string>{"c-1|" + b + "|STYLE|red hat, green coat, sun|0",
                                        "c-2|" + b + "|SUBJECT|Red Hat, sun|0",
                                        "c-3|" + a + "|SUBJECT|moon, Sun|0"}));
    // tag_key is the lower-cased form that groups spellings, while tag_en keeps the text as
    // written: "Red Hat" in c-2 is stored under the key "red hat".
    EXPECT_EQ(
        rows(conn, "SELECT chunk_id || '|' || tag_key || '|' || tag_en FROM chunk_tags ORDER BY 1"),
        (std::vector<std::string>{"c-1|green coat|green coat", "c-1|red hat|red hat", "c-1|sun|sun",
                                  "c-2|red hat|Red Hat", "c-2|sun|sun", "c-3|moon|moon", "c-3|sun|Sun"}));
    // The full-text rows are those of the final texts, under the image each
    // chunk ends on.
    EXPECT_EQ(rows(conn, "SELECT rowid FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH 'green'"),
              rows(conn, "SELECT (si.rowid << 32) | pc.rowid FROM prompt_chunks pc JOIN source_images si ON si.id = "
                         "pc.source_image_id WHERE pc.id = 'c-1'"));
    EXPECT_EQ(rows(conn, "SELECT chunk_id FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH 'sun' ORDER BY 1"),
              (std::vector<std::string>{"c-1", "c-2", "c-3"}));
    // One row per chunk. The full-text rowid contains the image's rowid, so moving c-1 from a to b
    // changes its key, and an entry left under the old one would make four.
    EXPECT_EQ(rows(conn, "SELECT count(*) FROM prompt_chunks_fts"), std::vector<std::string>{"3"});
    // The expected aggregates are computed afresh from the base tables, with deleted chunks left
    // out. Both sides of each comparison are sorted by the joined text, so equal contents give
    // equal vectors.
    const std::string live =
        " FROM prompt_chunks pc JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0";
    // Chunks per tag and image. For image b that is red hat 2, green coat 1 and sun 2, from c-1
    // and c-2; for image a it is moon 1 and sun 1, from c-3.
    EXPECT_EQ(
        rows(conn, "SELECT t.tag_key || '|' || si.id || '|' || it.chunks FROM image_tags it JOIN tag_ids t ON "
                  "t.id = it.tag_id JOIN source_images si ON si.rowid = it.image_rowid ORDER BY 1"),
        rows(conn, "SELECT ct.tag_key || '|' || pc.source_image_id || '|' || COUNT(*)" + live +
                       " GROUP BY ct.tag_key, pc.source_image_id ORDER BY 1"));
    // Chunks per category and tag. STYLE has only c-1, so red hat, green coat and sun stand at 1
    // each; SUBJECT has red hat 1, sun 2 and moon 1.
    EXPECT_EQ(
        rows(conn, "SELECT category || '|' || tag_key || '|' || chunks FROM category_tag_counts ORDER BY 1"),
        rows(conn, "SELECT pc.category || '|' || ct.tag_key || '|' || COUNT(*)" + live +
                       " GROUP BY pc.category, ct.tag_key ORDER BY 1"));
    // Totals per tag. "red hat" has 2 chunks but 1 image, as c-1 and c-2 both end on b; "sun" has
    // 3 chunks on 2 images. The smallest spelling has to follow the final texts as well.
    EXPECT_EQ(rows(conn,
                   "SELECT tag_key || '|' || chunks || '|' || images || '|' || min_tag_en FROM tag_stats "
                   "ORDER BY 1"),
              rows(conn,
                   "SELECT ct.tag_key || '|' || COUNT(*) || '|' || COUNT(DISTINCT pc.source_image_id) || '|' "
                   "|| MIN(ct.tag_en)" +
                       live + " GROUP BY ct.tag_key ORDER BY 1"));
  }
}

// A persona id from another device follows the rule of image ids: anything
// but a lower-case UUID is refused, by the single upsert and in a bundle.
TEST(SyncBundle, PersonaIdsFromPeersAreLowerCaseUuids) {
  CommandHarness h;
  // A path, an empty id, a UUID with a single upper-case digit, and a short name. The third
  // differs from an accepted id in nothing but case.
  const std::string bad[] = {"../../x", "", "00000000-0000-4000-8000-00000000000A", "p-1"};
  auto b = bundle();
  for (const auto& id : bad) {
    // persona() would turn any id into a valid UUID, so the bad one is put in afterwards, and
    // everything else in the row stays acceptable.
    Json row = persona("p-1", kT1);
    row["id"] = id;
    // Quoted twice: debug_quote wraps the id inside the message, and json::quote makes the whole
    // message the JSON string that the dispatcher answers.
    EXPECT_EQ(h.err("upsert_synced_persona", Json{{"row", row}}.dump()),
              json::quote("invalid input: synced persona id must be a lower-case UUID, got " + debug_quote(id)));
    b["personas"].push_back(row);
  }
  // The good row comes last, which shows that the four skips before it don't end the table.
  b["personas"].push_back(persona("p-1", kT1));
  auto [applied, lines] = apply_direct(h, b);
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_EQ(*applied, 1u);
  EXPECT_EQ(lines.size(), std::size(bad));
  auto c = h.conn();
  // group_concat would list several ids separated by commas, so equality with one id also proves
  // that nothing else was stored.
  EXPECT_EQ(one(c, "SELECT group_concat(id) FROM personas"), pid("p-1"));
}

// Large bundles are committed batch by batch, so the complete rollback checked here depends on
// these few rows sharing a batch. It says nothing about batches that were committed before a
// failure.
TEST(SyncBundle, AllOrNothing) {
  CommandHarness h;
  auto good = bundle();
  good["personas"] = {persona("p-1", kT1), persona("p-2", kT1)};
  good["sourceImages"] = {image("00000000-0000-4000-8000-0000000000a1", kT1)};

  // A row that does not decode refuses the whole call before any database work.
  auto undecodable = good;
  // The undecodable row stands between two good ones. Decoding covers the full request first, so
  // p-1 must not be stored either. This differs from an unsafe value, which decodes and is skipped
  // alone.
  undecodable["personas"] = {persona("p-1", kT1), {{"id", "p-x"}, {"name", 5}}, persona("p-2", kT1)};
  auto e = h.err("apply_sync_bundle", Json{{"rows", undecodable}}.dump());
  EXPECT_NE(e.find("invalid args"), std::string::npos) << e;
  auto missing_table = good;
  missing_table.erase("promptChunks");
  h.err("apply_sync_bundle", Json{{"rows", missing_table}}.dump());
  EXPECT_EQ(count(h, "personas"), 0);
  EXPECT_EQ(count(h, "source_images"), 0);

  // A local stamp that cannot be compared stops the bundle in the middle:
  // the rows applied before it are rolled back with it.
  {
    auto c = h.conn();
    // x'3132' is a BLOB literal, and SQLite keeps a BLOB as it is even in a text column. The
    // stored stamp therefore has the wrong type, and reading it for the comparison fails.
    exec_ok(c,
            "INSERT INTO source_images (id, image_local_path, local_updated_at) "
            "VALUES ('00000000-0000-4000-8000-0000000000a3', 'images/a.png', x'3132')");
  }
  auto stuck = good;
  // The personas and the first image go in before the second image meets the odd stamp, so there
  // is work to undo when the error comes.
  stuck["sourceImages"] = {image("00000000-0000-4000-8000-0000000000a1", kT1),
                           image("00000000-0000-4000-8000-0000000000a3", kT2)};
  stuck["tagTranslations"] = {translation("tag", "ko", "x", "cloud", kT1)};
  e = h.err("apply_sync_bundle", Json{{"rows", stuck}}.dump());
  // Trouble with an incoming row costs that row alone, while trouble with the local data ends the
  // call as a database error.
  EXPECT_EQ(e.rfind("\"database error: ", 0), 0u) << e;
  EXPECT_EQ(count(h, "personas"), 0);
  EXPECT_EQ(count(h, "source_images"), 1);  // only the row that was there
  EXPECT_EQ(count(h, "tag_translations"), 0);

  // The failed call must leave neither an open transaction nor leftover rows: the same two
  // personas and one image now count as three new ones.
  EXPECT_EQ(apply_rows(h, good), "3");

  // The same for a chunk, which goes in with the other chunks of its batch.
  {
    auto c = h.conn();
    exec_ok(c,
            "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, local_updated_at) VALUES "
            "('c-odd', '00000000-0000-4000-8000-0000000000a1', 'SUBJECT', 'x', x'3132')");
  }
  // p-3 is applied before the chunks, and c-new stands before the odd one. Neither may remain, so
  // the counts stay at the two personas of the good bundle and the one chunk inserted by hand.
  auto chunks = bundle();
  chunks["personas"] = {persona("p-3", kT1)};
  chunks["promptChunks"] = {chunk("c-new", "00000000-0000-4000-8000-0000000000a1", kT1),
                            chunk("c-odd", "00000000-0000-4000-8000-0000000000a1", kT2)};
  e = h.err("apply_sync_bundle", Json{{"rows", chunks}}.dump());
  EXPECT_EQ(e.rfind("\"database error: ", 0), 0u) << e;
  EXPECT_EQ(count(h, "personas"), 2);
  EXPECT_EQ(count(h, "prompt_chunks"), 1);
}

// A bundle as the browser host hands it on: its arguments still as the body's
// checked text, read in place. Every answer and every row is the one of the
// parsed request, the failures' messages included.
TEST(SyncBundle, ArgumentsReadFromTheTextAnswerAsTheParsedRequest) {
  const auto send_text = [](CommandHarness& h, const std::string& body) {
    auto doc = json::TextDocument::check(body);
    EXPECT_TRUE(doc) << body;
    catalogue::CommandRequest req;
    req.name = "apply_sync_bundle";
    // The request shares ownership of the checked text. The rows are read from it in place, so it
    // has to live as long as the request does.
    req.args_text = std::make_shared<const json::TextDocument>(std::move(*doc));
    std::mutex m;
    std::condition_variable cv;
    std::optional<catalogue::Answer> answer;
    EXPECT_TRUE(h.dispatcher->dispatch(std::move(req), [&](catalogue::Answer a) {
      // The answer may come from another thread. Notifying while the lock is held matters because
      // the mutex and the condition variable are locals: the waiter can't get past its wait and
      // destroy them before notify_all has returned.
      std::lock_guard lock(m);
      answer = std::move(a);
      cv.notify_all();
    }));
    std::unique_lock lock(m);
    // The predicate covers an answer that arrived before the wait began as well as spurious
    // wake-ups.
    cv.wait(lock, [&] { return answer.has_value(); });
    return std::string(answer->ok ? "ok " : "rejected ") + answer->json;
  };
  const auto send_parsed = [](CommandHarness& h, const std::string& body) {
    auto r = h.call("apply_sync_bundle", body);
    return std::string(r.ok ? "ok " : "rejected ") + r.json;
  };
  // The leading letter marks the table, which keeps the three apart in one sorted list and fixes
  // the order of rows for the comparison.
  const auto tables = [](CommandHarness& h) {
    auto c = h.conn();
    return rows(c, "SELECT 'p', id, name, local_updated_at FROM personas UNION ALL "
                   "SELECT 'i', id, original_name, local_updated_at FROM source_images UNION ALL "
                   "SELECT 'c', id, text_en, local_updated_at FROM prompt_chunks ORDER BY 1, 2");
  };

  auto good = bundle();
  // The name has non-ASCII letters, quotes and a backslash, so its JSON text differs from its
  // value. Reading in place has to undo the escapes just as a full parse does.
  good["personas"] = {persona("p-1", kT1, "Ünïcode \"quoted\" \\ name"), persona("p-2", kT2)};
  good["sourceImages"] = {image("00000000-0000-4000-8000-0000000000a1", kT1)};
  good["promptChunks"] = {chunk("c-1", "00000000-0000-4000-8000-0000000000a1", kT1),
                          chunk("c-2", "00000000-0000-4000-8000-0000000000a1", kT2)};
  auto undecodable = good;
  undecodable["personas"][1]["name"] = 5;
  auto missing_table = good;
  missing_table.erase("promptChunks");
  // The last body below drops the first nine characters of this text, the length of {"rows":{, and
  // puts its own opening in front. The result names "personas" more than once inside the rows,
  // first with an empty array.
  const std::string good_text = Json{{"rows", good}}.dump();
  const std::string bodies[] = {
      good_text,
      Json{{"rows", good}}.dump(2),
      Json{{"rows", undecodable}}.dump(),
      Json{{"rows", missing_table}}.dump(),
      "{}",
      R"({"rows":[]})",
      // A repeated key: the parsed request keeps the last.
      R"({"rows":)" + Json{{"rows", undecodable}}.dump() + R"(,"rows":)" + Json(good).dump() + "}",
      R"({"rows":)" + Json(good).dump() + R"(,"rows":)" + Json(missing_table).dump() + "}",
      R"({"rows":{"personas":[],"personas":)" + good["personas"].dump() + "," + good_text.substr(9),
  };
  for (const auto& body : bodies) {
    // Each way gets a database of its own. On a shared one the second request would find the rows
    // already stored and answer 0.
    CommandHarness text, parsed;
    const std::string answer = send_text(text, body);
    // Compares the complete answer, so error messages must agree word for word as well as counts.
    EXPECT_EQ(answer, send_parsed(parsed, body)) << body;
    EXPECT_EQ(tables(text), tables(parsed)) << body;
  }
  CommandHarness h;
  // Two personas, one image and two chunks. This fixes the real value, since the loop only shows
  // that the two ways agree.
  EXPECT_EQ(send_text(h, good_text), "ok 5");
}

TEST(SyncBundle, TranslationMergeRanksSources) {
  struct Case {
    const char* name;
    Json stored;
    Json incoming;
    bool replaced;
  };
  // Manual text outranks cloud text whatever the stamps, and sources of equal rank, such as
  // local_llm and dictionary, are decided by the newer stamp. Two things override the rank if they
  // are newer: a tombstone, and a revert, whose previous text and source equal the stored ones. In
  // the revert case B/cloud names A/manual as what it replaced, and A/manual is what is stored, so
  // B wins.
  const Case cases[] = {
      {"manual stays against newer cloud", translation("t", "ko", "A", "manual", kT1),
       translation("t", "ko", "B", "cloud", kT2), false},
      {"older manual beats cloud", translation("t", "ko", "A", "cloud", kT2),
       translation("t", "ko", "B", "manual", kT1), true},
      {"same rank: newer wins", translation("t", "ko", "A", "local_llm", kT1),
       translation("t", "ko", "B", "dictionary", kT2), true},
      {"same rank: older loses", translation("t", "ko", "A", "local_llm", kT2),
       translation("t", "ko", "B", "dictionary", kT1), false},
      {"revert of the same edit wins", translation("t", "ko", "A", "manual", kT1, "B", "cloud"),
       translation("t", "ko", "B", "cloud", kT2, "A", "manual"), true},
      {"older revert loses", translation("t", "ko", "A", "manual", kT2, "B", "cloud"),
       translation("t", "ko", "B", "cloud", kT1, "A", "manual"), false},
      {"local revert not undone by the old manual row",
       translation("t", "ko", "B", "cloud", kT2, "A", "manual"), translation("t", "ko", "A", "manual", kT1),
       false},
      {"newer tombstone wins over manual", translation("t", "ko", "A", "manual", kT1),
       [] {
         // The source is cloud, which would lose to the stored manual row if it were live. The
         // newer deletion alone decides.
         auto t = translation("t", "ko", "A", "cloud", kT2);
         t["isDeleted"] = true;
         return t;
       }(),
       true},
  };
  for (const auto& cs : cases) {
    // All cases use the same tag and language, so each needs an empty database; otherwise the
    // first bundle would merge with the previous case's row and not answer 1.
    CommandHarness h;
    auto first = bundle();
    first["tagTranslations"] = {cs.stored};
    EXPECT_EQ(apply_rows(h, first), "1") << cs.name;
    auto second = bundle();
    second["tagTranslations"] = {cs.incoming};
    EXPECT_EQ(apply_rows(h, second), cs.replaced ? "1" : "0") << cs.name;
    // The dirty list returns tombstones too, so the replaced row can be read back in the deleted
    // case as well.
    auto listed = Json::parse(h.ok("list_dirty_tag_translations", R"({"since":""})"));
    ASSERT_EQ(listed.size(), 1u);
    // The winner is compared as a whole, previous text and source included: the merge takes one
    // row or the other and doesn't mix their fields.
    EXPECT_EQ(listed[0], cs.replaced ? cs.incoming : cs.stored) << cs.name;
  }
}

// A delete that arrives from another device removes the picture here as a
// local delete would; a row that stays live, or that a newer live row of the
// same bundle brings back, keeps its files.
TEST(SyncBundle, AnIncomingDeleteRemovesTheImagesFiles) {
  CommandHarness h;
  const auto data = h.app.data_dir();
  struct Case {
    const char* id;
    // Several versions of one image can follow each other in a bundle. What happens to the files
    // has to depend on where the row ends up, not on each deletion passed on the way.
    std::vector<std::pair<const char*, bool>> rows;  // stamp, is_deleted, in bundle order
    bool files_kept;
  };
  // The local rows are stamped 2024-01-01 12:00:00, two hours after kT1 and before kT2. So the kT1
  // deletion loses, and those at kT2 and kT3 win unless a newer row follows.
  const std::vector<Case> cases = {
      {"00000000-0000-4000-8000-0000000000b1", {{kT2, true}}, false},                  // deleted there
      {"00000000-0000-4000-8000-0000000000b2", {{kT1, true}}, true},                   // an older delete: kept
      {"00000000-0000-4000-8000-0000000000b3", {{kT2, false}}, true},                  // an edit: kept
      {"00000000-0000-4000-8000-0000000000b4", {{kT2, true}, {kT3, false}}, true},     // revived in the same bundle
      {"00000000-0000-4000-8000-0000000000b5", {{kT3, true}, {kT2, false}}, false},    // an older revival loses
  };
  const auto original = [&](const std::string& id) { return data / "images" / id / (id + ".png"); };
  // image() leaves thumbnailLocalPath null, so the stored row doesn't name this file. It still has
  // to go with the picture.
  const auto thumbnail = [&](const std::string& id) { return data / "thumbnails" / id / (id + ".jpg"); };
  auto local = bundle();
  for (const auto& cs : cases) {
    const std::string id = cs.id;
    local["sourceImages"].push_back(image(id, "2024-01-01 12:00:00"));
    for (const auto& file : {original(id), thumbnail(id)}) {
      std::filesystem::create_directories(file.parent_path());
      // The stream is a temporary that closes at the end of the statement, so the file is complete
      // before any bundle is applied.
      std::ofstream(file) << "picture";
    }
  }
  apply_rows(h, local);
  auto incoming = bundle();
  for (const auto& cs : cases) {
    for (const auto& [stamp, deleted] : cs.rows) {
      auto row = image(cs.id, stamp);
      row["isDeleted"] = deleted;
      incoming["sourceImages"].push_back(row);
    }
  }
  // One bundle holds all five cases, so the images that keep their files are handled side by side
  // with those that lose them.
  apply_rows(h, incoming);
  for (const auto& cs : cases) {
    EXPECT_EQ(std::filesystem::exists(original(cs.id)), cs.files_kept) << cs.id;
    EXPECT_EQ(std::filesystem::exists(thumbnail(cs.id)), cs.files_kept) << cs.id;
    // The emptied folders go with the files, as on a local delete.
    EXPECT_EQ(std::filesystem::exists(original(cs.id).parent_path()), cs.files_kept) << cs.id;
  }
  // The rows stay: a tombstone is still a row.
  auto c = h.conn();
  EXPECT_EQ(one(c, "SELECT count(*) FROM source_images WHERE id LIKE '00000000-0000-4000-8000-0000000000b%'"), "5");

  // The older one-row-per-object layout deletes the same way.
  const std::string legacy = "00000000-0000-4000-8000-0000000000c1";
  // Here the deletion comes through the single upsert command. No thumbnail is written for this
  // image, so the removal also has to cope with a file that isn't there.
  auto live = bundle();
  live["sourceImages"] = {image(legacy, kT1)};
  apply_rows(h, live);
  std::filesystem::create_directories(original(legacy).parent_path());
  std::ofstream(original(legacy)) << "picture";
  auto gone = image(legacy, kT2);
  gone["isDeleted"] = true;
  h.ok("upsert_synced_source_image", Json{{"row", gone}}.dump());
  EXPECT_FALSE(std::filesystem::exists(original(legacy)));
}
