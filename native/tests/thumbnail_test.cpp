/*
 * Checks how thumbnails are made from stored originals, how much of that work may run at once, and
 * how missing ones are found and made again. The first tests write pictures into a temporary data
 * folder, call the storage functions and decode the JPEG that comes out. The permit and budget
 * tests use real threads and wait for a state instead of guessing at timing. The regeneration
 * tests go through the command dispatcher with a database; the command answers before its
 * background work is done, so they call wait_for_thumbnail_threads() before they look at files,
 * rows or events.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <thread>

#include "command_test_support.hpp"
#include "storage/image_codec.hpp"
#include "storage/image_storage.hpp"
#include "storage/thumbnails.hpp"
#include "util/image_format.hpp"
#include "image_test_support.hpp"
#include "util/app_paths.hpp"
#include "repositories/source_image_repository.hpp"
#include "state/flags.hpp"

using namespace corvana;
using namespace corvana::testing;
namespace fs = std::filesystem;

namespace {

// One id serves for all pictures of the first fixture, so their thumbnails share a single output
// path.
constexpr const char* kId = "6a1f0c52-93b4-4d8e-a1f2-3c4d5e6f7a8b";

struct Thumbnails : ::testing::Test {
  TempDir tmp;
  // Built from tmp, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  fs::path data = tmp.path() / "data";
  // Answers the path relative to the data folder, the form in which generate_thumbnail takes it
  // and in which rows store it.
  std::string put(const std::string& name, const std::string& bytes) {
    std::string rel = std::string("images/") + kId + "/" + name;
    write_bytes(data / rel, bytes);
    return rel;
  }
};

TEST_F(Thumbnails, FitInside512KeepingTheAspectRatio) {
  struct Case {
    int w, h;
    std::string suffix;
    // Empty when the picture already fits and no thumbnail is to be made.
    std::optional<std::pair<int, int>> thumb;
  };
  // The longer side becomes 512 and the other is rounded: 3000 x 512 / 4000 = 384, and 3 x 0.512 =
  // 1.5 gives 2. For 5000x4 the short side would be 0.4, so it is held at 1. At 513 a thumbnail is
  // made; at exactly 512 it is not.
  const std::vector<Case> cases = {
      {4000, 3000, ".jpg", std::pair{512, 384}}, {3000, 4000, ".webp", std::pair{384, 512}},
      {1000, 3, ".png", std::pair{512, 2}},      {5000, 4, ".png", std::pair{512, 1}},
      {513, 100, ".jpg", std::pair{512, 100}},   {512, 512, ".png", std::nullopt},
      {300, 200, ".jpg", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + c.suffix);
    // Starts each case with an empty folder. A thumbnail left by an earlier case would break the
    // check that a small picture does not even create the directory.
    fs::remove_all(data);
    auto rel = put("orig" + c.suffix, make_image(c.w, c.h, c.suffix));
    auto made = storage::generate_thumbnail(data, kId, rel);
    if (!c.thumb) {
      EXPECT_EQ(made, std::nullopt);
      EXPECT_FALSE(fs::exists(data / "thumbnails"));
      continue;
    }
    ASSERT_TRUE(made);
    // The path depends on the id alone and ends in .jpg whatever the original's format was.
    EXPECT_EQ(*made, std::string("thumbnails/") + kId + "/" + kId + ".jpg");
    auto d = decode_file(data / *made);
    EXPECT_EQ(d.loader, "jpegload");
    EXPECT_EQ(std::pair(d.width, d.height), *c.thumb);
    EXPECT_EQ(d.bands, 3);
    // The rotation is already in the pixels. An orientation tag carried over would make viewers
    // turn the picture a second time.
    EXPECT_FALSE(d.has_exif);
  }
}

// The encoded 4000x3000 picture is shown as 3000x4000, so the thumbnail has to be 384x512. The
// size alone would not reveal a turn in the wrong direction, which is why the corners are checked
// as well.
TEST_F(Thumbnails, ExifRotationIsAppliedToThePixels) {
  // Orientation 6: the encoded top-left corner is shown at the top right.
  auto rel = put("o6.jpg", make_image(4000, 3000, ".jpg", 6));
  auto made = storage::generate_thumbnail(data, kId, rel);
  ASSERT_TRUE(made);
  auto d = decode_file(data / *made);
  ASSERT_EQ(std::pair(d.width, d.height), std::pair(384, 512));
  EXPECT_LT(pixel(d, d.width - 10, 10)[0], 40);  // dark quarter: top right
  EXPECT_GT(pixel(d, 10, 10)[0], 160);
  EXPECT_GT(pixel(d, d.width - 10, d.height - 10)[0], 160);
}

// JPEG has no transparency, so each colour is mixed with white by its alpha. The pictures are 600
// pixels wide because anything within 512 would get no thumbnail.
TEST_F(Thumbnails, TransparencyIsFlattenedOnWhite) {
  struct Case {
    Rgba colour;
    std::vector<int> expect;
  };
  // Half-transparent red at alpha 128 keeps its red at 255, while green and blue become 255 x 127
  // / 255 = 127. Alpha 1 leaves black almost white at 254.
  const std::vector<Case> cases = {
      {{10, 20, 30, 0}, {255, 255, 255}},
      {{255, 0, 0, 128}, {255, 127, 127}},
      {{0, 0, 0, 1}, {254, 254, 254}},
      {{0, 128, 255, 255}, {0, 128, 255}},
  };
  for (const auto& c : cases) {
    // The second component differs in all four cases, so it is enough to name the case.
    SCOPED_TRACE(c.expect[1]);
    auto rel = put("t.png", make_solid(600, 600, c.colour, ".png"));
    auto made = storage::generate_thumbnail(data, kId, rel);
    ASSERT_TRUE(made);
    auto d = decode_file(data / *made);
    ASSERT_EQ(d.bands, 3);
    auto px = pixel(d, 256, 256);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[i], c.expect[i], 2) << i;  // JPEG rounding
  }
}

// Failures come back as an empty result, not as an exception, and leave no thumbnail file behind.
TEST_F(Thumbnails, DamagedOrUnreadableOriginalsGiveNothing) {
  auto full = make_image(1200, 900, ".jpg");
  // The halved JPEG still has a good header, so its size can be read. It must be refused for the
  // missing pixel data and not turned into a partly grey thumbnail.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cut.jpg", full.substr(0, full.size() / 2)},
      {"text.png", "not an image"},
      {"anim.gif", "GIF89a..."},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto rel = put(name, bytes);
    EXPECT_EQ(storage::generate_thumbnail(data, kId, rel), std::nullopt);
    EXPECT_FALSE(fs::exists(data / "thumbnails" / kId / (std::string(kId) + ".jpg")));
  }
  EXPECT_EQ(storage::generate_thumbnail(data, kId, "images/missing.jpg"), std::nullopt);
  EXPECT_EQ(storage::generate_thumbnail(data, kId, "/etc/passwd"), std::nullopt);
  // The original is valid here, so the refusal has to come from the id, which would lead out of
  // the thumbnails folder.
  EXPECT_EQ(storage::generate_thumbnail(data, "../escape", put("ok.jpg", full)), std::nullopt);
}

TEST_F(Thumbnails, PicturesPastThePixelOrDecodeLimitAreRefusedBeforeDecoding) {
  // The pixel limit is read from the header: a picture bomb of a few hundred
  // bytes, and a JPEG that would be shrunk while decoded, are both refused
  // without a pixel decoded. Within it, a PNG is decoded at full size, so
  // the decode limit still counts its bytes (16-bit RGBA: 8 bytes a pixel).
  struct Case {
    std::string name;
    std::string bytes;  // empty: written as a large grey picture
    int w, h;
    std::string error;
  };
  // 60000x60000 is 3600 megapixels and 20000x10000 is 200, both past 120. 9000x9000 is 81 and
  // passes that limit, but at 8 bytes a pixel it needs 648,000,000 bytes, more than the
  // 536,870,912 of 512 MiB.
  const std::vector<Case> cases = {
      {"bomb.png", declared_png(60000, 60000), 60000, 60000,
       "invalid input: picture of 60000x60000 pixels is past the limit of 120 megapixels and is not decoded"},
      {"wide.jpg", "", 20000, 10000,
       "invalid input: picture of 20000x10000 pixels is past the limit of 120 megapixels and is not decoded"},
      {"deep.png", declared_png(9000, 9000, 1, 16, 6), 9000, 9000,
       "invalid input: picture of 9000x9000 pixels is too large to decode (limit 512 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rel = std::string("images/") + kId + "/" + c.name;
    if (c.bytes.empty())
      write_large_solid(data / rel, c.w, c.h);
    else
      write_bytes(data / rel, c.bytes);
    // The caller owns the descriptor. It stays open across make_thumbnail_jpeg and is closed
    // before the assertions, so a failing one does not leak it.
    int fd = storage::open_stored_file(data, rel);
    ASSERT_GE(fd, 0);
    auto refused = storage::make_thumbnail_jpeg(fd);
    ::close(fd);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), c.error);
    // The outer function meets the same refusal but reduces it to an empty result; the reason is
    // only available from make_thumbnail_jpeg.
    EXPECT_EQ(storage::generate_thumbnail(data, kId, rel), std::nullopt);
    EXPECT_FALSE(fs::exists(data / "thumbnails"));
  }
}

// A progressive JPEG can be shrunk from its DC values alone, one for each 8x8 block. That gives a
// picture an eighth as large, here 4400 / 8 = 550 wide, which still covers the 512 needed. The
// result must look like the one from a full decode.
TEST_F(Thumbnails, ALargeProgressiveJpegIsMadeFromItsDcScansAlike) {
  // Four colours, one a quarter, so that a colour or a side put wrong shows.
  const int w = 4400, h = 3300;
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
  const unsigned char quarters[4][3] = {{200, 30, 40}, {30, 180, 60}, {40, 60, 200}, {128, 128, 128}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Index 0 is top left, 1 top right, 2 bottom left and 3 bottom right, in the encoded picture
      // before any rotation.
      const unsigned char* q = quarters[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
      for (int c = 0; c < 3; ++c) px[(static_cast<size_t>(y) * w + x) * 3 + c] = q[c];
    }
  // Each call overwrites the thumbnail of the one before, so the file is decoded here at once. A
  // failure answers an empty Decoded because ASSERT macros cannot be used in a lambda that returns
  // a value.
  auto thumbnail_of = [&](const std::string& name, const std::string& options, int orientation) {
    auto rel = put(name, encode_pixels(px, w, h, 3, options, orientation));
    auto made = storage::generate_thumbnail(data, kId, rel);
    EXPECT_TRUE(made);
    return made ? decode_file(data / *made) : Decoded{};
  };
  struct Case {
    std::string options;
    int orientation;
    std::pair<int, int> size;
  };
  const std::vector<Case> cases = {
      {".jpg[interlace,subsample-mode=off]", 0, {512, 384}},
      {".jpg[interlace,subsample-mode=on]", 0, {512, 384}},
      {".jpg[interlace,subsample-mode=on]", 6, {384, 512}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options + " orientation " + std::to_string(c.orientation));
    // The same picture as a one-scan JPEG goes the decoder's whole way.
    Decoded whole = thumbnail_of("base.jpg", ".jpg[Q=95]", c.orientation);
    Decoded dc = thumbnail_of("prog.jpg", c.options, c.orientation);
    // Both sizes are settled before the comparison below, which walks the two pixel buffers with
    // one index.
    ASSERT_EQ(std::pair(dc.width, dc.height), c.size);
    ASSERT_EQ(std::pair(whole.width, whole.height), c.size);
    ASSERT_EQ(dc.bands, 3);
    double total = 0;
    // The cast to int comes before the subtraction so that the difference can be negative. The
    // mean over all bytes has to stay below 3 levels of 255.
    for (size_t i = 0; i < dc.pixels.size(); ++i) total += std::abs(int(dc.pixels[i]) - int(whole.pixels[i]));
    EXPECT_LT(total / static_cast<double>(dc.pixels.size()), 3.0);
    // Inside each quarter, away from the edges, its colour.
    for (auto [fx, fy, q] : {std::tuple{0.25, 0.25, 0}, {0.75, 0.25, 1}, {0.25, 0.75, 2}, {0.75, 0.75, 3}}) {
      // Displayed position after a quarter turn clockwise (orientation 6).
      int tx = c.orientation == 6 ? static_cast<int>((1 - fy) * dc.width) : static_cast<int>(fx * dc.width);
      // A clockwise quarter turn takes the encoded point (fx, fy) to (1 - fy, fx). The centre of
      // the top left quarter, (0.25, 0.25), is shown at (0.75, 0.25), which is pixel (288, 128) of
      // the 384x512 thumbnail.
      int ty = c.orientation == 6 ? static_cast<int>(fx * dc.height) : static_cast<int>(fy * dc.height);
      auto got = pixel(dc, tx, ty);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], quarters[q][k], 8) << "quarter " << q << " band " << k;
    }
    // It waits for the room its DC values take, not every coefficient's.
    auto rel = put("prog.jpg", encode_pixels(px, w, h, 3, c.options, c.orientation));
    int fd = storage::open_stored_file(data, rel);
    ASSERT_GE(fd, 0);
    auto layout = read_jpeg_layout(fd);
    ASSERT_TRUE(layout && layout->dc_decodable);
    // The estimate has to follow the way the decoder really goes. If it counted all coefficients,
    // the picture would hold back others in the decode budget for memory it never takes.
    EXPECT_EQ(storage::thumbnail_decode_bytes(fd), layout->dc_picture_bytes + storage::kThumbnailPipelineBytes);
    EXPECT_LT(layout->dc_picture_bytes * 20, layout->coefficient_bytes);
    ::close(fd);
  }
}

// The thumbnail path comes from the id and not from the original's name, so a second original
// takes the place of the first.
TEST_F(Thumbnails, MakingAgainReplacesTheFile) {
  auto a = put("a.jpg", make_image(1000, 500, ".jpg"));
  auto first = storage::generate_thumbnail(data, kId, a);
  auto b = put("b.jpg", make_image(600, 1000, ".jpg"));
  auto second = storage::generate_thumbnail(data, kId, b);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  auto d = decode_file(data / *second);
  // 600 x 512 / 1000 = 307.2, so the width is 307. The first thumbnail would have been 512x256,
  // which shows that the content was really replaced.
  EXPECT_EQ(std::pair(d.width, d.height), std::pair(307, 512));
  // A single entry means that no temporary file stays behind either.
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "thumbnails" / kId), fs::directory_iterator()), 1);
}

// The number of permits lies between 2 and 8 and otherwise follows the number of cores.
TEST(ThumbnailPermits, NoMoreHoldersAtOnceThanCores) {
  const int permits = static_cast<int>(thumbnail_concurrency());
  EXPECT_GE(permits, 2);
  EXPECT_LE(permits, 8);
  // hardware_concurrency() may answer 0 when the number is unknown. The check then asks for
  // nothing, and the lower bound of 2 still holds.
  EXPECT_GE(permits, std::min(8, static_cast<int>(std::thread::hardware_concurrency())));
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3 * permits; ++i)
    threads.emplace_back([&] {
      // Held until the end of the lambda. The counter is lowered before the permit is given back,
      // so a thread that gets in next cannot push the count above the real number of holders.
      ThumbnailPermit permit;
      int now = ++inside;
      int seen = most.load();
      // Raises the recorded maximum without a lock. A failed exchange loads the current value into
      // seen, and the loop ends once that is no longer smaller.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --inside;
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), permits);
  // Full use is not demanded, since the scheduler may keep the threads from overlapping.
  EXPECT_GE(most.load(), 1);
}

// Reservations are served strictly in order of arrival. This keeps a large decode from being
// passed over again and again by small ones that happen to fit.
TEST(DecodeBudget, DecodesWaitInTurnForRoomAndAnOversizedOneRunsAlone) {
  DecodeBudget budget(100);
  // Polls what the budget says, never the clock: true once `done` holds.
  auto until = [](const std::function<bool()>& done) {
    // Gives up after 20000 rounds of at least a millisecond, so a hang becomes a failed check. A
    // passing run goes on as soon as the condition holds.
    for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  std::atomic<int> admitted{0};
  budget.reserve(60);
  std::thread second([&] {
    budget.reserve(60);  // 120 > 100: waits for the first
    ++admitted;
  });
  // The third thread may start only once the second is known to be queued; otherwise chance would
  // decide which of them comes first.
  ASSERT_TRUE(until([&] { return budget.waiting() == 1; }));
  // A small one that would fit now still waits its turn behind the second.
  std::thread third([&] {
    budget.reserve(10);
    ++admitted;
  });
  ASSERT_TRUE(until([&] { return budget.waiting() == 2; }));
  // 60 + 10 = 70 would fit into 100, yet the small one is not let in while the 60 ahead of it is
  // waiting.
  EXPECT_EQ(admitted.load(), 0);
  EXPECT_EQ(budget.in_use(), 60u);
  budget.release(60);
  second.join();
  third.join();
  EXPECT_EQ(admitted.load(), 2);
  // After the release both waiting ones fit together: 60 + 10 = 70.
  EXPECT_EQ(budget.in_use(), 70u);
  budget.release(60);
  budget.release(10);
  // More than the whole budget: admitted once nothing else runs.
  budget.reserve(500);
  // The usage may exceed the budget in this one case. Without it, a request larger than the budget
  // would wait for ever.
  EXPECT_EQ(budget.in_use(), 500u);
  budget.release(500);
  EXPECT_EQ(budget.waiting(), 0u);
  // The budget shared by the process lies between 256 MiB and 1 GiB.
  EXPECT_GE(decode_budget().budget(), 256ull << 20);
  EXPECT_LE(decode_budget().budget(), 1ull << 30);
}

// The estimate is what gets reserved before a decode, so it must match each format's way of
// loading. A figure too low would let too many decodes run together, and one too high would hold
// them back.
TEST_F(Thumbnails, TheDecodeEstimateCountsWhatEachDecoderHolds) {
  // Encodes a black picture with libvips directly, so that the options, such as interlace, are
  // exactly those of the case.
  auto encode = [](int w, int h, const char* options) {
    storage::init_image_codec();
    VipsImage* img = nullptr;
    EXPECT_EQ(vips_black(&img, w, h, "bands", 3, nullptr), 0);
    void* buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(vips_image_write_to_buffer(img, options, &buf, &len, nullptr), 0);
    g_object_unref(img);
    // Copies the bytes out before the buffer is released. libvips hands over a buffer that the
    // caller must free with g_free.
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
  };
  const std::uint64_t pipeline = storage::kThumbnailPipelineBytes;
  struct Case {
    std::string name;
    std::string bytes;
    std::uint64_t expected;
  };
  // A shrink of 8 would give 4000 / 8 = 500, below the 512 needed, so 4 is the largest that works.
  // For the same reason the DC values alone do not suffice for the progressive one, and all
  // coefficients count: 72,000,000 bytes on top of 2,250,000 for the pixels. 128 bytes are 64
  // coefficients of two bytes each.
  const std::vector<Case> cases = {
      // Shrunk by 4 while decoded (4000 / 512 = 7.8): 1000 x 750 x 3 bytes.
      {"baseline.jpg", encode(4000, 3000, ".jpg"), 1000ull * 750 * 3 + pipeline},
      // The same picture progressive: every coefficient is kept as well,
      // 500 x 375 blocks x 3 components x 128 bytes, whatever the shrink.
      {"progressive.jpg", encode(4000, 3000, ".jpg[interlace,subsample-mode=off]"),
       1000ull * 750 * 3 + 500ull * 375 * 3 * 128 + pipeline},
      // No shrink on load: the whole picture.
      {"whole.png", encode(4000, 3000, ".png"), 4000ull * 3000 * 3 + pipeline},
      // Nothing to decode: it fits.
      {"small.jpg", encode(500, 300, ".jpg[interlace]"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rel = put(c.name, c.bytes);
    int fd = storage::open_stored_file(data, rel);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(storage::thumbnail_decode_bytes(fd), c.expected);
    ::close(fd);
  }
}

// --- regeneration, through the dispatcher ---

struct Regeneration : ::testing::Test {
  CommandHarness h;
  void SetUp() override { h.app.attach_runtime(&h.runtime); }
  // Background threads use the harness, which is destroyed with the fixture right after this, so
  // they have to end first.
  void TearDown() override { wait_for_thumbnail_threads(); }
  fs::path data() { return h.app.data_dir(); }

  // A row as sync would bring it: original on disk, thumbnail path recorded.
  std::string add(const std::string& id, int w, int h_, bool with_thumb_path = true,
                  std::optional<std::pair<int, int>> recorded = std::nullopt, bool original = true) {
    // The parameter h_ carries an underscore because h is the harness member, which the body
    // needs.
    std::string rel = "images/" + id + "/" + id + ".jpg";
    if (original) write_bytes(data() / rel, make_image(w, h_, ".jpg"));
    auto conn = h.conn();
    EXPECT_TRUE(SourceImageRepository::create(conn, id, rel, id + ".jpg", std::nullopt));
    // Only the path is recorded and no file is written, which is how a missing thumbnail looks.
    // The old stamp lets a test see whether later work marked the row as changed.
    if (with_thumb_path)
      EXPECT_TRUE(
          conn.execute("UPDATE source_images SET thumbnail_local_path = ?1, local_updated_at = "
                       "'2020-01-01 00:00:00' WHERE id = ?2",
                       "thumbnails/" + id + "/" + id + ".jpg", id));
    if (recorded)
      EXPECT_TRUE(conn.execute("UPDATE source_images SET width = ?1, height = ?2 WHERE id = ?3",
                               recorded->first, recorded->second, id));
    return id;
  }

  // Collects the ids from all batch events into a set, so neither their order nor the way they
  // were split matters. The lock is needed because background threads may be adding events. An
  // event with an empty list counts as a failure.
  std::set<std::string> announced() {
    std::set<std::string> ids;
    std::lock_guard lock(h.app.mutex);
    for (const auto& [name, payload] : h.app.events) {
      if (name != "source-image-thumbnails-ready") continue;
      auto j = nlohmann::json::parse(payload);
      EXPECT_FALSE(j["sourceImageIds"].empty());
      for (const auto& id : j["sourceImageIds"]) ids.insert(id.get<std::string>());
    }
    return ids;
  }
};

// The rows cover what decides whether a picture is queued: a recorded path, the known size and an
// original on disk. Four are to be queued and four left alone.
TEST_F(Regeneration, RemakesMissingThumbnailsAndAnnouncesThem) {
  std::vector<std::string> queued_ids = {
      add("11111111-1111-4111-8111-111111111111", 1200, 800),
      add("22222222-2222-4222-8222-222222222222", 900, 1400, true, std::pair{900, 1400}),
      // Dimensions unknown or recorded as 0: looked at anyway.
      add("33333333-3333-4333-8333-333333333333", 800, 600, true, std::pair{0, 600}),
  };
  // A large picture with no thumbnail path: its making failed or was never
  // recorded. It gets one, recorded under the usual path.
  std::string unrecorded =
      add("99999999-9999-4999-8999-999999999999", 1200, 800, false, std::pair{1200, 800});
  queued_ids.push_back(unrecorded);
  {
    // add() sets the old stamp only on rows with a path, so the unrecorded one gets it here. The
    // stamp check at the end needs it on all of them.
    auto conn = h.conn();
    EXPECT_TRUE(conn.execute("UPDATE source_images SET local_updated_at = '2020-01-01 00:00:00'"));
  }
  add("44444444-4444-4444-8444-444444444444", 400, 300, true, std::pair{400, 300});   // fits: never has one
  add("55555555-5555-4555-8555-555555555555", 1200, 800, false);        // no path, size unknown
  add("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", 400, 300, false, std::pair{400, 300});  // no path, fits
  add("66666666-6666-4666-8666-666666666666", 1200, 800, true, std::nullopt, false);  // original missing

  auto reply = nlohmann::json::parse(h.ok("regenerate_missing_thumbnails"));
  // The count says what was queued, not what was made; the files exist only after the wait below.
  EXPECT_EQ(reply, nlohmann::json::parse(R"({"queued":4,"alreadyRunning":false})"));
  wait_for_thumbnail_threads();
  EXPECT_FALSE(THUMBNAIL_BACKFILL_RUNNING.load());

  // Compares the whole set, so an event for one of the four rows that were left alone would fail
  // too.
  EXPECT_EQ(announced(), std::set<std::string>(queued_ids.begin(), queued_ids.end()));
  for (const auto& id : queued_ids)
    EXPECT_TRUE(fs::is_regular_file(data() / "thumbnails" / id / (id + ".jpg"))) << id;
  // The file is local to this device: the rows are not stamped for sync.
  auto conn = h.conn();
  EXPECT_EQ(rows(conn, "SELECT thumbnail_local_path FROM source_images WHERE id = '" + unrecorded + "'"),
            std::vector<std::string>{"thumbnails/" + unrecorded + "/" + unrecorded + ".jpg"});
  // DISTINCT folds equal stamps into one row, so a single old value proves that no row was stamped
  // anew.
  EXPECT_EQ(
      rows(conn,
           "SELECT DISTINCT local_updated_at FROM source_images WHERE thumbnail_local_path IS NOT NULL"),
      std::vector<std::string>{"2020-01-01 00:00:00"});

  // Nothing missing now: answered at once, flag left clear.
  EXPECT_EQ(nlohmann::json::parse(h.ok("regenerate_missing_thumbnails")),
            nlohmann::json::parse(R"({"queued":0,"alreadyRunning":false})"));
  EXPECT_FALSE(THUMBNAIL_BACKFILL_RUNNING.load());
}

// A call reads the record in thumbnail_checks and not the disk. Files that vanish are noticed by a
// separate look over the rows, which works in slices and notes what it finds for the next call.
TEST_F(Regeneration, FilesRemovedByHandAreFoundByTheLookOverNotByEveryCall) {
  // A library whose thumbnails are all in place: rows with recorded paths
  // and their files, and nothing on record.
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    std::string id = "c0000000-0000-4000-8000-00000000000" + std::to_string(i);
    add(id, 900, 600, true, std::pair{900, 600});
    // 600 x 512 / 900 = 341, the size a real thumbnail of these originals would have.
    write_bytes(data() / "thumbnails" / id / (id + ".jpg"), make_image(512, 341, ".jpg"));
    ids.push_back(id);
  }
  {
    // Looked over today already: no look runs in the background meanwhile.
    auto conn = h.conn();
    EXPECT_TRUE(conn.execute("DELETE FROM thumbnail_checks"));
    EXPECT_TRUE(conn.execute("UPDATE thumbnail_check_progress SET pass_ended_at = CURRENT_TIMESTAMP"));
  }
  EXPECT_EQ(nlohmann::json::parse(h.ok("regenerate_missing_thumbnails"))["queued"], 0);
  wait_for_thumbnail_threads();

  // Two thumbnails removed by hand: a call reads only the record, so it
  // does not see them yet.
  for (int i : {1, 3}) fs::remove(data() / "thumbnails" / ids[i] / (ids[i] + ".jpg"));
  EXPECT_EQ(nlohmann::json::parse(h.ok("regenerate_missing_thumbnails"))["queued"], 0);
  wait_for_thumbnail_threads();

  // The look over the rows, two at a time, notes them; the pass then ends.
  {
    auto conn = h.conn();
    int slices = 0;
    for (;;) {
      auto more = look_over_thumbnails(conn, data(), 2);
      ASSERT_TRUE(more) << more.error().display();
      if (!*more) break;
      ++slices;
    }
    // Five rows taken two at a time make slices of 2, 2 and 1. The fourth call finds none left,
    // ends the pass and answers false, so it is not counted.
    EXPECT_EQ(slices, 3);
    EXPECT_EQ(rows(conn, "SELECT source_image_id, state FROM thumbnail_checks ORDER BY source_image_id"),
              (std::vector<std::string>{ids[1] + "|check", ids[3] + "|check"}));
    // The position goes back to 0, so the next pass starts from the first row, and the end is
    // stamped so that it does not start at once.
    EXPECT_EQ(rows(conn, "SELECT last_rowid, pass_ended_at IS NOT NULL FROM thumbnail_check_progress"),
              std::vector<std::string>{"0|1"});
  }
  auto reply = nlohmann::json::parse(h.ok("regenerate_missing_thumbnails"));
  EXPECT_EQ(reply["queued"], 2);
  wait_for_thumbnail_threads();
  EXPECT_EQ(announced(), (std::set<std::string>{ids[1], ids[3]}));
  for (const auto& id : ids) EXPECT_TRUE(fs::is_regular_file(data() / "thumbnails" / id / (id + ".jpg"))) << id;
  auto conn = h.conn();
  // A note is removed once its thumbnail has been made; otherwise the same pictures would be
  // queued again on each call.
  EXPECT_EQ(rows(conn, "SELECT COUNT(*) FROM thumbnail_checks"), std::vector<std::string>{"0"});
  // The pass ended today: the next call starts no other.
  EXPECT_EQ(nlohmann::json::parse(h.ok("regenerate_missing_thumbnails"))["queued"], 0);
}

// A failure is recorded with the state "failed", which keeps a damaged original from being decoded
// again at every start.
TEST_F(Regeneration, AThumbnailThatCannotBeMadeIsNotedOnceAndNotTriedAgain) {
  std::string id = "d0000000-0000-4000-8000-000000000001";
  add(id, 1200, 800, true, std::pair{1200, 800});
  // Cuts the original to 400 bytes while the row still says 1200x800, so it is queued by its
  // recorded size and fails only when it is decoded.
  write_bytes(data() / ("images/" + id + "/" + id + ".jpg"), make_image(1200, 800, ".jpg").substr(0, 400));
  EXPECT_EQ(nlohmann::json::parse(h.ok("regenerate_missing_thumbnails"))["queued"], 1);
  wait_for_thumbnail_threads();
  auto conn = h.conn();
  EXPECT_EQ(rows(conn, "SELECT state FROM thumbnail_checks WHERE source_image_id = '" + id + "'"),
            std::vector<std::string>{"failed"});
  // Every later call (every start) leaves it alone.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(nlohmann::json::parse(h.ok("regenerate_missing_thumbnails"))["queued"], 0);
    wait_for_thumbnail_threads();
  }
  // So does an import's thread that fails both times: noted as failed.
  std::string other = "d0000000-0000-4000-8000-000000000002";
  add(other, 1200, 800, false, std::pair{1200, 800});
  write_bytes(data() / ("images/" + other + "/" + other + ".jpg"), "garbage");
  // Called directly on this thread, so the work is finished when it returns and no wait is needed.
  generate_thumbnail_thread(h.app, h.state->db_pool, data(), other, "images/" + other + "/" + other + ".jpg",
                            [](const std::string&) {});
  EXPECT_EQ(rows(conn, "SELECT state FROM thumbnail_checks WHERE source_image_id = '" + other + "'"),
            std::vector<std::string>{"failed"});
}

// The flag admits one run at a time. It is set by hand here so that the outcome does not depend on
// catching a real run in progress.
TEST_F(Regeneration, ASecondCallWhileARunIsGoingStartsNothing) {
  add("11111111-1111-4111-8111-111111111111", 1200, 800);
  THUMBNAIL_BACKFILL_RUNNING.store(true);  // a run in progress
  EXPECT_EQ(nlohmann::json::parse(h.ok("regenerate_missing_thumbnails")),
            nlohmann::json::parse(R"({"queued":0,"alreadyRunning":true})"));
  // The refused call must leave the flag set. Clearing it would open the way for a third call
  // while the first run is still going.
  EXPECT_TRUE(THUMBNAIL_BACKFILL_RUNNING.load());
  THUMBNAIL_BACKFILL_RUNNING.store(false);
  EXPECT_FALSE(fs::exists(data() / "thumbnails"));
  // Once it has ended the next call scans again.
  EXPECT_EQ(nlohmann::json::parse(h.ok("regenerate_missing_thumbnails"))["queued"], 1);
}

// A failure inside a run must neither be announced nor leave the flag set, because a flag left set
// would refuse all later runs.
TEST_F(Regeneration, UnreadableOriginalIsDroppedAndTheFlagClears) {
  std::string id = "77777777-7777-4777-8777-777777777777";
  add(id, 1200, 800);
  write_bytes(data() / ("images/" + id + "/" + id + ".jpg"), "garbage");
  EXPECT_EQ(nlohmann::json::parse(h.ok("regenerate_missing_thumbnails"))["queued"], 1);
  wait_for_thumbnail_threads();
  EXPECT_FALSE(THUMBNAIL_BACKFILL_RUNNING.load());
  EXPECT_TRUE(announced().empty());
}

// The file is made before its path can be stored, so a busy pool must not cost the record. The
// thread has to log the problem and try again.
TEST_F(Regeneration, AThumbnailMadeWhileEveryConnectionIsBusyIsStillRecorded) {
  std::string id = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  add(id, 1200, 800, false, std::pair{1200, 800});
  // A pool of one connection, held by someone else until the thread has
  // found it busy once.
  db::PoolOptions options;
  options.max_size = 1;
  // A short timeout makes the first attempt fail quickly.
  options.connection_timeout = std::chrono::milliseconds(50);
  auto pool = db::DbPool::open(data() / kDatabaseFileName, options);
  ASSERT_TRUE(pool) << pool.error().display();
  // Takes the one connection there is. The optional allows it to be given back early, from inside
  // the log callback.
  std::optional<db::DbConnection> held(*pool->get());
  std::vector<std::string> lines;
  std::mutex m;
  // The first logged line gives the connection back, which lets the next attempt succeed.
  // Resetting again on later lines does nothing.
  LogSink log = [&](const std::string& line) {
    std::lock_guard lock(m);
    lines.push_back(line);
    held.reset();  // the busy moment ends
  };
  generate_thumbnail_thread(h.app, *pool, data(), id, "images/" + id + "/" + id + ".jpg", log);

  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("pool was unavailable"), std::string::npos) << lines[0];
  auto conn = h.conn();
  EXPECT_EQ(rows(conn, "SELECT thumbnail_local_path FROM source_images WHERE id = '" + id + "'"),
            std::vector<std::string>{"thumbnails/" + id + "/" + id + ".jpg"});
  std::lock_guard lock(h.app.mutex);
  // Looks for one event with exactly this JSON text. Repeating the database step must not repeat
  // the announcement.
  EXPECT_EQ(std::count(h.app.events.begin(), h.app.events.end(),
                       std::pair<std::string, std::string>("source-image-thumbnail-ready",
                                                           R"({"sourceImageId":")" + id + R"("})")),
            1);
}

// Storing the path must not change the row's sync stamp, and it must clean up when the image was
// deleted while its thumbnail was being made.
TEST_F(Regeneration, RecordingADifferentPathOrAGoneImage) {
  std::string id = "88888888-8888-4888-8888-888888888888";
  add(id, 1200, 800);
  auto conn = h.conn();
  // The item carries the path as it was when queued, which here differs from the path that was
  // made.
  BackfillItem item{id, "images/" + id + "/" + id + ".jpg", "thumbnails/old/old.jpg"};
  std::string made = "thumbnails/" + id + "/" + id + ".jpg";
  write_bytes(data() / made, "jpeg");
  ASSERT_TRUE(set_local_thumbnail_path(conn, data(), item, made));
  EXPECT_EQ(
      rows(conn, "SELECT thumbnail_local_path, local_updated_at FROM source_images WHERE id = '" + id + "'"),
      std::vector<std::string>{made + "|2020-01-01 00:00:00"});

  ASSERT_TRUE(SourceImageRepository::soft_delete(conn, id));
  item.thumbnail_local_path = "thumbnails/other.jpg";
  auto gone = set_local_thumbnail_path(conn, data(), item, made);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(),
            "not found: source_image " + id + " not found when setting its local thumbnail path");
  // Without a living row nothing would point to the new file any more, so it is removed together
  // with the error.
  EXPECT_FALSE(fs::exists(data() / made));
}

}  // namespace
