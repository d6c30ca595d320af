// Sync checkpoints, pulled files and the pre-flight figures, through the real
// dispatcher against files in the harness's data directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_test_support.hpp"
#include "image_test_support.hpp"
#include "json/record.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/source_image_repository.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::one;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Sixty-four lowercase hex digits, the exact shape the checkpoint check accepts. Being lowercase
// already, it reads back unchanged after storage.
const std::string kHash(64, 'a');
// Stamps are fixed-width text, so comparing them as strings orders them in time. Tests use kT1 and
// kT2 as row stamps and as the push cursor.
constexpr const char* kT1 = "2024-01-01 10:00:00";
constexpr const char* kT2 = "2024-01-02 10:00:00";
// image() always sends isDemo as false, so a row built with this id differs from the others only
// by the id itself.
constexpr const char* kDemoId = "5eed5eed-0000-4000-8000-636f7276616e";

// Size and time are taken as Json rather than integers so that tests can send null, negative,
// fractional and very large values through the same builder.
Json record(const std::string& path, const Json& size, const std::string& hash, const Json& mtime,
            const Json& remote = nullptr) {
  return {{"path", path},
          {"sizeBytes", size},
          {"contentSha256", hash},
          {"localMtimeSecs", mtime},
          {"remoteId", remote}};
}

// Wraps a record in the argument object of upsert_sync_record. The provider goes in untouched, so
// blank and padded names reach the command as written.
std::string upsert_args(const std::string& provider, const Json& rec) {
  return Json{{"provider", provider}, {"record", rec}}.dump();
}

// Writes `bytes` bytes at the stored path and sets its modification time.
void put_file(CommandHarness& h, const std::string& stored, size_t bytes, time_t mtime) {
  fs::path p = h.app.data_dir() / stored;
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement. That has
  // to happen before the time is set, because a later write would move the modification time
  // again.
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  // The first entry is the access time and the second the modification time. Nanoseconds are zero,
  // so the file's time is exactly the whole second a checkpoint can record.
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  // A failed ASSERT returns from this helper only; the calling test is marked failed but carries
  // on.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Builds a row whose original sits at images/<id>/<id>.png and which records no size or dimensions
// unless the test fills them in. The stamp goes into localUpdatedAt, while createdAt stays fixed.
Json image(const std::string& id, const std::string& stamp, const Json& thumb = nullptr,
           bool deleted = false) {
  return {{"id", id},
          {"imageLocalPath", "images/" + id + "/" + id + ".png"},
          {"thumbnailLocalPath", thumb},
          {"width", nullptr},
          {"height", nullptr},
          {"fileSizeBytes", nullptr},
          {"originalName", nullptr},
          {"metadata", nullptr},
          {"subjectType", nullptr},
          {"subjectTypeSource", nullptr},
          {"createdAt", kT1},
          {"localUpdatedAt", stamp},
          {"isDeleted", deleted},
          {"isDemo", false}};
}

// The name holds a two-byte UTF-8 letter and quotes that JSON must escape, so the row's serialized
// length differs from its count of characters. A size estimate that counted characters would come
// out wrong.
Json persona(const std::string& id, const std::string& stamp) {
  return {{"id", id},           {"name", "Näme \"q\""},    {"description", nullptr}, {"createdAt", kT1},
          {"updatedAt", stamp}, {"localUpdatedAt", stamp}, {"isDeleted", false}};
}

// Runs the pre-flight summary and parses its answer. An empty pushSince puts no lower limit on the
// metadata, so all of it counts as pending.
Json summary(CommandHarness& h, const std::string& since, bool originals = true, bool thumbs = false,
             const std::string& provider = "google_drive") {
  return Json::parse(h.ok("get_sync_local_summary",
                          Json{{"provider", provider},
                               {"pushSince", since},
                               {"scope", {{"includeOriginals", originals}, {"includeThumbnails", thumbs}}}}
                              .dump()));
}

// Takes no cursor, unlike summary(): whether a file is pending depends on its checkpoint, not on
// when its row last changed.
Json pending(CommandHarness& h, bool originals = true, bool thumbs = false) {
  return Json::parse(h.ok("list_sync_pending_files",
                          Json{{"provider", "google_drive"},
                               {"scope", {{"includeOriginals", originals}, {"includeThumbnails", thumbs}}}}
                              .dump()));
}

// Builds the whole expected answer, so an extra or missing key fails the comparison too. Byte
// counts are doubles; nlohmann::json compares numbers by value, so 0.0 equals an integer 0.
Json figures(uint32_t total, double total_bytes, uint32_t pend, double pend_bytes, uint32_t missing) {
  return {{"totalFileCount", total},
          {"totalBytes", total_bytes},
          {"pendingFileCount", pend},
          {"pendingBytes", pend_bytes},
          {"missingFileCount", missing}};
}

}  // namespace

