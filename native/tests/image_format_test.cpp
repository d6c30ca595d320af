/*
 * Checks the helpers that judge an image file by its bytes: which format it is, whether it is
 * complete, and how much coefficient memory a JPEG needs, along with the pixel limit. Most tests
 * build images in memory, then damage or relabel some of them. FileOf puts the bytes on disk and
 * supplies the open descriptor that the helpers read. Cases sit in tables whose expected value
 * stands beside the bytes, and SCOPED_TRACE names the case that failed.
 */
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

// Holds the bytes as an open read-only file for one case and closes the descriptor when the case
// ends. Every instance writes the same name, "f", so a directory serves one at a time.
struct FileOf {
  int fd = -1;
  FileOf(const fs::path& dir, const std::string& bytes) {
    auto p = dir / "f";
    write_bytes(p, bytes);
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    // ASSERT macros return from the enclosing function and can't be used in a constructor, so a
    // failed open is only recorded here and the destructor checks `fd` before closing.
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
  // The RIFF case passes its length of 12 (tag, size and form type, four bytes each) because the
  // literal contains zero bytes and would otherwise end at the first one.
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
  // Both spellings are accepted for a JPEG, although image_format_extension() itself gives only
  // "jpg".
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
    // "interlace" makes the encoder write a progressive file, whose several scans allow a cut that
    // leaves earlier scans intact.
    EXPECT_EQ(vips_jpegsave_buffer(img, &buf, &len, "interlace", TRUE, nullptr), 0);
    g_object_unref(img);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
  }();
  // The closing IEND chunk has no data, so it takes 12 bytes: 4 of length, 4 of type and 4 of
  // checksum. Dropping them all removes the chunk, while the case that drops 4 removes only the
  // checksum.
  const std::string png_without_end = png.substr(0, png.size() - 12);
  // A photo-like picture, so that its scans carry real data to cut, in
  // every layout a decoder meets: baseline 4:2:0 and 4:4:4, with restart
  // markers, progressive, grey.
  auto photo = [](const char* options, int bands = 3) {
    storage::init_image_codec();
    VipsImage *noise = nullptr, *img = nullptr;
    // The fixed seed repeats the same noise, so that cuts at a fraction of the file's size land in
    // comparable data from run to run.
    EXPECT_EQ(vips_gaussnoise(&noise, 640, 480, "sigma", 40.0, "mean", 128.0, "seed", 7, nullptr), 0);
    if (bands == 3) {
      VipsImage* three[3] = {noise, noise, noise};
      VipsImage* joined = nullptr;
      vips_bandjoin(three, &joined, 3, nullptr);
      VipsImage* tinted = nullptr;
      // Three equal bands would be plain grey and leave the chroma nearly empty. A different gain
      // and offset for each band gives it content: a noise value of 128 becomes 128, 116.8 and
      // 118.4.
      double a[3] = {1.0, 0.6, 0.3}, b[3] = {0.0, 40.0, 80.0};
      vips_linear(joined, &tinted, a, b, 3, nullptr);
      vips_cast_uchar(tinted, &img, nullptr);
      g_object_unref(joined);
      g_object_unref(tinted);
    } else {
      vips_cast_uchar(noise, &img, nullptr);
    }
    g_object_unref(noise);
    void* buf = nullptr;
    size_t len = 0;
    // Encoder options travel in the suffix, as in ".jpg[Q=90]", which lets one lambda produce all
    // the layouts.
    EXPECT_EQ(vips_image_write_to_buffer(img, (std::string(".jpg") + options).c_str(), &buf, &len, nullptr), 0)
        << vips_error_buffer();
    g_object_unref(img);
    // The bytes are copied out with their length before g_free() releases the encoder's buffer.
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
  };
  const std::string baseline = photo("[Q=90]");
  const std::string full_chroma = photo("[Q=90,subsample-mode=off]");
  const std::string restarts = photo("[Q=90,restart-interval=4]");
  const std::string layered = photo("[Q=90,interlace]");
  const std::string layered_grey = photo("[Q=90,interlace]", 1);
  const std::string eoi = "\xFF\xD9";
  // Cut inside the coded data, with an end marker put after the cut.
  auto cut_and_ended = [&](const std::string& whole, double at) {
    // `at` is the fraction kept: 0.5 keeps the first half. Because the end marker is put back,
    // looking for it at the end can't expose the cut, and the coded data itself has to be
    // followed.
    return whole.substr(0, static_cast<std::size_t>(static_cast<double>(whole.size()) * at)) + eoi;
  };
  // The empty zlib stream in place of a PNG's rows: the header still says 300x200.
  const std::string png_no_rows = [&] {
    std::string p = declared_png(300, 200, 0);
    return p;
  }();
  struct Case {
    std::string what;
    std::string bytes;
    bool whole;
  };
  // Whole means that the structure reaches its end: trailing bytes are allowed and huge declared
  // sides are not refused here, since within_pixel_limit() judges those separately.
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
      {"whole photo, baseline 4:2:0", baseline, true},
      {"whole photo, 4:4:4", full_chroma, true},
      {"whole photo with restart markers", restarts, true},
      {"whole progressive photo", layered, true},
      {"whole progressive grey photo", layered_grey, true},
      {"baseline cut mid-scan, end marker added", cut_and_ended(baseline, 0.6), false},
      {"baseline cut just before its end, end marker added", cut_and_ended(baseline, 0.995), false},
      {"4:4:4 cut mid-scan, end marker added", cut_and_ended(full_chroma, 0.5), false},
      {"restart intervals cut mid-scan, end marker added", cut_and_ended(restarts, 0.5), false},
      {"progressive cut mid-scan, end marker added", cut_and_ended(layered, 0.5), false},
      {"progressive cut late, end marker added", cut_and_ended(layered, 0.97), false},
      {"progressive grey cut, end marker added", cut_and_ended(layered_grey, 0.8), false},
      {"png whose data holds no rows", png_no_rows, false},
      // Past the pixel limit the codes are not walked (nor a mask per block
      // held): a few hundred bytes declaring 60000 x 60000 is only its markers.
      {"progressive jpeg declaring 60000x60000", [&] {
         std::string p = layered;
         // The frame header's height and width, right after SOF2's length and precision.
         auto sof = p.find("\xFF\xC2");
         EXPECT_NE(sof, std::string::npos);
         // From the marker, 2 bytes of marker, 2 of length and 1 of precision put the height at
         // offsets 5 and 6 and the width at 7 and 8, high byte first. 0xEA60 is 60000.
         p[sof + 5] = p[sof + 7] = static_cast<char>(0xEA);
         p[sof + 6] = p[sof + 8] = static_cast<char>(0x60);
         return p;
       }(), true},
      {"png whose data holds one row of 200", declared_png(300, 200, 1), false},
      {"png whose data holds every row", declared_png(300, 200, 200), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileOf f(tmp.path(), c.bytes);
    auto format = sniff_image_format(f.fd);
    // Even the cut files must keep enough of their start to be recognised, because the
    // completeness check needs the format. Both calls share one descriptor with no rewind between
    // them.
    ASSERT_TRUE(format);
    EXPECT_EQ(image_file_is_whole(f.fd, *format), c.whole);
  }
}

