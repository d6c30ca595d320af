#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "command_test_support.hpp"
#include "storage/thumbnails.hpp"
#include "image_test_support.hpp"
#include "repositories/persona_repository.hpp"

using namespace corvana;
using namespace corvana::testing;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

struct Import : ::testing::Test {
  CommandHarness h;
  void SetUp() override { h.app.attach_runtime(&h.runtime); }
  void TearDown() override { wait_for_thumbnail_threads(); }
  fs::path data() { return h.app.data_dir(); }
  fs::path source(const std::string& name, const std::string& bytes) {
    auto p = h.dir.path() / "pictures" / name;
    write_bytes(p, bytes);
    return p;
  }
  static std::string args(const fs::path& path, const std::string& import_id = "imp",
                          std::optional<std::string> persona = std::nullopt) {
    return Json{{"sourcePath", path.string()},
                {"initialPersonaId", persona ? Json(*persona) : Json(nullptr)},
                {"importId", import_id}}
        .dump();
  }
  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    std::lock_guard lock(h.app.mutex);
    for (const auto& [n, payload] : h.app.events)
      if (n == name) out.push_back(Json::parse(payload)["sourceImageId"].get<std::string>());
    return out;
  }
  bool images_empty() { return !fs::exists(data() / "images") || fs::is_empty(data() / "images"); }
};

TEST_F(Import, CopiesMeasuresRecordsAndThumbnailsLargePictures) {
  struct Case {
    std::string name;
    std::string bytes;
    int width, height;
    bool thumbnail;
  };
  const std::vector<Case> cases = {
      {"Holiday.JPG", make_image(800, 600, ".jpg"), 800, 600, true},
      {"small.png", make_image(512, 300, ".png"), 512, 300, false},
      {"edge.png", make_image(513, 300, ".png"), 513, 300, true},
      {"scan.WebP", make_image(1024, 768, ".webp"), 1024, 768, true},
      // Portrait photo stored sideways with EXIF orientation 6.
      {"portrait.jpg", make_image(1000, 600, ".jpg", 6), 600, 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = source(c.name, c.bytes);
    auto reply = Json::parse(h.ok("import_source_image", args(src)));
    std::string id = reply["id"];
    std::string ext = fs::path(c.name).extension().string().substr(1);
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(ch));
    std::string rel = "images/" + id + "/" + id + "." + ext;
    EXPECT_EQ(reply["imageLocalPath"], (data() / rel).string());
    EXPECT_TRUE(reply["thumbnailLocalPath"].is_null());
    EXPECT_EQ(reply["width"], c.width);
    EXPECT_EQ(reply["height"], c.height);
    EXPECT_EQ(reply["fileSizeBytes"], c.bytes.size());
    EXPECT_EQ(reply["originalName"], c.name);
    EXPECT_TRUE(reply["metadata"].is_null());
    EXPECT_EQ(reply["isDemo"], false);
    EXPECT_EQ(read_file(data() / rel), c.bytes);

    wait_for_thumbnail_threads();
    auto conn = h.conn();
    auto row = rows(
        conn, "SELECT image_local_path, thumbnail_local_path FROM source_images WHERE id = '" + id + "'");
    std::string thumb = "thumbnails/" + id + "/" + id + ".jpg";
    EXPECT_EQ(row, std::vector<std::string>{rel + "|" + (c.thumbnail ? thumb : "NULL")});
    auto ready = events("source-image-thumbnail-ready");
    EXPECT_EQ(std::count(ready.begin(), ready.end(), id), c.thumbnail ? 1 : 0);
    if (c.thumbnail) {
      auto d = decode_file(data() / thumb);
      EXPECT_EQ(std::max(d.width, d.height), 512);
      EXPECT_EQ(d.width > d.height, c.width > c.height);
    }
  }
}