// Each case breaks one rule and leaves the rest of the record valid, so the text returned can only
// come from that rule. The closing count shows that a rejected record leaves no row behind.
TEST(SyncCheckpoints, ValidationTexts) {
  CommandHarness h;
  const std::string nonneg = " must be a non-negative whole number, got ";
  struct Case {
    std::string provider;
    Json rec;
    std::string error;  // the rejection's display text
  };
  // The boundaries matter here. A no-break space counts as blank. 9007199254740992 is 2^53, the
  // first size refused, while StoreListDelete stores 2^53 - 1. A time of -0.5 is refused rather
  // than rounded to zero. 1e300 is printed as a 1 followed by 300 zeros, not in exponent form.
  const Case cases[] = {
      {"   ", record("images/a.png", 1, kHash, nullptr), "invalid input: sync provider must not be empty"},
      {"", record("images/a.png", 1, kHash, nullptr), "invalid input: sync provider must not be empty"},
      {"\u00a0\t", record("images/a.png", 1, kHash, nullptr),
       "invalid input: sync provider must not be empty"},
      {"onedrive", record("", 1, kHash, nullptr), "invalid input: sync record path must not be empty"},
      {"onedrive", record("images/a.png", 1, std::string(63, 'a'), nullptr),
       "invalid input: sync record content_sha256 must be 64 hex characters"},
      {"onedrive", record("images/a.png", 1, std::string(65, 'a'), nullptr),
       "invalid input: sync record content_sha256 must be 64 hex characters"},
      {"onedrive", record("images/a.png", 1, std::string(63, 'a') + "g", nullptr),
       "invalid input: sync record content_sha256 must be 64 hex characters"},
      {"onedrive", record("images/a.png", -1, kHash, nullptr), "invalid input: size_bytes" + nonneg + "-1"},
      {"onedrive", record("images/a.png", 9007199254740992.0, kHash, nullptr),
       "invalid input: size_bytes" + nonneg + "9007199254740992"},
      {"onedrive", record("images/a.png", 1, kHash, -0.5),
       "invalid input: local_mtime_secs" + nonneg + "-0.5"},
      {"onedrive", record("images/a.png", 1e300, kHash, nullptr),
       "invalid input: size_bytes" + nonneg + "1" + std::string(300, '0')},
  };
  for (const auto& cs : cases) {
    // Errors come back as JSON strings, so the expected text is quoted and escaped the same way
    // before comparing.
    EXPECT_EQ(h.err("upsert_sync_record", upsert_args(cs.provider, cs.rec)), json::quote(cs.error))
        << cs.rec.dump();
  }
  // Unsafe paths answer the storage-path rule's own error.
  for (const char* path :
       {"../x", "/etc/passwd", "images/../x", "images\\x.png", "CON", "images/nul.txt", "a//b"}) {
    // The paths cover parent steps, an absolute path, a backslash, reserved Windows device names
    // in either case and with an extension, and an empty segment. The record is otherwise valid.
    auto e = h.err("upsert_sync_record", upsert_args("onedrive", record(path, 1, kHash, nullptr)));
    // rfind with position 0 can match only at the start, which makes this a prefix test. The rest
    // of the message is left open.
    EXPECT_EQ(e.rfind("\"invalid path: ", 0), 0u) << path << " -> " << e;
  }
  auto conn = h.conn();
  EXPECT_EQ(one(conn, "SELECT count(*) FROM sync_records"), "0");
}

