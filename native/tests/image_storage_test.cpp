/*
 * Checks how pictures are copied into the data folder and read back, and how file names and UTF-8
 * text are handled. The fixture's tests work on real files in a temporary tree: a source is
 * written in one folder, the store copies it to images/<id>/<id>.<ext> in another, and the
 * relative path it returns is joined to the data folder again to inspect the result. Refusals are
 * judged by the error and often by what is left on disk too. The last two tests need no files and
 * call the name and text helpers directly.
 */
#include "storage/image_storage.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "db_test_support.hpp"
#include "image_test_support.hpp"

using namespace corvana;
using namespace corvana::testing;
namespace fs = std::filesystem;

namespace {

// Has the hyphenated form that is_uuid accepts. It names both the folder and the file of a stored
// picture, so the tests can work out a stored path in advance.
constexpr const char* kId = "0b7e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b";

// Members are initialised in the order they are declared, so tmp has to stay first: data and
// outside are built from its path. It is also destroyed last.
struct ImageStore : ::testing::Test {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path outside = tmp.path() / "outside";
  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(outside);
  }
  fs::path source(const std::string& name, const std::string& bytes) {
    auto p = outside / name;
    write_bytes(p, bytes);
    return p;
  }
};

TEST_F(ImageStore, StoresUnderTheIdWithTheLowerCasedExtensionOrRefusesTheName) {
  // Each file holds the format its name says, unless the case gives other bytes.
  const auto jpeg = make_image(8, 8, ".jpg"), png = make_image(8, 8, ".png"), webp = make_image(8, 8, ".webp");
  struct Case {
    std::string name;
    // A leading dot marks a case that must succeed, so an expected error must not start with one,
    // nor may this be empty, as front() is called on it.
    std::string expect;  // stored path suffix, or the error's display text
    std::string bytes = {};
  };
  const std::vector<Case> cases = {
      {"Holiday.JPG", ".jpg"},
      {"scan.WebP", ".webp"},
      {"a.b.jpeg", ".jpeg"},
      // The stored extension follows the bytes, never claiming another type.
      {"Holiday.JPG", ".png", png},
      {"a.b.jpeg", ".webp", webp},
      {"x.png\n.jpg", ".png", png},
      {"notes.png", "invalid input: not a readable JPEG, PNG or WebP image: notes.png", "just text"},
      {".png", "invalid path: missing file extension"},
      {"noext", "invalid path: missing file extension"},
      {"photo.", "invalid path: unsupported image extension: "},
      {"anim.gif", "invalid path: unsupported image extension: gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one id, so each starts without the images folder. Otherwise a picture stored by
    // an earlier case would fail the check that a refusal creates nothing.
    fs::remove_all(data / "images");
    std::string ext = fs::path(c.name).extension().string();
    // Names with no usable extension fall through to PNG bytes, so the contents are a real picture
    // and only the name can be the cause of the refusal.
    std::string bytes = !c.bytes.empty()                       ? c.bytes
                        : ext == ".JPG" || ext == ".jpeg"      ? jpeg
                        : ext == ".WebP"                       ? webp
                                                               : png;
    auto src = source(c.name, bytes);
    auto stored = storage::store_imported_image(data, kId, src);
    if (c.expect.front() == '.') {
      ASSERT_TRUE(stored) << stored.error().display();
      EXPECT_EQ(*stored, std::string("images/") + kId + "/" + kId + c.expect);
      EXPECT_EQ(read_file(data / *stored), bytes);
    } else {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error().display(), c.expect);
      EXPECT_FALSE(fs::exists(data / "images"));
    }
  }
}