TEST_F(Import, VeryLargePicturesAreMeasuredFromTheirHeader) {
  // Only the header is read at import. Within the pixel limit a JPEG is
  // shrunk while it is decoded and gets its thumbnail; past it nothing is
  // decoded, so it gets none (the page shows a placeholder instead), and
  // neither does a few-hundred-byte PNG that declares 3.6 gigapixels.
  struct Case {
    std::string name;
    int w, h;
    std::string bytes;  // empty: written as a large grey picture
    bool thumbnail;
  };
  const std::vector<Case> cases = {
      {"within.jpg", 12000, 9000, "", true},
      {"wide.jpg", 20000, 10000, "", false},
      {"bomb.png", 60000, 60000, declared_png(60000, 60000), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = h.dir.path() / "pictures" / c.name;
    if (c.bytes.empty())
      write_large_solid(src, c.w, c.h);
    else
      write_bytes(src, c.bytes);
    auto reply = Json::parse(h.ok("import_source_image", args(src, "imp" + std::to_string(n++))));
    EXPECT_EQ(reply["width"], c.w);
    EXPECT_EQ(reply["height"], c.h);
    wait_for_thumbnail_threads();
    std::string id = reply["id"];
    auto conn = h.conn();
    auto thumb = rows(conn, "SELECT thumbnail_local_path IS NOT NULL FROM source_images WHERE id = '" + id + "'");
    EXPECT_EQ(thumb, std::vector<std::string>{c.thumbnail ? "1" : "0"});
    EXPECT_EQ(fs::exists(data() / "thumbnails" / id), c.thumbnail);
  }
}

TEST_F(Import, AttachesToAPersonaInTheSameTransaction) {
  auto conn = h.conn();
  auto persona = PersonaRepository::create(conn, "Ada", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(persona);
  auto reply = Json::parse(
      h.ok("import_source_image", args(source("a.png", make_image(64, 64, ".png")), "i", persona->id)));
  EXPECT_EQ(rows(conn, "SELECT persona_id, source_image_id, is_deleted FROM persona_source_image_mappings"),
            std::vector<std::string>{persona->id + "|" + reply["id"].get<std::string>() + "|0"});

  // An unknown persona: the foreign key refuses, nothing stays behind.
  auto err = h.err("import_source_image", args(source("b.png", make_image(64, 64, ".png")), "j",
                                               std::string("00000000-0000-4000-8000-000000000000")));
  EXPECT_NE(err.find("database error"), std::string::npos) << err;
  EXPECT_EQ(rows(conn, "SELECT COUNT(*) FROM source_images"), std::vector<std::string>{"1"});
  EXPECT_EQ(std::distance(fs::directory_iterator(data() / "images"), fs::directory_iterator()), 1);
}

TEST_F(Import, RefusedFilesLeaveNothingBehind) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  auto jpeg = make_image(700, 500, ".jpg");
  auto png = make_image(700, 500, ".png");
  auto webp = make_image(700, 500, ".webp");
  auto incomplete = [](const std::string& name) {
    return "\"invalid input: " + name +
           " is incomplete: the file ends before the picture does, as after an interrupted download or copy. "
           "Import a complete copy of it.\"";
  };
  const std::vector<Case> cases = {
      {"notes.png", "just text", "\"invalid input: not a readable JPEG, PNG or WebP image: notes.png\""},
      {"header.jpg", jpeg.substr(0, 10), incomplete("header.jpg")},
      // Whole, and starting as a JPEG, but no picture in it.
      {"empty.jpg", "\xFF\xD8\xFF\xD9", "\"invalid input: not a readable JPEG, PNG or WebP image: empty.jpg\""},
      {"photo.gif", "GIF89a", "\"invalid path: unsupported image extension: gif\""},
      {".png", "x", "\"invalid path: missing file extension\""},
      // Cut off: the header reads, but the file ends before the picture does.
      {"cut.jpg", jpeg.substr(0, jpeg.size() / 2), incomplete("cut.jpg")},
      {"cut.png", png.substr(0, png.size() - 20), incomplete("cut.png")},
      {"cut.webp", webp.substr(0, webp.size() - 8), incomplete("cut.webp")},
      {"cut\nline.png", png.substr(0, png.size() / 2), incomplete("cut line.png")},
      // Cut inside its scan with an end marker put after the cut: the scan
      // stops before its last block.
      {"midscan.jpg", jpeg.substr(0, jpeg.size() * 6 / 10) + "\xFF\xD9", incomplete("midscan.jpg")},
      // Every chunk whole, but the data inflates to no row of the 700 x 500 declared.
      {"norows.png", declared_png(700, 500, 0), incomplete("norows.png")},
      {"onerow.png", declared_png(700, 500, 1), incomplete("onerow.png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.err("import_source_image", args(source(c.name, c.bytes))), c.error);
  }
  EXPECT_EQ(
      h.err("import_source_image", args(h.dir.path() / "pictures" / "missing.png")).find("\"io error: "), 0u);
  auto conn = h.conn();
  EXPECT_EQ(rows(conn, "SELECT COUNT(*) FROM source_images"), std::vector<std::string>{"0"});
  EXPECT_TRUE(images_empty());
}

TEST_F(Import, TheStoredTypeFollowsTheBytesAndTheNameIsKeptWithoutControlCharacters) {
  auto png = make_image(64, 48, ".png");
  auto jpeg = make_image(64, 48, ".jpg");
  auto webp = make_image(64, 48, ".webp");
  struct Case {
    std::string name;
    std::string bytes;
    std::string ext;                          // of the stored file
    std::optional<std::string> original_name;  // as kept for display
  };
  const std::vector<Case> cases = {
      {"x.png\n.jpg", png, "png", "x.png .jpg"},
      {"photo.JPEG", jpeg, "jpeg", "photo.JPEG"},
      {"photo.jpg", webp, "webp", "photo.jpg"},
      {"scan.webp", jpeg, "jpg", "scan.webp"},
      {"shot.png", jpeg, "jpg", "shot.png"},
      {"tab\there\r\n\x1b[0m.png", png, "png", "tab here [0m.png"},
      {"\x7f\xc2\x85trail\x01.png", png, "png", "trail .png"},
      {"caf\xc3\xa9 \xe2\x80\x94 ok.png", png, "png", "caf\xc3\xa9 \xe2\x80\x94 ok.png"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = Json::parse(h.ok("import_source_image", args(source(c.name, c.bytes), "t" + std::to_string(n++))));
    std::string id = reply["id"];
    std::string rel = "images/" + id + "/" + id + "." + c.ext;
    EXPECT_EQ(reply["imageLocalPath"], (data() / rel).string());
    EXPECT_EQ(read_file(data() / rel), c.bytes);
    EXPECT_EQ(reply["originalName"], *c.original_name);
  }
}

TEST_F(Import, CancellationTakesEffectAtBothCheckPoints) {
  auto png = make_image(64, 48, ".png");
  // Before the call: nothing is copied.
  h.state->cancel_import("early");
  EXPECT_EQ(h.err("import_source_image", args(source("a.png", png), "early")), "\"import cancelled\"");
  EXPECT_TRUE(images_empty());

  // During the copy: a large (sparse) file, cancelled as soon as its copy
  // shows up in the store. The copy stops there instead of running on.
  auto big = h.dir.path() / "pictures" / "big.png";
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    // It starts as a PNG, or it would be refused before the copy.
    ASSERT_EQ(::pwrite(fd, "\x89PNG\r\n\x1a\n", 8, 0), 8);
    ::close(fd);
  }
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(data() / "images", ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().find(".part-") != std::string::npos) {
          h.ok("cancel_pending_import", R"({"importId":"during"})");
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(h.err("import_source_image", args(big, "during")), "\"import cancelled\"");
  done = true;
  canceller.join();
  EXPECT_TRUE(images_empty());
  EXPECT_EQ(h.state->cancelled_import_count(), 0u);  // the mark was used up
  auto conn = h.conn();
  EXPECT_EQ(rows(conn, "SELECT COUNT(*) FROM source_images"), std::vector<std::string>{"0"});

  // After the second check point the import completes and the mark stays:
  // the next import with that id is cancelled at once, and the mark is used up.
  h.ok("import_source_image", args(source("b.png", png), "late"));
  h.state->cancel_import("late");
  EXPECT_EQ(h.err("import_source_image", args(source("c.png", png), "late")), "\"import cancelled\"");
  h.ok("import_source_image", args(source("d.png", png), "late"));
}

TEST_F(Import, CancellationMarksThatNoImportTakesAreBounded) {
  // Cancelling imports that had already finished leaves marks nobody takes:
  // only the newest are kept.
  const std::size_t n = AppState::kMaxCancelledImports + 100;
  for (std::size_t i = 0; i < n; ++i)
    h.ok("cancel_pending_import", Json{{"importId", "late-" + std::to_string(i)}}.dump());
  EXPECT_EQ(h.state->cancelled_import_count(), AppState::kMaxCancelledImports);
  auto png = make_image(64, 48, ".png");
  EXPECT_EQ(h.err("import_source_image", args(source("a.png", png), "late-" + std::to_string(n - 1))),
            "\"import cancelled\"");
  h.ok("import_source_image", args(source("b.png", png), "late-0"));
}

TEST_F(Import, OnlyRegularFilesAreCopiedAndNothingWaitsOnOthers) {
  auto dir = h.dir.path() / "pictures";
  fs::create_directories(dir);
  // A FIFO nobody writes to would block a plain open for ever; /dev/zero
  // behind a link would be copied until the disk is full.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.jpg");
  fs::create_directories(dir / "folder.webp");
  for (const std::string name : {"pipe.png", "zero.jpg", "folder.webp"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(h.err("import_source_image", args(dir / name)), "\"invalid path: not a regular file: " + name + "\"");
  }
  EXPECT_TRUE(images_empty());
  auto conn = h.conn();
  EXPECT_EQ(rows(conn, "SELECT COUNT(*) FROM source_images"), std::vector<std::string>{"0"});
}

TEST_F(Import, ConcurrentLargeImportsEachGetTheirEvent) {
  auto jpeg = make_image(1400, 1000, ".jpg");
  std::vector<std::thread> threads;
  std::mutex m;
  std::set<std::string> ids;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      auto r = h.call("import_source_image",
                      args(source("p" + std::to_string(i) + ".jpg", jpeg), "c" + std::to_string(i)));
      ASSERT_TRUE(r.ok) << r.json;
      std::lock_guard lock(m);
      ids.insert(Json::parse(r.json)["id"].get<std::string>());
    });
  for (auto& t : threads) t.join();
  wait_for_thumbnail_threads();
  auto ready = events("source-image-thumbnail-ready");
  EXPECT_EQ(std::set<std::string>(ready.begin(), ready.end()), ids);
  EXPECT_EQ(ready.size(), 6u);
}

}  // namespace