// Follows checkpoints through writing, listing, replacing and deleting. The provider with a
// leading space shows that blankness is checked on the trimmed name while the name itself is
// stored and matched untrimmed.
TEST(SyncCheckpoints, StoreListDelete) {
  CommandHarness h;
  // Uppercase digits with a distinct first letter: the stored hash must come back as "f" followed
  // by 63 "a", which proves it was lowercased and kept its order.
  std::string upper(64, 'A');
  upper[0] = 'F';
  // Both fractions end in a half and must round up: 1.5 becomes 2 and 2.5 becomes 3. Rounding
  // halves to even would give 2 for the second, so this pair tells the two apart.
  h.ok("upsert_sync_record", upsert_args(" onedrive", record("images/b.png", 1.5, upper, 2.5, "r-1")));
  h.ok("upsert_sync_record",
       upsert_args(" onedrive", record("images/a.png", 9007199254740991.0, kHash, nullptr)));
  // A row of another provider, there to show that listing and deleting by provider leave it alone.
  h.ok("upsert_sync_record",
       upsert_args("google_drive", record("metadata/x.json.gz.enc", 3, kHash, nullptr)));
  auto c = h.conn();
  // In SQL, joining with || yields NULL as soon as one part is NULL, so this query needs a row in
  // which every column is filled.
  EXPECT_EQ(one(c,
                "SELECT provider || '|' || size_bytes || '|' || content_sha256 || '|' || local_mtime_secs || "
                "'|' || remote_id FROM sync_records WHERE path = 'images/b.png'"),
            " onedrive|2|f" + std::string(63, 'a') + "|3|r-1");

  auto listed = Json::parse(h.ok("list_sync_records", R"({"provider":" onedrive"})"));
  // a.png was written second but is listed first, so the order is by path and not by insertion.
  // The largest accepted size also survives the round trip without losing a digit.
  EXPECT_EQ(listed, Json::array({record("images/a.png", 9007199254740991ULL, kHash, nullptr),
                                 record("images/b.png", 2, "f" + std::string(63, 'a'), 3, "r-1")}));
  EXPECT_EQ(h.ok("list_sync_records", R"({"provider":"onedrive"})"), "[]");  // used exactly as received
  EXPECT_EQ(h.err("list_sync_records", R"({"provider":"   "})"),
            json::quote("invalid input: sync provider must not be empty"));

  // A second write for the same path replaces the checkpoint.
  h.ok("upsert_sync_record", upsert_args(" onedrive", record("images/b.png", 7, kHash, nullptr)));
  // The replacement had no time, and the old value of 3 must not linger. Without coalesce the NULL
  // would swallow the whole joined string.
  EXPECT_EQ(
      one(c,
          "SELECT size_bytes || '|' || coalesce(local_mtime_secs, 'NULL') FROM sync_records WHERE path = "
          "'images/b.png'"),
      "7|NULL");

  EXPECT_EQ(h.ok("delete_sync_records_for_provider", R"({"provider":"onedrive"})"), "0");
  // The answer is the number of rows removed. It is 2 and not 3 because the second write for b.png
  // replaced its row instead of adding one.
  EXPECT_EQ(h.ok("delete_sync_records_for_provider", R"({"provider":" onedrive"})"), "2");
  EXPECT_EQ(one(c, "SELECT count(*) FROM sync_records"), "1");
  // Inside the raw string the \t reaches the command as a JSON escape, which its parser turns into
  // a tab.
  EXPECT_EQ(h.err("delete_sync_records_for_provider", R"({"provider":"\t"})"),
            json::quote("invalid input: sync provider must not be empty"));
}