TEST(ImageFormat, AJpegsLayoutCountsTheCoefficientsItsDecoderKeeps) {
  TempDir tmp;
  auto encode = [](int w, int h, const char* options) {
    storage::init_image_codec();
    VipsImage* img = nullptr;
    // A black picture is enough, as the expected counts follow from the dimensions and chroma
    // sampling rather than the content.
    EXPECT_EQ(vips_black(&img, w, h, "bands", 3, nullptr), 0);
    void* buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(vips_image_write_to_buffer(img, options, &buf, &len, nullptr), 0);
    g_object_unref(img);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
  };
  struct Case {
    std::string what;
    std::string bytes;
    bool multi_scan;
    std::uint64_t coefficient_bytes;
  };
  // In the odd-size case 1001 and 999 both round up to 63 units of 16 pixels. That gives 126 x 126
  // luma blocks, although 999 / 8 alone would round to 125, and 63 x 63 blocks for each chroma
  // component.
  const std::vector<Case> cases = {
      // One scan: decoded row by row, shrunk while decoding; no coefficients kept.
      {"baseline", encode(640, 480, ".jpg"), false, 0},
      // 80 x 60 blocks of 64 two-byte coefficients for each of three components.
      {"progressive 4:4:4", encode(640, 480, ".jpg[interlace,subsample-mode=off]"), true, 80 * 60 * 3 * 128},
      // Chroma at half size each way: 40 x 30 blocks for each of two.
      {"progressive 4:2:0", encode(640, 480, ".jpg[interlace,subsample-mode=on]"), true,
       (80 * 60 + 2 * 40 * 30) * 128},
      // Sides that are no multiple of 8 (or of 16, the 4:2:0 unit) round up.
      {"progressive 4:2:0, odd size", encode(1001, 999, ".jpg[interlace,subsample-mode=on]"), true,
       (126 * 126 + 2 * 63 * 63) * 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileOf f(tmp.path(), c.bytes);
    auto layout = read_jpeg_layout(f.fd);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->multi_scan, c.multi_scan);
    EXPECT_EQ(layout->coefficient_bytes, c.coefficient_bytes);
  }
  FileOf png(tmp.path(), make_image(40, 30, ".png"));
  // A file that is not a JPEG yields no layout at all, rather than one with zero coefficients.
  EXPECT_FALSE(read_jpeg_layout(png.fd));
}

TEST(ImageFormat, PixelLimitCountsWidthTimesHeight) {
  EXPECT_TRUE(within_pixel_limit(12000, 10000));   // exactly the limit
  // One more row makes 120,012,000 pixels against the limit of 120,000,000.
  EXPECT_FALSE(within_pixel_limit(12000, 10001));
  EXPECT_FALSE(within_pixel_limit(60000, 60000));
  // In 32 bits this product would wrap round to 1 and pass, so the multiplication has to be done
  // wider.
  EXPECT_FALSE(within_pixel_limit(0xFFFFFFFFu, 0xFFFFFFFFu));  // no overflow
  // Only the product is limited, so a single long side is accepted.
  EXPECT_TRUE(within_pixel_limit(100000, 1));
}

}  // namespace
