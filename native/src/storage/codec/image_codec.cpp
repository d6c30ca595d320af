#include "storage/image_codec.hpp"

#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "util/image_format.hpp"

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

// libvips keeps its messages in a process-wide buffer; they are not shown to
// anyone, so drop them rather than let the buffer grow.
void drop_vips_error() { vips_error_clear(); }

// Opens the picture lazily: header and metadata only, no pixels.
ImagePtr open_header(int fd, ImageFormat format) {
  // The source shares the descriptor's offset: start from the first byte.
  if (::lseek(fd, 0, SEEK_SET) != 0) return nullptr;
  SourcePtr source(vips_source_new_from_descriptor(fd));
  if (!source) {
    drop_vips_error();
    return nullptr;
  }
  VipsImage* out = nullptr;
  int rc = -1;
  switch (format) {
    case ImageFormat::Jpeg:
      rc = vips_jpegload_source(source.get(), &out, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
      break;
    case ImageFormat::Png:
      rc = vips_pngload_source(source.get(), &out, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
      break;
    case ImageFormat::Webp:
      rc = vips_webpload_source(source.get(), &out, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
      break;
  }
  if (rc != 0 || !out) {
    if (out) g_object_unref(out);
    drop_vips_error();
    return nullptr;
  }
  return ImagePtr(out);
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

// The block shrink the JPEG decoder applies while it decodes a picture to
// thumbnail: the largest of 8, 4 and 2 that leaves it at least the
// thumbnail's size, so that Lanczos-3 resamples from little more than
// twice the thumbnail at most. (libvips' own thumbnail keeps another factor
// of two, decoding and resampling four times the pixels for the same
// picture; its shrink is in the DCT, a proper average, not a pick of pixels.)
std::uint64_t jpeg_load_shrink(std::uint32_t width, std::uint32_t height) {
  double shrink = static_cast<double>(std::max(width, height)) / kThumbnailMaxSide;
  return shrink >= 8 ? 8 : shrink >= 4 ? 4 : shrink >= 2 ? 2 : 1;
}

// Bytes of pixels the decoder produces to thumbnail this picture: JPEG and
// WebP are scaled while they are decoded, PNG is decoded whole (row by row).
std::uint64_t decoded_pixel_bytes(ImageFormat format, VipsImage* img) {
  auto w = static_cast<std::uint64_t>(vips_image_get_width(img));
  auto h = static_cast<std::uint64_t>(vips_image_get_height(img));
  auto px = static_cast<std::uint64_t>(vips_image_get_bands(img)) *
            static_cast<std::uint64_t>(vips_format_sizeof(vips_image_get_format(img)));
  switch (format) {
    case ImageFormat::Jpeg: {
      std::uint64_t s = jpeg_load_shrink(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
      return ((w + s - 1) / s) * ((h + s - 1) / s) * px;
    }
    case ImageFormat::Webp: {
      auto [tw, th] = thumbnail_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
      return std::uint64_t{tw} * th * px;
    }
    case ImageFormat::Png:
      break;
  }
  return w * h * px;
}

std::string dimensions_text(const ImageHeader& h) {
  return std::to_string(h.width) + "x" + std::to_string(h.height);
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
    // Thumbnails are made one per core at once, so each making gets one
    // thread of libvips' (decoding is serial anyway): the cores are used
    // across pictures, and a batch does not multiply the threads.
    vips_concurrency_set(1);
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

// A progressive JPEG shrunk by 8 is made from its DC picture: what the
// decoder would give, without the whole picture's coefficients.
bool from_dc_picture(const std::optional<JpegLayout>& layout, std::uint32_t width, std::uint32_t height) {
  return layout && layout->dc_decodable && jpeg_load_shrink(width, height) == 8;
}

std::uint64_t thumbnail_decode_bytes(int fd) {
  init_image_codec();
  auto format = sniff_image_format(fd);
  if (!format) return 0;
  ImagePtr img = open_header(fd, *format);
  if (!img) return 0;
  auto w = static_cast<std::uint32_t>(vips_image_get_width(img.get()));
  auto h = static_cast<std::uint32_t>(vips_image_get_height(img.get()));
  if (w == 0 || h == 0 || !within_pixel_limit(w, h) || std::max(w, h) <= kThumbnailMaxSide) return 0;
  std::uint64_t pixels = decoded_pixel_bytes(*format, img.get());
  if (pixels > kMaxDecodeBytes) return 0;
  std::uint64_t coefficients = 0;
  if (*format == ImageFormat::Jpeg) {
    auto layout = read_jpeg_layout(fd);
    if (from_dc_picture(layout, w, h)) return layout->dc_picture_bytes + kThumbnailPipelineBytes;
    if (layout) coefficients = layout->coefficient_bytes;
  }
  return pixels + coefficients + kThumbnailPipelineBytes;
}

std::optional<ImageHeader> read_image_header(int fd) {
  init_image_codec();
  auto format = sniff_image_format(fd);
  if (!format) return std::nullopt;
  // Only the header is read here, so no pixel limit applies: a very large
  // picture is still a picture (the limit is where its pixels are decoded).
  ImagePtr img = open_header(fd, *format);
  if (!img) return std::nullopt;
  ImageHeader h;
  h.width = static_cast<std::uint32_t>(vips_image_get_width(img.get()));
  h.height = static_cast<std::uint32_t>(vips_image_get_height(img.get()));
  if (h.width == 0 || h.height == 0) return std::nullopt;
  h.orientation = vips_image_get_orientation(img.get());
  if (h.orientation < 1 || h.orientation > 8) h.orientation = 1;
  return h;
}

Result<std::optional<std::string>> make_thumbnail_jpeg(int fd) {
  init_image_codec();
  auto unreadable = [] { return unexpected(AppError::invalid_input("not a readable JPEG, PNG or WebP image")); };
  auto format = sniff_image_format(fd);
  if (!format) return unreadable();
  ImageHeader header;
  {
    ImagePtr img = open_header(fd, *format);
    if (!img) return unreadable();
    header.width = static_cast<std::uint32_t>(vips_image_get_width(img.get()));
    header.height = static_cast<std::uint32_t>(vips_image_get_height(img.get()));
    header.orientation = vips_image_get_orientation(img.get());
    if (header.orientation < 1 || header.orientation > 8) header.orientation = 1;
    if (header.width == 0 || header.height == 0) return unreadable();
    // Decided from the header alone: past the limit nothing is decoded, not
    // even shrunk while decoding (a few bytes can declare billions of pixels).
    if (!within_pixel_limit(header.width, header.height))
      return unexpected(AppError::invalid_input("picture of " + dimensions_text(header) +
                                                " pixels is past the limit of " +
                                                std::to_string(kMaxImagePixels / 1'000'000) +
                                                " megapixels and is not decoded"));
    if (std::max(header.width, header.height) <= kThumbnailMaxSide) return std::optional<std::string>();
    if (decoded_pixel_bytes(*format, img.get()) > kMaxDecodeBytes)
      return unexpected(AppError::invalid_input("picture of " + dimensions_text(header) +
                                                " pixels is too large to decode (limit " +
                                                std::to_string(kMaxDecodeBytes >> 20) + " MiB)"));
  }
  const std::uint32_t w = header.displayed_width(), h = header.displayed_height();
  // Plain variables, not a structured binding: a lambda below captures them.
  const auto thumb_size = thumbnail_size(w, h);
  const std::uint32_t tw = thumb_size.first, th = thumb_size.second;

  // libvips' own thumbnail path: the JPEG and WebP decoders shrink while they
  // decode, pixels stream through in one pass, the picture is turned upright,
  // and the fit is resampled with Lanczos-3. A truncated file is an error,
  // not grey rows. A JPEG is loaded here with the shrink above, then handed
  // to the same resampling.
  ImagePtr thumb;
  if (::lseek(fd, 0, SEEK_SET) != 0) return unreadable();
  {
    SourcePtr source(vips_source_new_from_descriptor(fd));
    if (!source) {
      drop_vips_error();
      return unreadable();
    }
    VipsImage* out = nullptr;
    int rc = -1;
    std::optional<JpegLayout> layout;
    if (*format == ImageFormat::Jpeg) layout = read_jpeg_layout(fd);
    if (from_dc_picture(layout, header.width, header.height)) {
      auto dc = decode_jpeg_dc_picture(fd);
      if (!dc) return unreadable();
      ImagePtr mem(vips_image_new_from_memory_copy(dc->pixels.data(), dc->pixels.size(),
                                                   static_cast<int>(dc->width), static_cast<int>(dc->height),
                                                   dc->bands, VIPS_FORMAT_UCHAR));
      ImagePtr typed = step(mem, [&](VipsImage* in, VipsImage** o) {
        return vips_copy(in, o, "interpretation",
                         dc->bands == 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W, nullptr);
      });
      if (!typed) return unreadable();
      vips_image_set_int(typed.get(), VIPS_META_ORIENTATION, header.orientation);
      rc = vips_thumbnail_image(typed.get(), &out, static_cast<int>(kThumbnailMaxSide), "height",
                                static_cast<int>(kThumbnailMaxSide), "size", VIPS_SIZE_DOWN, nullptr);
    } else if (*format == ImageFormat::Jpeg) {
      VipsImage* loaded = nullptr;
      rc = vips_jpegload_source(source.get(), &loaded, "access", VIPS_ACCESS_SEQUENTIAL, "shrink",
                                static_cast<int>(jpeg_load_shrink(header.width, header.height)), "fail_on",
                                VIPS_FAIL_ON_TRUNCATED, nullptr);
      if (rc == 0 && loaded)
        rc = vips_thumbnail_image(loaded, &out, static_cast<int>(kThumbnailMaxSide), "height",
                                  static_cast<int>(kThumbnailMaxSide), "size", VIPS_SIZE_DOWN, nullptr);
      if (loaded) g_object_unref(loaded);
    } else {
      rc = vips_thumbnail_source(source.get(), &out, static_cast<int>(kThumbnailMaxSide), "height",
                                 static_cast<int>(kThumbnailMaxSide), "size", VIPS_SIZE_DOWN,
                                 // Its own fail_on does not reach a loader that reads from a source.
                                 "option_string", "fail_on=truncated", nullptr);
    }
    if (rc != 0 || !out) {
      if (out) g_object_unref(out);
      drop_vips_error();
      return unreadable();
    }
    thumb.reset(out);
  }
  // 8-bit sRGB (grey, 16-bit and CMYK pictures included), alpha kept.
  if (vips_image_get_interpretation(thumb.get()) != VIPS_INTERPRETATION_sRGB ||
      vips_image_get_format(thumb.get()) != VIPS_FORMAT_UCHAR) {
    thumb = step(thumb, [](VipsImage* in, VipsImage** out) {
      return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
    });
    thumb = step(thumb, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  }
  // Transparent parts onto opaque white.
  if (thumb && vips_image_hasalpha(thumb.get())) {
    thumb = step(thumb, [](VipsImage* in, VipsImage** out) {
      double white[3] = {255.0, 255.0, 255.0};
      VipsArrayDouble* background = vips_array_double_new(white, 3);
      int rc = vips_flatten(in, out, "background", background, nullptr);
      vips_area_unref(VIPS_AREA(background));
      return rc;
    });
    thumb = step(thumb, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  }
  if (thumb && vips_image_get_bands(thumb.get()) > 3)
    thumb = step(thumb,
                 [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 3, nullptr); });
  if (!thumb) return unreadable();
  // libvips may round a side the other way: pin the exact size.
  if (static_cast<std::uint32_t>(vips_image_get_width(thumb.get())) != tw ||
      static_cast<std::uint32_t>(vips_image_get_height(thumb.get())) != th) {
    thumb = step(thumb, [&](VipsImage* in, VipsImage** out) {
      return vips_gravity(in, out, VIPS_COMPASS_DIRECTION_NORTH_WEST, static_cast<int>(tw),
                          static_cast<int>(th), "extend", VIPS_EXTEND_COPY, nullptr);
    });
    if (!thumb) return unreadable();
  }
  void* jpeg = nullptr;
  std::size_t jpeg_len = 0;
  if (vips_jpegsave_buffer(thumb.get(), &jpeg, &jpeg_len, "Q", kThumbnailQuality, "strip", TRUE, nullptr) !=
          0 ||
      !jpeg) {
    drop_vips_error();
    return unreadable();
  }
  std::string out(static_cast<const char*>(jpeg), jpeg_len);
  g_free(jpeg);
  return std::optional<std::string>(std::move(out));
}

}  // namespace corvana::storage