// A picture from the drive lands only at the stored path of a live image row,
// and only when it is that row's picture; the staged download always goes.
TEST(SyncCheckpoints, PulledFilesLandOnlyWhereALiveRowAsksForThem) {
  CommandHarness h;
  const std::string a = "0a000000-0000-4000-8000-00000000000a";  // size and dimensions recorded
  const std::string b = "0b000000-0000-4000-8000-00000000000b";  // deleted
  const std::string c = "0c000000-0000-4000-8000-00000000000c";  // nothing recorded
  const std::string d = "0d000000-0000-4000-8000-00000000000d";  // other dimensions, no size
  const std::string picture = corvana::testing::make_image(40, 30, ".png");
  const std::string other = corvana::testing::make_image(30, 40, ".png");
  const std::string larger = corvana::testing::make_image(64, 48, ".png");
  // Row a records both size and dimensions, so its own picture has to pass both checks.
  Json row_a = image(a, kT1);
  row_a["width"] = 40;
  row_a["height"] = 30;
  row_a["fileSizeBytes"] = picture.size();
  // Row d records no size, so the picture gets past the size check and is judged by its width
  // alone: 40 against 41.
  Json row_d = image(d, kT1);
  row_d["width"] = 41;
  row_d["height"] = 30;
  for (const Json& row : {row_a, image(b, kT1, nullptr, true), image(c, kT1), row_d})
    h.ok("upsert_synced_source_image", Json{{"row", row}}.dump());
  const auto own = [](const std::string& id) { return "images/" + id + "/" + id + ".png"; };
  const std::string staged = "images/sync-incoming/google_drive/download-1";
  const fs::path dir = h.app.data_dir();
  // An empty `from` stands for the usual staged path. The arguments carry no file size, so the
  // size checked and recorded later has to come from the file itself.
  const auto args = [&](const std::string& path, const std::string& from = "") {
    return Json{{"provider", "google_drive"},
                {"path", path},
                {"staged", from.empty() ? staged : from},
                {"contentSha256", kHash},
                {"remoteId", "drive-1"}}
        .dump();
  };
  // Has to run before each pull, because the command removes or moves the staged file whatever it
  // answers.
  const auto stage = [&](const std::string& bytes) {
    fs::create_directories(dir / "images" / "sync-incoming" / "google_drive");
    std::ofstream(dir / staged, std::ios::binary) << bytes;
  };
  const std::string refused = "invalid input: The drive's copy of ";
  const std::string advice =
      ". Someone with access to the drive may have changed it; replace what the drive holds with a forced "
      "upload from a device you trust.";
  struct Case {
    const char* label;
    std::string path;
    std::string bytes;
    std::string error;  // empty: answers false, nothing written
  };
  // Two kinds of refusal: a path that no live row names answers false with no error, while a live
  // row's path holding the wrong bytes is an error naming the mismatch. The larger picture differs
  // in size and in dimensions, and the message gives only the byte counts, so size is compared
  // first.
  const std::vector<Case> refusals = {
      {"a name no row has", "images/evil.html", picture, ""},
      {"another extension of a live row", "images/" + a + "/" + a + ".jpg", picture, ""},
      {"a folder of its own", "images/" + a + "/x/" + a + ".png", picture, ""},
      {"a deleted row's path", own(b), picture, ""},
      {"another picture of another size", own(a), larger,
       refused + own(a) + " is not the picture this library records, so it was not saved: it has " +
           std::to_string(larger.size()) + " bytes instead of " + std::to_string(picture.size()) + advice},
      {"other dimensions", own(d), picture,
       refused + own(d) + " is not the picture this library records, so it was not saved: it measures 40x30 "
                          "instead of 41x30" + advice},
      {"not a picture", own(c), "<html>", refused + own(c) +
                                              " is not the picture this library records, so it was not saved: "
                                              "it is not a readable JPEG, PNG or WebP image" + advice},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.label);
    stage(r.bytes);
    if (r.error.empty())
      EXPECT_EQ(h.ok("record_pulled_file", args(r.path)), "false");
    else
      EXPECT_EQ(h.err("record_pulled_file", args(r.path)), json::quote(r.error));
    // Checked in every case, so neither a quiet false nor an error may leave the download behind.
    EXPECT_FALSE(fs::exists(dir / staged));
  }
  // "images" itself exists as a directory, since the staging folder lies under it, so the check is
  // that nothing became a regular file there.
  for (const auto& path : {"images/evil.html", "images"})
    EXPECT_FALSE(fs::exists(dir / path) && fs::is_regular_file(dir / path)) << path;
  // Not even the row's folder may be created for a refused picture.
  for (const auto& id : {a, b, c, d}) EXPECT_FALSE(fs::exists(dir / "images" / id)) << id;
  auto conn = h.conn();
  EXPECT_EQ(one(conn, "SELECT count(*) FROM sync_records"), "0");

  // The row's own picture is moved into place and recorded as it is on disk.
  stage(picture);
  EXPECT_EQ(h.ok("record_pulled_file", args(own(a))), "true");
  EXPECT_FALSE(fs::exists(dir / staged));
  std::ifstream in(dir / own(a), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), picture);
  // The recorded size equals the picture's length although no size was sent, and the refusals
  // before it left no rows, so the query finds exactly one.
  EXPECT_EQ(one(conn, "SELECT path || '|' || size_bytes || '|' || remote_id FROM sync_records"),
            own(a) + "|" + std::to_string(picture.size()) + "|drive-1");
  // A row that records nothing takes any picture.
  stage(other);
  // This picture measures 30x40, unlike the others, and is accepted because row c has null for
  // size, width and height.
  EXPECT_EQ(h.ok("record_pulled_file", args(own(c))), "true");

  // The staged file must be one of the pull's own, which is never left behind.
  for (const std::string& from : {own(a), std::string("images/sync-incoming/other/x"),
                                  std::string("images/sync-incoming/google_drive/../../") + own(a),
                                  std::string("images/sync-incoming/google_drive/a/b")}) {
    // The four locations are a live picture, another provider's folder, a path that climbs out
    // with parent steps, and a nested folder. The message repeats the path exactly as given.
    EXPECT_EQ(h.err("record_pulled_file", args(own(a), from)),
              json::quote("invalid path: a downloaded file must wait in images/sync-incoming/google_drive/, not at " +
                          from));
  }
  // Clean-up must not apply to a refused staged path: row a's own picture was named as the staged
  // file and has to survive.
  EXPECT_TRUE(fs::exists(dir / own(a)));
  // The staged path matches the blank provider's folder, so the provider is the only thing wrong
  // with this call.
  EXPECT_EQ(h.err("record_pulled_file", Json{{"provider", " "},
                                             {"path", own(a)},
                                             {"staged", "images/sync-incoming/ /x"},
                                             {"contentSha256", kHash},
                                             {"remoteId", nullptr}}
                                            .dump()),
            json::quote("invalid input: sync provider must not be empty"));
}

