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
#include "json/record.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/source_image_repository.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::one;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kHash(64, 'a');
constexpr const char* kT1 = "2024-01-01 10:00:00";
constexpr const char* kT2 = "2024-01-02 10:00:00";
constexpr const char* kDemoId = "5eed5eed-0000-4000-8000-636f7276616e";

Json record(const std::string& path, const Json& size, const std::string& hash, const Json& mtime,
            const Json& remote = nullptr) {
  return {{"path", path},
          {"sizeBytes", size},
          {"contentSha256", hash},
          {"localMtimeSecs", mtime},
          {"remoteId", remote}};
}

std::string upsert_args(const std::string& provider, const Json& rec) {
  return Json{{"provider", provider}, {"record", rec}}.dump();
}

// Writes `bytes` bytes at the stored path and sets its modification time.
void put_file(CommandHarness& h, const std::string& stored, size_t bytes, time_t mtime) {
  fs::path p = h.app.data_dir() / stored;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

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

Json persona(const std::string& id, const std::string& stamp) {
  return {{"id", id},           {"name", "Näme \"q\""},    {"description", nullptr}, {"createdAt", kT1},
          {"updatedAt", stamp}, {"localUpdatedAt", stamp}, {"isDeleted", false}};
}

Json summary(CommandHarness& h, const std::string& since, bool originals = true, bool thumbs = false,
             const std::string& provider = "google_drive") {
  return Json::parse(h.ok("get_sync_local_summary",
                          Json{{"provider", provider},
                               {"pushSince", since},
                               {"scope", {{"includeOriginals", originals}, {"includeThumbnails", thumbs}}}}
                              .dump()));
}

Json pending(CommandHarness& h, bool originals = true, bool thumbs = false) {
  return Json::parse(h.ok("list_sync_pending_files",
                          Json{{"provider", "google_drive"},
                               {"scope", {{"includeOriginals", originals}, {"includeThumbnails", thumbs}}}}
                              .dump()));
}

Json figures(uint32_t total, double total_bytes, uint32_t pend, double pend_bytes, uint32_t missing) {
  return {{"totalFileCount", total},
          {"totalBytes", total_bytes},
          {"pendingFileCount", pend},
          {"pendingBytes", pend_bytes},
          {"missingFileCount", missing}};
}

}  // namespace

TEST(SyncCheckpoints, ValidationTexts) {
  CommandHarness h;
  const std::string nonneg = " must be a non-negative whole number, got ";
  struct Case {
    std::string provider;
    Json rec;
    std::string error;  // the rejection's display text
  };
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
    EXPECT_EQ(h.err("upsert_sync_record", upsert_args(cs.provider, cs.rec)), json::quote(cs.error))
        << cs.rec.dump();
  }
  // Unsafe paths answer the storage-path rule's own error.
  for (const char* path :
       {"../x", "/etc/passwd", "images/../x", "images\\x.png", "CON", "images/nul.txt", "a//b"}) {
    auto e = h.err("upsert_sync_record", upsert_args("onedrive", record(path, 1, kHash, nullptr)));
    EXPECT_EQ(e.rfind("\"invalid path: ", 0), 0u) << path << " -> " << e;
  }
  auto c = h.conn();
  EXPECT_EQ(one(c, "SELECT count(*) FROM sync_records"), "0");
}

TEST(SyncCheckpoints, StoreListDelete) {
  CommandHarness h;
  std::string upper(64, 'A');
  upper[0] = 'F';
  h.ok("upsert_sync_record", upsert_args(" onedrive", record("images/b.png", 1.5, upper, 2.5, "r-1")));
  h.ok("upsert_sync_record",
       upsert_args(" onedrive", record("images/a.png", 9007199254740991.0, kHash, nullptr)));
  h.ok("upsert_sync_record",
       upsert_args("google_drive", record("metadata/x.json.gz.enc", 3, kHash, nullptr)));
  auto c = h.conn();
  EXPECT_EQ(one(c,
                "SELECT provider || '|' || size_bytes || '|' || content_sha256 || '|' || local_mtime_secs || "
                "'|' || remote_id FROM sync_records WHERE path = 'images/b.png'"),
            " onedrive|2|f" + std::string(63, 'a') + "|3|r-1");

  auto listed = Json::parse(h.ok("list_sync_records", R"({"provider":" onedrive"})"));
  EXPECT_EQ(listed, Json::array({record("images/a.png", 9007199254740991ULL, kHash, nullptr),
                                 record("images/b.png", 2, "f" + std::string(63, 'a'), 3, "r-1")}));
  EXPECT_EQ(h.ok("list_sync_records", R"({"provider":"onedrive"})"), "[]");  // used exactly as received
  EXPECT_EQ(h.err("list_sync_records", R"({"provider":"   "})"),
            json::quote("invalid input: sync provider must not be empty"));

  // A second write for the same path replaces the checkpoint.
  h.ok("upsert_sync_record", upsert_args(" onedrive", record("images/b.png", 7, kHash, nullptr)));
  EXPECT_EQ(
      one(c,
          "SELECT size_bytes || '|' || coalesce(local_mtime_secs, 'NULL') FROM sync_records WHERE path = "
          "'images/b.png'"),
      "7|NULL");

  EXPECT_EQ(h.ok("delete_sync_records_for_provider", R"({"provider":"onedrive"})"), "0");
  EXPECT_EQ(h.ok("delete_sync_records_for_provider", R"({"provider":" onedrive"})"), "2");
  EXPECT_EQ(one(c, "SELECT count(*) FROM sync_records"), "1");
  EXPECT_EQ(h.err("delete_sync_records_for_provider", R"({"provider":"\t"})"),
            json::quote("invalid input: sync provider must not be empty"));
}

