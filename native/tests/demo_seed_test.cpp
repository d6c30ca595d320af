/*
 * Sends seed_demo_image through a CommandHarness and compares its reply with the database rows,
 * the files in the data directory and the bytes that demo_seed supplies. input() makes the
 * command's JSON argument, valid unless a case spoils it, and the DemoSeed fixture knows where the
 * files should land. The cases cover a first seed and repeats, refused input, a database error
 * halfway and two calls at once. A repeat is answered with null, not with an error. The picture's
 * own PNG bytes are checked apart, without a harness.
 */
#include "demo_seed/demo_seed.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "command_test_support.hpp"
#include "storage/image_codec.hpp"
#include "storage/thumbnails.hpp"
#include "image_test_support.hpp"
#include "repositories/source_image_repository.hpp"

using namespace corvana;
using namespace corvana::testing;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const std::string kDemoId(DEMO_SEED_ID);

// The metadata goes in as a string holding JSON text, not as a nested object, so a case can pass
// text that does not parse.
Json input(std::size_t chunks = 2, std::string metadata = R"({"model":"demo"})", std::string id = kDemoId) {
  Json list = Json::array();
  for (std::size_t i = 0; i < chunks; ++i)
    list.push_back({{"category", "style"},
                    {"textEn", "dark banner, wordmark " + std::to_string(i)},
                    {"confidence", 0.9}});
  return {{"input",
           {{"id", id},
            {"originalName", "welcome.png"},
            {"metadata", metadata},
            {"subjectType", "GRAPHIC"},
            {"chunks", list}}}};
}

struct DemoSeed : ::testing::Test {
  CommandHarness h;
  void SetUp() override { h.app.attach_runtime(&h.runtime); }
  // gtest destroys the fixture only after TearDown, so the thumbnail threads are waited for while
  // h still exists.
  void TearDown() override { wait_for_thumbnail_threads(); }
  fs::path data() { return h.app.data_dir(); }
  fs::path demo_file() { return data() / "images" / kDemoId / (kDemoId + ".png"); }
  fs::path thumbnail_file() { return data() / "thumbnails" / kDemoId / (kDemoId + ".jpg"); }
  std::string count(const std::string& table) {
    auto conn = h.conn();
    return rows(conn, "SELECT COUNT(*) FROM " + table)[0];
  }
};

TEST(DemoPicture, IsAPlainFullHdRgbPng) {
  auto png = demo_seed::demo_png();
  // 33 bytes are the signature (8) and a whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC), so
  // the fixed offsets below stay inside the data.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // IHDR: 1920 x 1080, 8-bit, colour type 2 (RGB), not interlaced.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The length is given because the literal begins with zero bytes, where a view made without it
  // would end. 07 80 is 7 * 256 + 128 = 1920 and 04 38 is 4 * 256 + 56 = 1080.
  EXPECT_EQ(png.substr(16, 13), std::string_view("\x00\x00\x07\x80\x00\x00\x04\x38\x08\x02\x00\x00\x00", 13));
  // Only IHDR, IDAT and IEND chunks.
  std::size_t pos = 8;
  while (pos + 8 <= png.size()) {
    auto b = [&](std::size_t i) {
      // Goes through unsigned char because char may be signed: a byte of 0x80 or more would then
      // set all the upper bits of the length.
      return static_cast<std::uint32_t>(static_cast<unsigned char>(png[pos + i]));
    };
    std::uint32_t len = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    auto kind = png.substr(pos + 4, 4);
    EXPECT_TRUE(kind == "IHDR" || kind == "IDAT" || kind == "IEND") << kind;
    // 12 is the length, type and CRC fields around the data. IHDR has 13 data bytes, so the first
    // step goes from 8 to 33.
    pos += 12 + len;
  }
  // Ending exactly here means that no chunk runs past the end and no bytes trail after the last
  // one.
  EXPECT_EQ(pos, png.size());
}

