#pragma once
// What an image file is, told from its bytes rather than its name: the
// format from the first bytes, whether the file runs to its format's end,
// and what a JPEG's decoder holds. Byte reading and a walk of a JPEG's codes,
// no pixel decoder but the DC picture of a progressive JPEG: the import and
// the image codec share it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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
// without its closing chunk, with a chunk cut short or whose image data
// inflates to fewer bytes than its rows need; a JPEG whose scans' coded data
// runs out before their last block (whatever marker follows), or whose
// progressive scans stop before every coefficient is whole; a WebP shorter
// than its RIFF header says. No pixel is made: a JPEG's codes are walked,
// a PNG's data inflated into a scratch buffer (not for a picture past the
// pixel limit, which is never decoded). Bytes after the end are allowed, as
// decoders ignore them. Reads with pread.
bool image_file_is_whole(int fd, ImageFormat format);

// What a JPEG's decoder holds besides its output, from the frame header and
// the first scan's.
struct JpegLayout {
  std::uint32_t width = 0, height = 0;
  bool progressive = false;
  // Progressive, or each component in a scan of its own: every coefficient
  // of the picture is kept until the last scan has come in, however much the
  // picture is shrunk while decoding.
  bool multi_scan = false;
  std::uint64_t coefficient_bytes = 0;  // what those coefficients take; 0 for one scan
  // A progressive grey or three-component file with Huffman codes: its
  // eighth-size picture comes from the DC scans alone (decode_jpeg_dc_picture),
  // holding one value per block and the picture.
  bool dc_decodable = false;
  std::uint64_t dc_picture_bytes = 0;
};
// Nothing for a file that is no JPEG or has no scan. Reads with pread.
std::optional<JpegLayout> read_jpeg_layout(int fd);

// The picture of a progressive JPEG at an eighth of its size each way (sides
// rounded up), made from its DC coefficients alone as a 1x1 inverse DCT does,
// chroma repeated over the blocks it covers and turned to RGB: what a
// decoder shrinking by 8 gives, without the other 63 coefficients of every
// block that it keeps until the last scan. 8-bit, 1 (grey) or 3 (RGB) bands,
// rows top to bottom, EXIF orientation not applied. Nothing for a file that
// is not such a JPEG or whose DC scans are cut. Reads with pread.
struct JpegDcPicture {
  std::uint32_t width = 0, height = 0;
  int bands = 0;
  std::vector<unsigned char> pixels;
};
std::optional<JpegDcPicture> decode_jpeg_dc_picture(int fd);

}  // namespace corvana
