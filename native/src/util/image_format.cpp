#include "util/image_format.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvana {

namespace {

// Reads a file at any offset through one window of bytes, so walking a
// container of many small chunks costs a read per window, not per chunk.
class WindowReader {
 public:
  explicit WindowReader(int fd) : fd_(fd), window_(1 << 16) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  std::uint64_t size() const { return size_; }

  // The byte at `offset`, or -1 past the end or on a read error.
  int at(std::uint64_t offset) {
    if (offset < start_ || offset >= start_ + filled_) {
      if (offset >= size_ || !fill(offset)) return -1;
    }
    return window_[static_cast<std::size_t>(offset - start_)];
  }

  // The offset of the next 0xFF at or after `offset`; size() when none.
  std::uint64_t find_ff(std::uint64_t offset) {
    while (offset < size_) {
      if (at(offset) < 0) return size_;
      const unsigned char* begin = window_.data() + (offset - start_);
      std::size_t left = filled_ - static_cast<std::size_t>(offset - start_);
      if (const void* hit = std::memchr(begin, 0xFF, left))
        return offset + static_cast<std::uint64_t>(static_cast<const unsigned char*>(hit) - begin);
      offset += left;
    }
    return size_;
  }

  // Big-endian 16 or 32-bit value at `offset`; nothing when it runs past the end.
  std::optional<std::uint32_t> be(std::uint64_t offset, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      int b = at(offset + static_cast<std::uint64_t>(i));
      if (b < 0) return std::nullopt;
      v = (v << 8) | static_cast<std::uint32_t>(b);
    }
    return v;
  }

 private:
  bool fill(std::uint64_t offset) {
    for (;;) {
      ssize_t n = ::pread(fd_, window_.data(), window_.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      start_ = offset;
      filled_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_;
  std::vector<unsigned char> window_;
  std::uint64_t size_ = 0;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

// Chunks from the signature on, each length + type + data + CRC, up to IEND.
bool png_is_whole(WindowReader& r) {
  std::uint64_t offset = 8;
  for (;;) {
    auto length = r.be(offset, 4);
    auto type = r.be(offset + 4, 4);
    if (!length || !type) return false;
    if (*length > 0x7FFFFFFFu) return false;  // not a PNG chunk length
    std::uint64_t next = offset + 12 + *length;
    if (next > r.size()) return false;
    if (*type == 0x49454E44u) return true;  // "IEND"
    offset = next;
  }
}

// Marker segments from SOI on; after each start of scan the entropy-coded
// data runs to the next marker that is neither a stuffed 0xFF00 nor a restart.
bool jpeg_is_whole(WindowReader& r) {
  std::uint64_t offset = 2;
  for (;;) {
    // Decoders skip stray bytes and fill bytes before a marker; so does this.
    offset = r.find_ff(offset);
    int marker = 0xFF;
    while (marker == 0xFF) {
      marker = r.at(++offset);
      if (marker < 0) return false;
    }
    ++offset;  // past the marker code
    if (marker == 0xD9) return true;  // end of image
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    auto length = r.be(offset, 2);
    if (!length || *length < 2) return false;
    offset += *length;
    if (offset > r.size()) return false;
    if (marker != 0xDA) continue;
    // Entropy-coded data of the scan.
    for (;;) {
      offset = r.find_ff(offset);
      int next = r.at(offset + 1);
      if (next < 0) return false;
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        offset += 2;
        continue;
      }
      break;  // a marker: the outer loop reads it
    }
  }
}

// "RIFF", the size of what follows, "WEBP": the file holds at least that much.
bool webp_is_whole(WindowReader& r) {
  std::uint32_t size = 0;
  for (int i = 3; i >= 0; --i) {
    int b = r.at(4 + static_cast<std::uint64_t>(i));
    if (b < 0) return false;
    size = (size << 8) | static_cast<std::uint32_t>(b);
  }
  return r.size() >= 8 + std::uint64_t{size};
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(int fd) {
  unsigned char b[12] = {};
  ssize_t n;
  do n = ::pread(fd, b, sizeof b, 0);
  while (n < 0 && errno == EINTR);
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 8 && std::memcmp(b, png, 8) == 0) return ImageFormat::Png;
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return ImageFormat::Webp;
  return std::nullopt;
}

std::string_view image_format_extension(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
      return "jpg";
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Webp:
      return "webp";
  }
  return "";
}

bool extension_names_format(std::string_view extension, ImageFormat format) {
  if (format == ImageFormat::Jpeg && extension == "jpeg") return true;
  return extension == image_format_extension(format);
}

bool image_file_is_whole(int fd, ImageFormat format) {
  WindowReader r(fd);
  switch (format) {
    case ImageFormat::Jpeg:
      return jpeg_is_whole(r);
    case ImageFormat::Png:
      return png_is_whole(r);
    case ImageFormat::Webp:
      return webp_is_whole(r);
  }
  return false;
}

}  // namespace corvana