TEST(SyncCheckpoints, RecordPulledFile) {
  CommandHarness h;
  put_file(h, "images/img-1/img-1.png", 123, 1700000000);
  auto args = [](const std::string& path, const std::string& hash = kHash) {
    return Json{
        {"provider", "google_drive"}, {"path", path}, {"contentSha256", hash}, {"remoteId", "drive-1"}}
        .dump();
  };
  EXPECT_EQ(h.ok("record_pulled_file", args("images/img-1/img-1.png")), "null");
  auto c = h.conn();
  // The file's own size and time, not anything the caller says.
  EXPECT_EQ(one(c, "SELECT size_bytes || '|' || local_mtime_secs || '|' || remote_id FROM sync_records"),
            "123|1700000000|drive-1");

  // Not on disk: missing, outside the directory, a folder, or a link.
  fs::create_directories(h.app.data_dir() / "images" / "dir.png");
  fs::create_symlink(h.app.data_dir() / "images" / "img-1" / "img-1.png",
                     h.app.data_dir() / "images" / "link.png");
  std::ofstream(h.dir.path() / "outside.png") << "x";
  for (const char* path :
       {"images/missing.png", "../outside.png", "images/dir.png", "images/link.png", "/etc/hostname"}) {
    EXPECT_EQ(h.err("record_pulled_file", args(path)),
              json::quote("not found: pulled file " + std::string(path) + " is not on disk"))
        << path;
  }
  EXPECT_EQ(h.err("record_pulled_file", args("images/img-1/img-1.png", "zz")),
            json::quote("invalid input: sync record content_sha256 must be 64 hex characters"));
  EXPECT_EQ(h.err("record_pulled_file", Json{{"provider", " "},
                                             {"path", "images/missing.png"},
                                             {"contentSha256", kHash},
                                             {"remoteId", nullptr}}
                                            .dump()),
            json::quote("invalid input: sync provider must not be empty"));
  EXPECT_EQ(one(c, "SELECT count(*) FROM sync_records"), "1");
}

TEST(SyncPreflight, EmptyLibrary) {
  CommandHarness h;
  EXPECT_EQ(summary(h, ""), figures(0, 0, 0, 0, 0));
  EXPECT_EQ(pending(h), Json::array());
  EXPECT_EQ(h.err("list_sync_pending_files",
                  R"({"provider":"","scope":{"includeOriginals":true,"includeThumbnails":false}})"),
            json::quote("invalid input: sync provider must not be empty"));
}

TEST(SyncPreflight, MetadataIsOneObjectOfTheRowsJson) {
  CommandHarness h;
  h.ok("upsert_synced_persona", Json{{"row", persona("p-1", kT2)}}.dump());
  auto c = h.conn();
  // The row's length as the writer writes it (non-ASCII counts in UTF-8 bytes).
  const double len =
      static_cast<double>(json::to_json((*PersonaRepository::list_dirty_since(c, ""))[0]).size());
  EXPECT_EQ(summary(h, ""), figures(1, len + 28, 1, len + 28, 0));
  EXPECT_EQ(summary(h, kT1), figures(1, len + 28, 1, len + 28, 0));
  EXPECT_EQ(summary(h, kT2), figures(1, len + 28, 0, 0, 0));  // nothing newer than the cursor
  EXPECT_EQ(summary(h, kT2, false, false), figures(1, len + 28, 0, 0, 0));
}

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
  double meta = 28;
  const auto listed = SourceImageRepository::list_dirty_since(c, "");
  ASSERT_TRUE(listed);
  for (const auto& row : *listed) meta += static_cast<double>(json::to_json(row).size());
  // Originals only: a (unchanged), b (pending: time unknown on record); gone is missing; del and demo not
  // counted.
  EXPECT_EQ(summary(h, kT1), figures(3, meta + 128 + 78, 1, 78, 1));
  EXPECT_EQ(pending(h), Json::array({{{"path", original(b)}, {"sizeBytes", 50}, {"mtimeSecs", 1700000001}}}));

  // Touching a makes it pending.
  put_file(h, original(a), 100, 1700000500);
  EXPECT_EQ(pending(h).size(), 2u);
  EXPECT_EQ(pending(h)[0]["path"], original(a));

  // With thumbnails; both flags off: metadata only.
  auto both = summary(h, kT1, true, true);
  EXPECT_EQ(both["totalFileCount"], 4);
  EXPECT_EQ(both["totalBytes"], meta + 128 + 78 + 38);
  EXPECT_EQ(summary(h, "", false, false), figures(1, meta, 1, meta, 0));
  EXPECT_EQ(pending(h, false, true),
            Json::array({{{"path", thumb_a}, {"sizeBytes", 10}, {"mtimeSecs", 1700000000}}}));
}