TEST(SyncPreflight, EmptyLibrary) {
  CommandHarness h;
  // With no rows there is no metadata object at all, so the total is 0 and not the 28 bytes an
  // empty object would add.
  EXPECT_EQ(summary(h, ""), figures(0, 0, 0, 0, 0));
  EXPECT_EQ(pending(h), Json::array());
  EXPECT_EQ(h.err("list_sync_pending_files",
                  R"({"provider":"","scope":{"includeOriginals":true,"includeThumbnails":false}})"),
            json::quote("invalid input: sync provider must not be empty"));
}

// However the scope flags are set, the metadata counts as one object: the JSON of the rows plus 28
// bytes. The cursor decides only whether that object is also pending.
TEST(SyncPreflight, MetadataIsOneObjectOfTheRowsJson) {
  CommandHarness h;
  h.ok("upsert_synced_persona", Json{{"row", persona("00000000-0000-4000-8000-0000000000f1", kT2)}}.dump());
  auto c = h.conn();
  // The row's length as the writer writes it (non-ASCII counts in UTF-8 bytes).
  const double len =
      static_cast<double>(json::to_json((*PersonaRepository::list_dirty_since(c, ""))[0]).size());
  EXPECT_EQ(summary(h, ""), figures(1, len + 28, 1, len + 28, 0));
  EXPECT_EQ(summary(h, kT1), figures(1, len + 28, 1, len + 28, 0));
  // The row's stamp equals the cursor, and only later stamps count as changed. The totals still
  // include the row.
  EXPECT_EQ(summary(h, kT2), figures(1, len + 28, 0, 0, 0));  // nothing newer than the cursor
  EXPECT_EQ(summary(h, kT2, false, false), figures(1, len + 28, 0, 0, 0));
}

