#include "util/image_format.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "db_test_support.hpp"
#include "image_test_support.hpp"

using namespace corvana;
using namespace corvana::testing;
namespace fs = std::filesystem;

namespace {

struct FileOf {
  int fd = -1;
  FileOf(const fs::path& dir, const std::string& bytes) {
    auto p = dir / "f";
    write_bytes(p, bytes);
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
  }
  ~FileOf() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(ImageFormat, TheFormatComesFromTheFirstBytes) {
  TempDir tmp;
  struct Case {
    std::string what;
    std::string bytes;
    std::optional<ImageFormat> format;
  };
  const std::vector<Case> cases = {
      {"jpeg", make_image(40, 30, ".jpg"), ImageFormat::Jpeg},
      {"png", make_image(40, 30, ".png"), ImageFormat::Png},
      {"webp", make_image(40, 30, ".webp"), ImageFormat::Webp},
      {"text", "just text", std::nullopt},
      {"gif", "GIF89a....", std::nullopt},
      {"riff that is no webp", std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileOf f(tmp.path(), c.bytes);
    EXPECT_EQ(sniff_image_format(f.fd), c.format);
  }
  EXPECT_EQ(image_format_extension(ImageFormat::Jpeg), "jpg");
  EXPECT_TRUE(extension_names_format("jpeg", ImageFormat::Jpeg));
  EXPECT_TRUE(extension_names_format("jpg", ImageFormat::Jpeg));
  EXPECT_FALSE(extension_names_format("jpg", ImageFormat::Png));
  EXPECT_FALSE(extension_names_format("jpeg", ImageFormat::Webp));
}

TEST(ImageFormat, AFileCutShortIsToldFromAWholeOne) {
  TempDir tmp;
  auto jpeg = make_image(300, 200, ".jpg");
  auto png = make_image(300, 200, ".png");
  auto webp = make_image(300, 200, ".webp");
  auto progressive = [] {
    storage::init_image_codec();
    VipsImage* img = nullptr;
    EXPECT_EQ(vips_black(&img, 300, 200, "bands", 3, nullptr), 0);
    void* buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(vips_jpegsave_buffer(img, &buf, &len, "interlace", TRUE, nullptr), 0);
    g_object_unref(img);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
  }();
  const std::string png_without_end = png.substr(0, png.size() - 12);
  struct Case {
    std::string what;
    std::string bytes;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"whole jpeg", jpeg, true},
      {"whole progressive jpeg (several scans)", progressive, true},
      {"whole png", png, true},
      {"whole webp", webp, true},
      {"jpeg with bytes after its end", jpeg + "trailing", true},
      {"png with bytes after its end", png + "trailing", true},
      {"a declared picture bomb is structurally whole", declared_png(60000, 60000), true},
      {"jpeg cut in its data", jpeg.substr(0, jpeg.size() / 2), false},
      {"jpeg without its end marker", jpeg.substr(0, jpeg.size() - 2), false},
      {"progressive jpeg cut between scans", progressive.substr(0, progressive.size() * 2 / 3), false},
      {"jpeg cut in its headers", jpeg.substr(0, 30), false},
      {"png cut in its data", png.substr(0, png.size() / 2), false},
      {"png without its closing chunk", png_without_end, false},
      {"png closing chunk without its checksum", png.substr(0, png.size() - 4), false},
      {"webp cut short", webp.substr(0, webp.size() - 10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileOf f(tmp.path(), c.bytes);
    auto format = sniff_image_format(f.fd);
    ASSERT_TRUE(format);
    EXPECT_EQ(image_file_is_whole(f.fd, *format), c.whole);
  }
}

TEST(ImageFormat, PixelLimitCountsWidthTimesHeight) {
  EXPECT_TRUE(within_pixel_limit(12000, 10000));   // exactly the limit
  EXPECT_FALSE(within_pixel_limit(12000, 10001));
  EXPECT_FALSE(within_pixel_limit(60000, 60000));
  EXPECT_FALSE(within_pixel_limit(0xFFFFFFFFu, 0xFFFFFFFFu));  // no overflow
  EXPECT_TRUE(within_pixel_limit(100000, 1));
}

}  // namespace