TEST_F(ImageStore, RefusesBadIdsAndMissingSources) {
  // The source is not a picture either, yet the error expected below is about the id: a bad id is
  // reported ahead of bad contents.
  auto src = source("a.png", "x");
  auto bad = storage::store_imported_image(data, "not-a-uuid", src);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid path: owner id is not a valid identifier");

  auto missing = storage::store_imported_image(data, kId, outside / "gone.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);
  EXPECT_FALSE(fs::exists(data / "images"));

  auto folder = storage::store_imported_image(data, kId, outside);
  EXPECT_FALSE(folder);
}

TEST_F(ImageStore, CopyStopsWhenCancelledAndNeverPassesTheSizeSeenAtOpen) {
  const std::string chunk(1 << 20, 'x');
  std::string bytes = make_image(8, 8, ".png");  // a picture's first bytes, then bulk
  // Eight mebibytes of filler keep the copy going long enough to reach a third question.
  for (int i = 0; i < 8; ++i) bytes += chunk;
  auto src = source("big.png", bytes);

  // Asked before every chunk: a cancellation before the third stops it there.
  int asked = 0;
  // True is returned on the third call only. The count still being 3 afterwards shows that the
  // copy did not ask again once told to stop.
  auto stopped = storage::store_imported_image(data, kId, src, [&] { return ++asked == 3; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), AppError::Kind::Cancelled);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(fs::is_empty(data / "images" / kId));  // no partial copy

  // A file that grows while it is copied: only what it held at open is taken.
  auto grown = storage::store_imported_image(data, kId, src, [&] {
    // The temporary stream closes at the end of this statement, so the added mebibyte is in the
    // file before the copy goes on. A copy that read until end of file would find new bytes after
    // every chunk.
    std::ofstream(src, std::ios::binary | std::ios::app) << chunk;
    return false;
  });
  ASSERT_TRUE(grown) << grown.error().display();
  EXPECT_EQ(fs::file_size(data / *grown), bytes.size());
}

TEST_F(ImageStore, ALinkPlacedInOurLayoutIsNeverWrittenThrough) {
  fs::create_directories(data / "images");
  fs::create_symlink(outside, data / "images" / kId);
  auto src = source("p.png", make_image(8, 8, ".png"));
  auto stored = storage::store_imported_image(data, kId, src);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), AppError::Kind::Io);
  // This is where the picture would have landed had the linked folder been followed.
  EXPECT_FALSE(fs::exists(outside / (std::string(kId) + ".png")));

  // A link as the final name is replaced, not followed.
  fs::remove(data / "images" / kId);
  // Removing the link left its target alone, so outside still exists to hold the victim file.
  fs::create_directories(data / "images" / kId);
  auto target = outside / "victim.txt";
  write_bytes(target, "keep");
  fs::create_symlink(target, data / "images" / kId / (std::string(kId) + ".png"));
  stored = storage::store_imported_image(data, kId, src);
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_FALSE(fs::is_symlink(data / *stored));
}

TEST_F(ImageStore, SizeIsKnownBelowFourGibibytesOnly) {
  std::string rel = std::string("images/") + kId + "/f.png";
  auto path = data / rel;
  write_bytes(path, "12345");
  EXPECT_EQ(storage::file_size_bytes(data, rel), 5u);
  EXPECT_EQ(storage::file_size_bytes(data, "images/missing.png"), std::nullopt);
  EXPECT_EQ(storage::file_size_bytes(data, "../outside/x.png"), std::nullopt);
  EXPECT_EQ(storage::file_size_bytes(data, path.string()), std::nullopt);  // absolute: not ours

  // Sparse files: no disk space used.
  ASSERT_EQ(::truncate(path.c_str(), 4294967295LL), 0);
  // 4294967295 is 2^32 - 1, the largest value 32 bits hold. One byte more must give no size, not a
  // count wrapped round to 0.
  EXPECT_EQ(storage::file_size_bytes(data, rel), 4294967295u);
  ASSERT_EQ(::truncate(path.c_str(), 4294967296LL), 0);
  EXPECT_EQ(storage::file_size_bytes(data, rel), std::nullopt);
}