// Sets up one image for each state: unchanged, lacking a recorded time, missing from disk,
// deleted, and demo. The deleted and demo images do have files, so leaving them out cannot be put
// down to absence.
TEST(SyncPreflight, FilesAgainstCheckpoints) {
  CommandHarness h;
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000001", b = "bbbbbbbb-0000-4000-8000-000000000002",
                    gone = "cccccccc-0000-4000-8000-000000000003",
                    del = "dddddddd-0000-4000-8000-000000000004";
  auto original = [](const std::string& id) { return "images/" + id + "/" + id + ".png"; };
  const std::string thumb_a = "thumbnails/" + a + "/" + a + ".jpg";
  h.ok("upsert_synced_source_image", Json{{"row", image(a, kT1, thumb_a)}}.dump());
  h.ok("upsert_synced_source_image", Json{{"row", image(b, kT1)}}.dump());
  h.ok("upsert_synced_source_image", Json{{"row", image(gone, kT1)}}.dump());  // no file on disk
  h.ok("upsert_synced_source_image", Json{{"row", image(del, kT1, nullptr, true)}}.dump());  // tombstone
  h.ok("upsert_synced_source_image", Json{{"row", image(kDemoId, kT1)}}.dump());             // demo
  put_file(h, original(a), 100, 1700000000);
  put_file(h, original(b), 50, 1700000001);
  put_file(h, original(del), 1000, 1700000000);
  put_file(h, original(kDemoId), 1000, 1700000000);
  put_file(h, thumb_a, 10, 1700000000);

  // Checkpoints: a matches, b has no time on record.
  h.ok("upsert_sync_record", upsert_args("google_drive", record(original(a), 100, kHash, 1700000000)));
  h.ok("upsert_sync_record", upsert_args("google_drive", record(original(b), 50, kHash, nullptr)));

  // The metadata estimate: every non-demo image row's JSON, plus the envelope.
  auto c = h.conn();
  // Starts from the 28 bytes added once to the metadata object; the loop then adds each row's JSON
  // length.
  double meta = 28;
  const auto listed = SourceImageRepository::list_dirty_since(c, "");
  ASSERT_TRUE(listed);
  for (const auto& row : *listed) meta += static_cast<double>(json::to_json(row).size());
  // Originals only: a (unchanged), b (pending: time unknown on record); gone is missing; del and demo not
  // counted.
  EXPECT_EQ(summary(h, kT1), figures(3, meta + 128 + 78, 1, 78, 1));
  // b's size agrees with its checkpoint, but without a recorded time the file cannot be taken as
  // unchanged.
  EXPECT_EQ(pending(h), Json::array({{{"path", original(b)}, {"sizeBytes", 50}, {"mtimeSecs", 1700000001}}}));

  // Touching a makes it pending.
  put_file(h, original(a), 100, 1700000500);
  // The bytes and size of a are the same as before; the modification time, 500 seconds later, is
  // enough on its own.
  EXPECT_EQ(pending(h).size(), 2u);
  EXPECT_EQ(pending(h)[0]["path"], original(a));

  // With thumbnails; both flags off: metadata only.
  auto both = summary(h, kT1, true, true);
  // The fourth object is a's thumbnail, 10 bytes plus 28. The rows without a thumbnail path add
  // nothing.
  EXPECT_EQ(both["totalFileCount"], 4);
  EXPECT_EQ(both["totalBytes"], meta + 128 + 78 + 38);
  // The empty cursor makes the metadata pending, and the image that is missing on disk is not
  // reported because originals are out of scope.
  EXPECT_EQ(summary(h, "", false, false), figures(1, meta, 1, meta, 0));
  EXPECT_EQ(pending(h, false, true),
            Json::array({{{"path", thumb_a}, {"sizeBytes", 10}, {"mtimeSecs", 1700000000}}}));
}