TEST_F(DemoSeed, SeedsOnceAndNeverBringsBackADeletedCard) {
  auto reply = Json::parse(h.ok("seed_demo_image", input().dump()));
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["id"], kDemoId);
  EXPECT_EQ(reply["imageLocalPath"], demo_file().string());
  EXPECT_EQ(reply["isDemo"], true);
  EXPECT_EQ(reply["width"], 1920);
  EXPECT_EQ(reply["height"], 1080);
  EXPECT_EQ(reply["fileSizeBytes"], demo_seed::demo_png().size());
  EXPECT_EQ(reply["subjectType"], "GRAPHIC");
  EXPECT_EQ(reply["subjectTypeSource"], "model");
  EXPECT_EQ(reply["metadata"], R"({"model":"demo"})");
  EXPECT_EQ(read_file(demo_file()), std::string(demo_seed::demo_png()));
  EXPECT_EQ(count("prompt_chunks"), "2");

  auto conn = h.conn();
  auto dirty = SourceImageRepository::list_dirty_since(conn, "");
  ASSERT_TRUE(dirty);
  EXPECT_TRUE(dirty->empty());

  // The card comes with its thumbnail: a first start shows the picture
  // without waiting for the thumbnailer.
  EXPECT_EQ(reply["thumbnailLocalPath"], thumbnail_file().string());
  // The row holds the path relative to the data directory, while the reply carries the full one.
  EXPECT_EQ(rows(conn, "SELECT thumbnail_local_path FROM source_images"),
            std::vector<std::string>{"thumbnails/" + kDemoId + "/" + kDemoId + ".jpg"});
  EXPECT_EQ(read_file(thumbnail_file()), std::string(demo_seed::demo_thumbnail_jpeg()));
  {
    // The thumbnail of this picture as the thumbnailer makes it: fitted in 512 by 512.
    int fd = ::open(thumbnail_file().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto header = storage::read_image_header(fd);
    ::close(fd);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 512u);
    // 1920 wide becomes 512, so the height is 1080 * 512 / 1920 = 288.
    EXPECT_EQ(header->height, 288u);
  }

  EXPECT_EQ(h.ok("seed_demo_image", input().dump()), "null");
  ASSERT_TRUE(SourceImageRepository::soft_delete(conn, kDemoId));
  EXPECT_EQ(h.ok("seed_demo_image", input().dump()), "null");
  EXPECT_EQ(rows(conn, "SELECT is_deleted FROM source_images"), std::vector<std::string>{"1"});
}

TEST_F(DemoSeed, InputChecksRefuseBeforeAnythingIsWritten) {
  // 16382 letters and two quotes make 16384 bytes. The refused case adds one blank, which is still
  // valid JSON, so only the size check can turn it down.
  const std::string at_limit = "\"" + std::string(16382, 'a') + "\"";
  struct Case {
    std::string name;
    Json in;
    std::string error;  // empty: accepted
  };
  // The accepted cases have different ids, since a repeated id would be answered with null and
  // leave no metadata to compare.
  const std::vector<Case> cases = {
      {"not a uuid", input(2, "{}", "demo"), "invalid input: demo id is not a valid identifier"},
      {"no chunks", input(0), "invalid input: demo seed needs 1-24 chunks"},
      {"25 chunks", input(25), "invalid input: demo seed needs 1-24 chunks"},
      {"too large", input(2, at_limit + " "), "invalid input: demo metadata is too large"},
      {"open brace", input(2, "{"), "invalid input: demo metadata is not valid JSON"},
      {"trailing text", input(2, "42 x"), "invalid input: demo metadata is not valid JSON"},
      {"24 chunks", input(24), ""},
      {"null", input(1, "null", "5eed5eed-0000-4000-8000-000000000001"), ""},
      {"number", input(1, "42", "5eed5eed-0000-4000-8000-000000000002"), ""},
      {"at the limit", input(1, at_limit, "5eed5eed-0000-4000-8000-000000000003"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      auto reply = Json::parse(h.ok("seed_demo_image", c.in.dump()));
      EXPECT_EQ(reply["metadata"], c.in["input"]["metadata"]);
    } else {
      EXPECT_EQ(h.err("seed_demo_image", c.in.dump()), Json(c.error).dump());
    }
  }
  // One row and one image directory for each of the four accepted cases; a refused one must leave
  // neither.
  EXPECT_EQ(count("source_images"), "4");
  EXPECT_EQ(std::distance(fs::directory_iterator(data() / "images"), fs::directory_iterator()), 4);
}

TEST_F(DemoSeed, ADatabaseFailureLeavesNoRowNoChunkNoFile) {
  auto conn = h.conn();
  // RAISE(ABORT) undoes only the failing insert, so an image row written before it goes away only
  // if the seed rolls back its whole transaction.
  ASSERT_TRUE(conn.exec(
      "CREATE TRIGGER no_chunks BEFORE INSERT ON prompt_chunks BEGIN SELECT RAISE(ABORT, 'boom'); END"));
  auto err = h.err("seed_demo_image", input().dump());
  EXPECT_NE(err.find("boom"), std::string::npos) << err;
  EXPECT_EQ(count("source_images"), "0");
  EXPECT_EQ(count("prompt_chunks"), "0");
  EXPECT_FALSE(fs::exists(demo_file()));
  EXPECT_FALSE(fs::exists(thumbnail_file()));
}

TEST_F(DemoSeed, TwoSimultaneousSeedsMakeOneCard) {
  CallResult a, b;
  std::thread ta([&] { a = h.call("seed_demo_image", input().dump()); });
  std::thread tb([&] { b = h.call("seed_demo_image", input().dump()); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.ok) << a.json;
  ASSERT_TRUE(b.ok) << b.json;
  // Each comparison counts as 0 or 1, so the sum is 1 when just one of the calls made the card,
  // whichever came first.
  EXPECT_EQ((a.json == "null") + (b.json == "null"), 1) << a.json << " / " << b.json;
  EXPECT_EQ(count("source_images"), "1");
  EXPECT_EQ(count("prompt_chunks"), "2");
  EXPECT_EQ(read_file(demo_file()), std::string(demo_seed::demo_png()));
}

}  // namespace