TEST_F(ImageStore, DimensionsAreAsDisplayedAndOrientationIsRead) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<storage::Dimensions> dims;
    // EXIF value 1 means upright, and is also the answer when there is no tag or the file cannot
    // be read.
    int orientation;
  };
  // Orientations 6 and 8 are quarter turns, so 400 x 300 is reported as 300 x 400; 3 is a half
  // turn and keeps the sides. The PNG cut to 20 bytes holds the signature (8), chunk length (4),
  // type (4) and width (4), but no height.
  const std::vector<Case> cases = {
      {"o6.jpg", make_image(400, 300, ".jpg", 6), storage::Dimensions{300, 400}, 6},
      {"o8.jpg", make_image(400, 300, ".jpg", 8), storage::Dimensions{300, 400}, 8},
      {"o3.jpg", make_image(400, 300, ".jpg", 3), storage::Dimensions{400, 300}, 3},
      {"plain.jpg", make_image(401, 299, ".jpg"), storage::Dimensions{401, 299}, 1},
      {"plain.png", make_image(640, 480, ".png"), storage::Dimensions{640, 480}, 1},
      {"plain.webp", make_image(320, 200, ".webp"), storage::Dimensions{320, 200}, 1},
      // Recognised by content, not by name.
      {"really-a-png.jpg", make_image(50, 60, ".png"), storage::Dimensions{50, 60}, 1},
      {"notes.png", "just some text", std::nullopt, 1},
      {"cut.png", make_image(64, 64, ".png").substr(0, 20), std::nullopt, 1},
      {"empty.webp", "", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rel = "images/x/" + c.name;
    write_bytes(data / rel, c.bytes);
    EXPECT_EQ(storage::stored_image_dimensions(data, rel), c.dims);
    EXPECT_EQ(storage::read_image_orientation(data / rel), c.orientation);
  }
  EXPECT_EQ(storage::stored_image_dimensions(data, "images/x/none.png"), std::nullopt);
  EXPECT_EQ(storage::read_image_orientation(data / "images/x/none.png"), 1);
}

TEST_F(ImageStore, LinkedFilesAreNotRead) {
  // Orientation 6 makes a followed link show up: the answer below would be 6 instead of 1.
  write_bytes(outside / "o.jpg", make_image(40, 30, ".jpg", 6));
  fs::create_directories(data / "images/x");
  fs::create_symlink(outside / "o.jpg", data / "images/x/l.jpg");
  EXPECT_EQ(storage::stored_image_dimensions(data, "images/x/l.jpg"), std::nullopt);
  EXPECT_EQ(storage::file_size_bytes(data, "images/x/l.jpg"), std::nullopt);
  EXPECT_EQ(storage::read_image_orientation(data / "images/x/l.jpg"), 1);
  // Here the link is a folder in the middle of the path. The file behind it does exist, so false
  // comes from the link.
  fs::create_directory_symlink(outside, data / "images/dirlink");
  EXPECT_FALSE(storage::stored_file_exists(data, "images/dirlink/o.jpg"));
}

TEST(ImageStoreNames, LastSegmentAndLossyText) {
  EXPECT_EQ(storage::source_file_name("/a/b/Photo.JPG"), "Photo.JPG");
  EXPECT_EQ(storage::source_file_name("/a/b/"), "b");
  EXPECT_EQ(storage::source_file_name("/a/.."), std::nullopt);
  EXPECT_EQ(storage::source_file_name("/"), std::nullopt);
  // The literal is split because a hex escape takes every hex digit after it, and b is one. The
  // bad byte becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(utf8::lossy("a\xff"
                                "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8::lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_TRUE(storage::is_uuid(kId));
  EXPECT_FALSE(storage::is_uuid("0b7e4c1a2f3d4e5f8a9b0c1d2e3f4a5b"));
}

// Validity is the same wherever a sequence falls against the runs of plain
// ASCII bytes that are passed over eight at a time.
TEST(Utf8Text, ValidityWhereverTheSequenceFalls) {
  struct Case {
    const char* sequence;
    bool valid;
  } cases[] = {
      {"\xC3\xA9", true},          {"\xE6\x97\xA5", true},  {"\xF0\x9F\x98\x80", true},
      {"\xff", false},              {"\xC3", false},         {"\xC0\xAF", false},  // truncated, overlong
      {"\xED\xA0\x80", false},      {"\xF4\x90\x80\x80", false},                  // a surrogate, past U+10FFFF
  };
  // Up to 17 leading bytes cover every offset within a group of eight, with zero, one or two whole
  // groups before it. With nothing after, a truncated sequence ends the text; otherwise a z stands
  // where its continuation byte belongs.
  for (const auto& c : cases)
    for (std::size_t before = 0; before <= 17; ++before)
      for (std::size_t after : {0, 1, 8, 9}) {
        const std::string text = std::string(before, 'a') + c.sequence + std::string(after, 'z');
        EXPECT_EQ(utf8::is_valid(text), c.valid) << before << " " << after << " " << c.sequence;
      }
  EXPECT_TRUE(utf8::is_valid(std::string(1000, 'x')));
  EXPECT_TRUE(utf8::is_valid(""));
}

}  // namespace