// A stored path is followed only if it is the one belonging to that image's id, and a symbolic
// link does not count as the image's file. Otherwise a row could have the database or another
// image's picture uploaded.
TEST(SyncPreflight, OnlyEachImagesOwnFilesAreEverListed) {
  CommandHarness h;
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000001", x = "eeeeeeee-0000-4000-8000-000000000005",
                    y = "ffffffff-0000-4000-8000-000000000006";
  const std::string own = "images/" + a + "/" + a + ".png";
  h.ok("upsert_synced_source_image", Json{{"row", image(a, kT1)}}.dump());
  put_file(h, own, 100, 1700000000);
  // The file exists, but a's row records no thumbnail path. Only row y points at it, so it must
  // stay off the list.
  put_file(h, "thumbnails/" + a + "/" + a + ".jpg", 10, 1700000000);
  // Rows an older build could have stored: the database itself, another image's files.
  auto c = h.conn();
  // Written straight to the table, bypassing the upsert command, so that listing has to deal with
  // such paths by itself.
  corvana::testing::exec_ok(
      c,
      "INSERT INTO source_images (id, image_local_path, thumbnail_local_path, local_updated_at) VALUES ('" +
          x + "', 'corvana.db', 'corvana.db', '" + kT1 + "'), ('" + y + "', '" + own + "', 'thumbnails/" + a +
          "/" + a + ".jpg', '" + kT1 + "')");
  // An image whose folder is a link to another image's folder: not on disk.
  const std::string z = "99999999-0000-4000-8000-000000000009";
  h.ok("upsert_synced_source_image", Json{{"row", image(z, kT1)}}.dump());
  // With the two links, images/z/z.png (z being the id) resolves to a's real picture, so a plain
  // existence check would succeed. put_file must have created a's folder first, as the second link
  // is placed inside it.
  fs::create_directory_symlink(h.app.data_dir() / "images" / a, h.app.data_dir() / "images" / z);
  fs::create_symlink(h.app.data_dir() / own, h.app.data_dir() / "images" / a / (z + ".png"));
  auto listed = pending(h, true, true);
  // An ASSERT, because the next line reads element 0.
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["path"], own);
  auto figures_now = summary(h, "", true, true);
  EXPECT_EQ(figures_now["totalFileCount"], 2);    // the metadata and a's original
  // Rows x and y name files that are not theirs and are left out altogether, neither counted nor
  // reported missing.
  EXPECT_EQ(figures_now["missingFileCount"], 1);  // z
}

