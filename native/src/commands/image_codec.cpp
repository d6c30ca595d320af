#include "commands/image_codec.hpp"

#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvana::storage {

namespace {

template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
using ImagePtr = std::unique_ptr<VipsImage, GUnref<VipsImage>>;
using SourcePtr = std::unique_ptr<VipsSource, GUnref<VipsSource>>;

enum class Format { Jpeg, Png, Webp };

// The format from the file's first bytes; the name's extension is not trusted.
std::optional<Format> sniff(int fd) {
  unsigned char b[12] = {};
  ssize_t n = ::pread(fd, b, sizeof b, 0);
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
  static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 8 && std::memcmp(b, png, 8) == 0) return Format::Png;
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return Format::Webp;
  return std::nullopt;
}

// libvips keeps its messages in a process-wide buffer; they are not shown to
// anyone, so drop them rather than let the buffer grow.
void drop_vips_error() { vips_error_clear(); }

// Opens the picture lazily (header and metadata only until pixels are asked
// for). `fail` makes a truncated or damaged stream an error instead of grey
// pixels.
ImagePtr open_image(int fd, bool fail) {
  auto format = sniff(fd);
  if (!format) return nullptr;
  SourcePtr source(vips_source_new_from_descriptor(fd));
  if (!source) {
    drop_vips_error();
    return nullptr;
  }
  VipsImage* out = nullptr;
  VipsFailOn fail_on = fail ? VIPS_FAIL_ON_TRUNCATED : VIPS_FAIL_ON_NONE;
  int rc = -1;
  switch (*format) {
    case Format::Jpeg:
      rc =
          vips_jpegload_source(source.get(), &out, "fail_on", fail_on, "access", VIPS_ACCESS_RANDOM, nullptr);
      break;
    case Format::Png:
      rc = vips_pngload_source(source.get(), &out, "fail_on", fail_on, "access", VIPS_ACCESS_RANDOM, nullptr);
      break;
    case Format::Webp:
      rc =
          vips_webpload_source(source.get(), &out, "fail_on", fail_on, "access", VIPS_ACCESS_RANDOM, nullptr);
      break;
  }
  if (rc != 0 || !out) {
    if (out) g_object_unref(out);
    drop_vips_error();
    return nullptr;
  }
  return ImagePtr(out);
}

bool within_decode_limit(VipsImage* img) {
  std::uint64_t w = static_cast<std::uint64_t>(vips_image_get_width(img));
  std::uint64_t h = static_cast<std::uint64_t>(vips_image_get_height(img));
  std::uint64_t px = static_cast<std::uint64_t>(vips_image_get_bands(img)) *
                     static_cast<std::uint64_t>(vips_format_sizeof(vips_image_get_format(img)));
  if (w == 0 || h == 0 || px == 0) return false;
  if (w > kMaxDecodeBytes || h > kMaxDecodeBytes) return false;
  return w * h <= kMaxDecodeBytes / px;
}

// Runs one libvips operation that makes a new image from `in`.
template <class F>
ImagePtr step(const ImagePtr& in, F&& op) {
  if (!in) return nullptr;
  VipsImage* out = nullptr;
  if (op(in.get(), &out) != 0 || !out) {
    if (out) g_object_unref(out);
    drop_vips_error();
    return nullptr;
  }
  return ImagePtr(out);
}

// Composites straight (not premultiplied) RGBA over opaque white, in single
// precision and truncating, the usual source-over rule.
std::vector<unsigned char> flatten_on_white(const unsigned char* rgba, std::size_t pixels) {
  std::vector<unsigned char> rgb(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned char* p = rgba + i * 4;
    unsigned char* q = rgb.data() + i * 3;
    if (p[3] == 0) {
      q[0] = q[1] = q[2] = 255;
      continue;
    }
    if (p[3] == 255) {
      q[0] = p[0], q[1] = p[1], q[2] = p[2];
      continue;
    }
    float a = static_cast<float>(p[3]) / 255.0f;
    float out_a = (1.0f + a) - a;
    for (int c = 0; c < 3; ++c) {
      float v = 255.0f * ((static_cast<float>(p[c]) / 255.0f) * a + 1.0f * (1.0f - a)) / out_a;
      q[c] = static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
    }
  }
  return rgb;
}

}  // namespace

void init_image_codec() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("corvana") != 0) {
      drop_vips_error();
      return;
    }
    // A damaged file is an ordinary answer here (nothing), not a line on
    // standard error for every probe.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // At most two thumbnails are made at once; each gets two threads.
    vips_concurrency_set(2);
    // Every file is read once: an operation cache would only hold memory and
    // open descriptors.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
  });
}

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
  double r = std::min(static_cast<double>(kThumbnailMaxSide) / width,
                      static_cast<double>(kThumbnailMaxSide) / height);
  auto side = [r](std::uint32_t v) {
    auto s = static_cast<std::uint32_t>(std::round(static_cast<double>(v) * r));
    return s == 0 ? 1u : s;
  };
  return {side(width), side(height)};
}