TEST(SyncPreflight, OnlyEachImagesOwnFilesAreEverListed) {
  CommandHarness h;
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000001", x = "eeeeeeee-0000-4000-8000-000000000005",
                    y = "ffffffff-0000-4000-8000-000000000006";
  const std::string own = "images/" + a + "/" + a + ".png";
  h.ok("upsert_synced_source_image", Json{{"row", image(a, kT1)}}.dump());
  put_file(h, own, 100, 1700000000);
  put_file(h, "thumbnails/" + a + "/" + a + ".jpg", 10, 1700000000);
  // Rows an older build could have stored: the database itself, another image's files.
  auto c = h.conn();
  corvana::testing::exec_ok(
      c,
      "INSERT INTO source_images (id, image_local_path, thumbnail_local_path, local_updated_at) VALUES ('" +
          x + "', 'corvana.db', 'corvana.db', '" + kT1 + "'), ('" + y + "', '" + own + "', 'thumbnails/" + a +
          "/" + a + ".jpg', '" + kT1 + "')");
  // An image whose folder is a link to another image's folder: not on disk.
  const std::string z = "99999999-0000-4000-8000-000000000009";
  h.ok("upsert_synced_source_image", Json{{"row", image(z, kT1)}}.dump());
  fs::create_directory_symlink(h.app.data_dir() / "images" / a, h.app.data_dir() / "images" / z);
  fs::create_symlink(h.app.data_dir() / own, h.app.data_dir() / "images" / a / (z + ".png"));
  auto listed = pending(h, true, true);
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["path"], own);
  auto figures_now = summary(h, "", true, true);
  EXPECT_EQ(figures_now["totalFileCount"], 2);    // the metadata and a's original
  EXPECT_EQ(figures_now["missingFileCount"], 1);  // z
}

// Enough files for the looks to be shared out among threads: every file keeps
// its own figures, and the list keeps the order of the rows' stamps, which
// here is not the order the rows were written in.
TEST(SyncPreflight, ManyFilesKeepTheirFiguresAndOrder) {
  CommandHarness h;
  constexpr int n = 6500;
  auto id_of = [](int i) {
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", 0xabc00000u + static_cast<unsigned>(i), i);
    return std::string(buf);
  };
  auto stamp_of = [](int i) {
    const time_t t = 1704067200 + (static_cast<time_t>(i) * 7919) % n;  // a shuffle of distinct seconds
    char buf[20];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
    return std::string(buf);
  };
  auto c = h.conn();
  corvana::testing::exec_ok(c, "BEGIN");
  for (int i = 0; i < n; ++i) {
    const std::string id = id_of(i), path = "images/" + id + "/" + id + ".png";
    corvana::testing::exec_ok(c, "INSERT INTO source_images (id, image_local_path, local_updated_at) VALUES ('" +
                                     id + "', '" + path + "', '" + stamp_of(i) + "')");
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
    if (i % 10 == 3) {
      ++missing;
      continue;
    }
    const int size = 1 + i % 97;
    put_file(h, path, static_cast<size_t>(size), 1700000000 + i);
    ++present;
    total_bytes += size + 28;
    if (i % 8 != 0) {
      pending_files.push_back({stamp_of(i), path, size, 1700000000 + i});
      pending_bytes += size + 28;
    }
  }
  std::sort(pending_files.begin(), pending_files.end(),
            [](const Expected& a, const Expected& b) { return a.stamp < b.stamp; });
  Json want = Json::array();
  for (const auto& f : pending_files)
    want.push_back({{"path", f.path}, {"sizeBytes", f.size}, {"mtimeSecs", f.mtime}});

  EXPECT_EQ(pending(h), want);
  EXPECT_EQ(summary(h, ""),
            figures(static_cast<uint32_t>(1 + present), meta + total_bytes,
                    static_cast<uint32_t>(1 + pending_files.size()), meta + pending_bytes,
                    static_cast<uint32_t>(missing)));
}