// Enough files for the looks to be shared out among threads: every file keeps
// its own figures, and the list keeps the order of the rows' stamps, which
// here is not the order the rows were written in.
TEST(SyncPreflight, ManyFilesKeepTheirFiguresAndOrder) {
  CommandHarness h;
  constexpr int n = 6500;
  auto id_of = [](int i) {
    // 36 characters of id plus the terminating zero.
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", 0xabc00000u + static_cast<unsigned>(i), i);
    return std::string(buf);
  };
  auto stamp_of = [](int i) {
    // 7919 and 6500 share no factor, so the product modulo n visits every second from 0 to 6499
    // once: i = 1 gives 1419, i = 2 gives 2838. Distinct stamps leave no ties in the expected
    // order.
    const time_t t = 1704067200 + (static_cast<time_t>(i) * 7919) % n;  // a shuffle of distinct seconds
    char buf[20];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
    return std::string(buf);
  };
  auto c = h.conn();
  // One transaction around all the inserts, so there is a single commit instead of thousands.
  corvana::testing::exec_ok(c, "BEGIN");
  for (int i = 0; i < n; ++i) {
    const std::string id = id_of(i), path = "images/" + id + "/" + id + ".png";
    corvana::testing::exec_ok(c, "INSERT INTO source_images (id, image_local_path, local_updated_at) VALUES ('" +
                                     id + "', '" + path + "', '" + stamp_of(i) + "')");
    // Recorded sizes follow the file size 1 + i % 97, plus one when i % 8 is 4. For i = 8 both are
    // 9 and the file is unchanged; for i = 4 the record says 6 and the file has 5 bytes, so it is
    // pending. The times agree in both cases.
    if (i % 4 == 0) {  // on record; every other one with another size
      corvana::testing::exec_ok(
          c, "INSERT INTO sync_records (provider, path, size_bytes, content_sha256, local_mtime_secs) VALUES "
             "('google_drive', '" + path + "', " + std::to_string(1 + i % 97 + (i % 8 == 4 ? 1 : 0)) + ", '" +
             kHash + "', " + std::to_string(1700000000 + i) + ")");
    }
  }
  corvana::testing::exec_ok(c, "COMMIT");

  struct Expected {
    std::string stamp, path;
    int size;
    time_t mtime;
  };
  std::vector<Expected> pending_files;
  double meta = 28, total_bytes = 0, pending_bytes = 0;
  int present = 0, missing = 0;
  const auto rows = SourceImageRepository::list_dirty_since(c, "");
  ASSERT_TRUE(rows);
  for (const auto& row : *rows) meta += static_cast<double>(json::to_json(row).size());
  for (int i = 0; i < n; ++i) {
    const std::string id = id_of(i), path = "images/" + id + "/" + id + ".png";
    // Every tenth row gets no file. These indexes are all odd, so none of them has a checkpoint,
    // and the missing files never overlap with the unchanged ones.
    if (i % 10 == 3) {
      ++missing;
      continue;
    }
    const int size = 1 + i % 97;
    put_file(h, path, static_cast<size_t>(size), 1700000000 + i);
    ++present;
    total_bytes += size + 28;
    // Only multiples of 8 have a checkpoint that matches the file. Odd indexes and those with
    // remainder 2 or 6 have none, and remainder 4 has the wrong size.
    if (i % 8 != 0) {
      pending_files.push_back({stamp_of(i), path, size, 1700000000 + i});
      pending_bytes += size + 28;
    }
  }
  // The stamps compare correctly as text and are distinct, so the order is fully determined even
  // though std::sort is not stable.
  std::sort(pending_files.begin(), pending_files.end(),
            [](const Expected& a, const Expected& b) { return a.stamp < b.stamp; });
  Json want = Json::array();
  for (const auto& f : pending_files)
    want.push_back({{"path", f.path}, {"sizeBytes", f.size}, {"mtimeSecs", f.mtime}});

  // Arrays compare element by element, so a file given its neighbour's size or time, or listed out
  // of turn, fails here.
  EXPECT_EQ(pending(h), want);
  // The added 1 is the metadata object, which is pending as well because the cursor is empty.
  EXPECT_EQ(summary(h, ""),
            figures(static_cast<uint32_t>(1 + present), meta + total_bytes,
                    static_cast<uint32_t>(1 + pending_files.size()), meta + pending_bytes,
                    static_cast<uint32_t>(missing)));
}