std::optional<ImageHeader> read_image_header(int fd) {
  init_image_codec();
  ImagePtr img = open_image(fd, false);
  if (!img || !within_decode_limit(img.get())) return std::nullopt;
  ImageHeader h;
  h.width = static_cast<std::uint32_t>(vips_image_get_width(img.get()));
  h.height = static_cast<std::uint32_t>(vips_image_get_height(img.get()));
  h.orientation = vips_image_get_orientation(img.get());
  if (h.orientation < 1 || h.orientation > 8) h.orientation = 1;
  return h;
}

std::optional<std::string> make_thumbnail_jpeg(int fd) {
  init_image_codec();
  ImagePtr img = open_image(fd, true);
  if (!img || !within_decode_limit(img.get())) return std::nullopt;

  // Upright first: the fit is decided on the displayed size.
  ImagePtr upright = step(img, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); });
  if (!upright) return std::nullopt;
  auto w = static_cast<std::uint32_t>(vips_image_get_width(upright.get()));
  auto h = static_cast<std::uint32_t>(vips_image_get_height(upright.get()));
  if (std::max(w, h) <= kThumbnailMaxSide) return std::nullopt;
  auto [tw, th] = thumbnail_size(w, h);

  // 8-bit sRGB (grey, 16-bit and CMYK pictures included), alpha kept.
  ImagePtr srgb = step(upright, [](VipsImage* in, VipsImage** out) {
    return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  ImagePtr resized = step(srgb, [&](VipsImage* in, VipsImage** out) {
    return vips_resize(in, out, static_cast<double>(tw) / w, "vscale", static_cast<double>(th) / h, "kernel",
                       VIPS_KERNEL_LANCZOS3, nullptr);
  });
  ImagePtr bytes =
      step(resized, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  if (!bytes) return std::nullopt;
  // The resampler may round a side differently: pin the exact size.
  if (static_cast<std::uint32_t>(vips_image_get_width(bytes.get())) != tw ||
      static_cast<std::uint32_t>(vips_image_get_height(bytes.get())) != th) {
    bytes = step(bytes, [&](VipsImage* in, VipsImage** out) {
      return vips_gravity(in, out, VIPS_COMPASS_DIRECTION_NORTH_WEST, static_cast<int>(tw),
                          static_cast<int>(th), "extend", VIPS_EXTEND_COPY, nullptr);
    });
    if (!bytes) return std::nullopt;
  }
  // Exactly RGB plus alpha, so the composite below reads fixed 4-byte pixels.
  bool has_alpha = vips_image_hasalpha(bytes.get());
  ImagePtr colour = step(
      bytes, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 3, nullptr); });
  ImagePtr rgba;
  if (has_alpha) {
    ImagePtr alpha = step(bytes, [](VipsImage* in, VipsImage** out) {
      return vips_extract_band(in, out, vips_image_get_bands(in) - 1, nullptr);
    });
    if (colour && alpha) {
      VipsImage* joined = nullptr;
      if (vips_bandjoin2(colour.get(), alpha.get(), &joined, nullptr) == 0)
        rgba.reset(joined);
      else
        drop_vips_error();
    }
  } else {
    rgba = step(colour,
                [](VipsImage* in, VipsImage** out) { return vips_bandjoin_const1(in, out, 255.0, nullptr); });
  }
  if (!rgba) return std::nullopt;
  std::size_t size = 0;
  void* mem = vips_image_write_to_memory(rgba.get(), &size);
  if (!mem) {
    drop_vips_error();
    return std::nullopt;
  }
  std::size_t pixels = static_cast<std::size_t>(tw) * th;
  if (size != pixels * 4) {
    g_free(mem);
    return std::nullopt;
  }
  std::vector<unsigned char> rgb = flatten_on_white(static_cast<unsigned char*>(mem), pixels);
  g_free(mem);

  ImagePtr flat(vips_image_new_from_memory(rgb.data(), rgb.size(), static_cast<int>(tw), static_cast<int>(th),
                                           3, VIPS_FORMAT_UCHAR));
  if (!flat) {
    drop_vips_error();
    return std::nullopt;
  }
  void* jpeg = nullptr;
  std::size_t jpeg_len = 0;
  if (vips_jpegsave_buffer(flat.get(), &jpeg, &jpeg_len, "Q", kThumbnailQuality, "strip", TRUE, nullptr) !=
          0 ||
      !jpeg) {
    drop_vips_error();
    return std::nullopt;
  }
  std::string out(static_cast<const char*>(jpeg), jpeg_len);
  g_free(jpeg);
  return out;
}

}  // namespace corvana::storage
