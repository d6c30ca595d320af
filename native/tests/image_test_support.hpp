#pragma once
// Picture fixtures for the image tests, made with libvips at run time: no
// binary test files. Pixels are a simple gradient, or one colour, so a test
// can tell which way up a thumbnail came out.
#include <gtest/gtest.h>
#include <vips/vips.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/image_codec.hpp"

namespace corvana::testing {

struct Rgba {
  unsigned char r = 0, g = 0, b = 0, a = 255;
};

// Encodes `pixels` (width x height, `bands` of 3 or 4 per pixel) as ".jpg",
// ".png" or ".webp"; a non-zero `orientation` is written as the EXIF tag.
inline std::string encode_pixels(const std::vector<unsigned char>& pixels, int width, int height, int bands,
                                 const std::string& suffix, int orientation = 0) {
  storage::init_image_codec();
  VipsImage* img =
      vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, bands, VIPS_FORMAT_UCHAR);
  EXPECT_NE(img, nullptr);
  if (!img) return {};
  if (orientation != 0) vips_image_set_int(img, VIPS_META_ORIENTATION, orientation);
  void* buf = nullptr;
  size_t len = 0;
  std::string options = suffix == ".jpg" ? suffix + "[Q=95]" : suffix;
  int rc = vips_image_write_to_buffer(img, options.c_str(), &buf, &len, nullptr);
  g_object_unref(img);
  EXPECT_EQ(rc, 0) << vips_error_buffer();
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// A picture whose top-left quarter is black and the rest light grey, so the
// corner that ends up dark tells the orientation of a thumbnail.
inline std::string make_image(int width, int height, const std::string& suffix, int orientation = 0) {
  std::vector<unsigned char> px(static_cast<size_t>(width) * height * 3, 200);
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width / 2; ++x)
      for (int c = 0; c < 3; ++c) px[(static_cast<size_t>(y) * width + x) * 3 + c] = 0;
  return encode_pixels(px, width, height, 3, suffix, orientation);
}

inline std::string make_solid(int width, int height, Rgba colour, const std::string& suffix) {
  std::vector<unsigned char> px;
  px.reserve(static_cast<size_t>(width) * height * 4);
  for (int i = 0; i < width * height; ++i) px.insert(px.end(), {colour.r, colour.g, colour.b, colour.a});
  return encode_pixels(px, width, height, 4, suffix);
}

// A one-colour picture of any size written straight to `path` (format from
// its suffix): libvips makes and encodes it row by row, so even a picture of
// 200 million pixels costs little memory and a second or two.
inline void write_large_solid(const std::filesystem::path& path, int width, int height) {
  storage::init_image_codec();
  std::filesystem::create_directories(path.parent_path());
  VipsImage* black = nullptr;
  VipsImage* grey = nullptr;
  ASSERT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0) << vips_error_buffer();
  ASSERT_EQ(vips_linear1(black, &grey, 1.0, 128.0, "uchar", TRUE, nullptr), 0) << vips_error_buffer();
  g_object_unref(black);
  EXPECT_EQ(vips_image_write_to_file(grey, path.c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(grey);
}

// A PNG whose header declares `width` x `height` pixels (8-bit RGB unless
// told otherwise) while its data holds only `rows` rows of zeros: a few
// hundred bytes that claim gigabytes once decoded. Chunks and CRCs are
// valid, so a reader sees a whole file.
inline std::string declared_png(std::uint32_t width, std::uint32_t height, std::uint32_t rows = 1,
                                int bit_depth = 8, int colour_type = 2) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string typed = type + data;
    auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + typed + be32(crc);
  };
  int channels = colour_type == 6 ? 4 : colour_type == 2 ? 3 : 1;
  std::string ihdr = be32(width) + be32(height) +
                     std::string{static_cast<char>(bit_depth), static_cast<char>(colour_type), 0, 0, 0};
  std::string raw(static_cast<std::size_t>(rows) * (1 + std::size_t{width} * channels * bit_depth / 8), '\0');
  uLongf packed_len = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_len, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_len,
                      reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9),
            Z_OK);
  packed.resize(packed_len);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) +
         chunk("IEND", "");
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Decoded {
  int width = 0, height = 0, bands = 0;
  std::vector<unsigned char> pixels;
  bool has_exif = false;
  std::string loader;
};

// Decodes a file for checking: size, bands, pixels and whether metadata is left.
inline Decoded decode_file(const std::filesystem::path& p) {
  storage::init_image_codec();
  Decoded d;
  VipsImage* img = vips_image_new_from_file(p.c_str(), nullptr);
  EXPECT_NE(img, nullptr) << p;
  if (!img) return d;
  d.width = vips_image_get_width(img);
  d.height = vips_image_get_height(img);
  d.bands = vips_image_get_bands(img);
  d.has_exif = vips_image_get_typeof(img, VIPS_META_EXIF_NAME) != 0;
  const char* loader = nullptr;
  if (vips_image_get_string(img, VIPS_META_LOADER, &loader) == 0 && loader) d.loader = loader;
  size_t size = 0;
  void* mem = vips_image_write_to_memory(img, &size);
  d.pixels.assign(static_cast<unsigned char*>(mem), static_cast<unsigned char*>(mem) + size);
  g_free(mem);
  g_object_unref(img);
  return d;
}

inline std::vector<int> pixel(const Decoded& d, int x, int y) {
  std::vector<int> out;
  for (int c = 0; c < d.bands; ++c)
    out.push_back(d.pixels[(static_cast<size_t>(y) * d.width + x) * d.bands + c]);
  return out;
}

}  // namespace corvana::testing
