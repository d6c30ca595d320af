#pragma once
// What an image file is, told from its bytes rather than its name: the
// format from the first bytes, and whether the file runs to its format's end.
// Plain byte reading, no decoder: the import and the image codec share it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvana {

enum class ImageFormat { Jpeg, Png, Webp };

// Most pixels (width x height) of a picture that is ever decoded, here or in
// the page. Above the largest camera sensors (about 100 megapixels), while
// one decoded copy in the page stays under half a gigabyte. The front end
// keeps the same figure (MAX_DECODE_PIXELS).
inline constexpr std::uint64_t kMaxImagePixels = 120'000'000;

inline bool within_pixel_limit(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height <= kMaxImagePixels;
}

// The format of the file open at `fd` from its first bytes; nothing for any
// other file. Reads with pread: the descriptor's offset is left alone.
std::optional<ImageFormat> sniff_image_format(int fd);

// The extension a stored file of that format gets: "jpg", "png" or "webp".
std::string_view image_format_extension(ImageFormat format);

// True when `extension` (lower case, without the dot) is one a file of that
// format is known by: "jpg" and "jpeg" for JPEG.
bool extension_names_format(std::string_view extension, ImageFormat format);

// False when the file open at `fd` stops before its format's end: a PNG
// without its closing chunk or with a chunk cut short, a JPEG whose data runs
// out before its end marker, a WebP shorter than its RIFF header says. Only
// the container is walked, no pixel is decoded; bytes after the end are
// allowed, as decoders ignore them. Reads with pread.
bool image_file_is_whole(int fd, ImageFormat format);

}  // namespace corvana
