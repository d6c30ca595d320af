#pragma once
// The one place that talks to libvips: reading the header of a JPEG, PNG or
// WebP file (size and EXIF orientation) and turning a picture into an upright
// 512-pixel JPEG thumbnail. Everything works on an already opened descriptor,
// so callers decide how a file is opened (ours: without following links).
// No exception and no libvips error leaves this module: a file that cannot be
// read gives an empty answer.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "util/app_error.hpp"

namespace corvana::storage {

// Sets up libvips once per process (threads per operation, operation cache
// off: every picture is read once). Safe to call from any thread, any number
// of times; the image functions below call it themselves.
void init_image_codec();

inline constexpr std::uint32_t kThumbnailMaxSide = 512;
inline constexpr int kThumbnailQuality = 90;
// Most bytes of pixels decoded for one thumbnail (JPEG and WebP count as
// scaled while decoding, as they are).
inline constexpr std::uint64_t kMaxDecodeBytes = 512ull * 1024 * 1024;
// What a making takes besides the decoded pixels: the resampler's and the
// encoder's buffers, libvips' own.
inline constexpr std::uint64_t kThumbnailPipelineBytes = 16ull * 1024 * 1024;

struct ImageHeader {
  std::uint32_t width = 0;   // as encoded
  std::uint32_t height = 0;  // as encoded
  int orientation = 1;       // EXIF value 1..8; 1 when missing or unreadable

  // The size as the picture is seen upright: a quarter turn swaps the sides.
  std::uint32_t displayed_width() const { return orientation >= 5 ? height : width; }
  std::uint32_t displayed_height() const { return orientation >= 5 ? width : height; }
};

// Reads the header of the JPEG, PNG or WebP file open at `fd` (the format is
// recognised from its first bytes, not its name). Nothing for any other file
// or a damaged header. No pixel is decoded, so no size limit applies. `fd`
// stays open.
std::optional<ImageHeader> read_image_header(int fd);

// The upright thumbnail of the picture open at `fd`: fitted inside 512 by 512
// with Lanczos-3, transparent parts on white, JPEG quality 90 without
// metadata. Nothing when the picture already fits in 512 by 512; an
// InvalidInput error when it cannot be decoded (damaged, truncated), when its
// header declares more than kMaxImagePixels (then nothing is decoded at all)
// or when its decoding would take more than kMaxDecodeBytes of pixels. `fd`
// stays open.
Result<std::optional<std::string>> make_thumbnail_jpeg(int fd);

// The bytes a thumbnail making of the picture open at `fd` takes while it
// decodes, from its header: the pixels as decoded (a JPEG shrunk while
// decoding, a WebP decoded at the thumbnail's size, a PNG whole, having no
// shrink on load), the coefficients a JPEG of several scans keeps whole
// whatever the shrink, and the rest of the pipeline. 0 when nothing would be
// decoded (unreadable, fits in 512 by 512, past a limit). `fd` stays open.
std::uint64_t thumbnail_decode_bytes(int fd);

// The thumbnail size for an upright picture of `width` by `height` whose
// larger side is above 512: the larger side 512, the other rounded (halves
// away from zero) and at least 1.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height);

}  // namespace corvana::storage
