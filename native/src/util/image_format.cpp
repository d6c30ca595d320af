#include "util/image_format.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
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
  int fd() const { return fd_; }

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

  // Up to `n` bytes at `offset` straight into `buf`; 0 at the end or on an error.
  std::size_t read(std::uint64_t offset, unsigned char* buf, std::size_t n) {
    for (;;) {
      ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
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

// The bytes a PNG's image data inflates to when every row is there: each row
// of each Adam7 pass (or of the one picture) is a filter byte and its packed
// samples. Nothing for a header this walker does not know.
std::optional<std::uint64_t> png_declared_data_bytes(std::uint32_t width, std::uint32_t height, int bit_depth,
                                                     int colour_type, int interlace) {
  int channels = 0;
  switch (colour_type) {
    case 0: channels = 1; break;  // grey
    case 2: channels = 3; break;  // RGB
    case 3: channels = 1; break;  // palette
    case 4: channels = 2; break;  // grey and alpha
    case 6: channels = 4; break;  // RGBA
    default: return std::nullopt;
  }
  if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4 && bit_depth != 8 && bit_depth != 16) return std::nullopt;
  const std::uint64_t bits = static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bit_depth);
  auto rows = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
    if (w == 0 || h == 0) return 0;
    return h * (1 + (w * bits + 7) / 8);
  };
  if (interlace == 0) return rows(width, height);
  if (interlace != 1) return std::nullopt;
  // Adam7: each pass takes every n-th column from a start, every m-th row from a start.
  static const int pass[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                 {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto& p : pass) {
    std::uint64_t w = width > static_cast<std::uint32_t>(p[0]) ? (width - p[0] + p[1] - 1) / p[1] : 0;
    std::uint64_t h = height > static_cast<std::uint32_t>(p[2]) ? (height - p[2] + p[3] - 1) / p[3] : 0;
    total += rows(w, h);
  }
  return total;
}

// Inflates the IDAT data (one zlib stream over all of them) into a scratch
// buffer, counting what comes out: true once `declared` bytes came out.
bool png_data_inflates_to(WindowReader& r, const std::vector<std::pair<std::uint64_t, std::uint32_t>>& idat,
                          std::uint64_t declared) {
  if (declared == 0) return true;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return true;  // cannot tell: the decoder will
  std::vector<unsigned char> in(1 << 16), out(1 << 16);
  std::uint64_t produced = 0;
  bool ended = false;
  for (const auto& [start, length] : idat) {
    std::uint64_t done = 0;
    while (done < length && !ended && produced < declared) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), length - done));
      std::size_t got = r.read(start + done, in.data(), want);
      if (got == 0) break;
      done += got;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(got);
      while (z.avail_in > 0 && produced < declared) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int rc = inflate(&z, Z_NO_FLUSH);
        produced += out.size() - z.avail_out;
        if (rc == Z_STREAM_END) {
          ended = true;
          break;
        }
        if (rc != Z_OK) {
          // Damaged data: the rows before the damage are what there is.
          ended = true;
          break;
        }
      }
    }
    if (ended || produced >= declared) break;
  }
  // The last bytes may sit in zlib's window without more input: drain them.
  while (!ended && produced < declared) {
    z.next_in = nullptr;
    z.avail_in = 0;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_SYNC_FLUSH);
    std::size_t n = out.size() - z.avail_out;
    produced += n;
    if (rc != Z_OK || n == 0) break;
  }
  inflateEnd(&z);
  return produced >= declared;
}

// Chunks from the signature on, each length + type + data + CRC, up to IEND;
// then the IDAT data must inflate to every row the header declares (a file
// whose data stops early, or holds none, shows grey or nothing). A picture
// past the pixel limit is never decoded, so its data is not inflated either:
// that would be the very cost the limit keeps off.
bool png_is_whole(WindowReader& r) {
  std::uint64_t offset = 8;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> idat;  // offset of data, length
  std::optional<std::uint64_t> declared;
  bool past_limit = false;
  for (;;) {
    auto length = r.be(offset, 4);
    auto type = r.be(offset + 4, 4);
    if (!length || !type) return false;
    if (*length > 0x7FFFFFFFu) return false;  // not a PNG chunk length
    std::uint64_t next = offset + 12 + *length;
    if (next > r.size()) return false;
    if (*type == 0x49484452u && *length >= 13) {  // "IHDR"
      auto w = r.be(offset + 8, 4), h = r.be(offset + 12, 4);
      int depth = r.at(offset + 16), colour = r.at(offset + 17), interlace = r.at(offset + 20);
      if (!w || !h || depth < 0 || colour < 0 || interlace < 0) return false;
      past_limit = !within_pixel_limit(*w, *h);
      declared = png_declared_data_bytes(*w, *h, depth, colour, interlace);
    } else if (*type == 0x49444154u) {  // "IDAT"
      idat.emplace_back(offset + 8, *length);
    } else if (*type == 0x49454E44u) {  // "IEND"
      if (past_limit || !declared) return true;
      return png_data_inflates_to(r, idat, *declared);
    }
    offset = next;
  }
}

// --- JPEG ---
//
// The walk goes marker by marker from SOI. Every scan's entropy-coded data is
// decoded as far as telling where each block ends (no coefficient is kept,
// no pixel made), so a scan that stops before its last block is found even
// when an end marker follows the cut, as when two bytes FF D9 are added to a
// file cut short. A progressive file must also bring every coefficient of
// every component to its last bit. Damage that is no cut (a bad code, a
// restart interval ending early) is left to the decoder, which gets past it.

struct JpegComponent {
  int id = 0;
  int h = 1, v = 1;  // sampling factors
  int quant_table = 0;
  std::uint64_t blocks_wide = 0, blocks_high = 0;  // its own blocks, without MCU padding
  // Per block, which of the 64 coefficients (zigzag order) are non-zero so
  // far: the refinement scans of a progressive file depend on it.
  std::vector<std::uint64_t> nonzero;
  // Per coefficient, the lowest bit sent so far (64 while none).
  std::array<int, 64> low_bit;
  JpegComponent() { low_bit.fill(64); }
};

struct JpegFrame {
  bool progressive = false;
  bool huffman = true;  // false: arithmetic coding, lossless or hierarchical, not walked
  std::uint32_t width = 0, height = 0;
  int hmax = 1, vmax = 1;
  std::vector<JpegComponent> comps;
};

struct HuffmanTable {
  bool defined = false;
  // Canonical decoding: codes of length l run from mincode[l] to maxcode[l];
  // their values start at valptr[l] in `values`.
  std::array<std::int32_t, 18> maxcode{};
  std::array<std::int32_t, 17> mincode{};
  std::array<std::int32_t, 17> valptr{};
  std::array<unsigned char, 256> values{};
  // Codes of up to 9 bits in one look: length (0: longer) and value.
  std::array<std::uint8_t, 512> fast_len{};
  std::array<std::uint8_t, 512> fast_val{};
  // For AC codes: a code and its magnitude bits within 10 bits in one look.
  // Bits taken (0: not in one look), coefficients passed, and the end of block.
  struct FastAc {
    std::uint8_t bits = 0;
    std::uint8_t advance = 0;
    bool end = false;
  };
  std::array<FastAc, 1024> fast_ac{};
};

bool build_huffman(HuffmanTable& t, const std::array<int, 17>& counts, const unsigned char* vals, int nvals) {
  t = HuffmanTable{};
  std::memcpy(t.values.data(), vals, static_cast<std::size_t>(nvals));
  std::int32_t code = 0;
  int k = 0;
  for (int l = 1; l <= 16; ++l) {
    t.valptr[l] = k;
    t.mincode[l] = code;
    code += counts[l];
    k += counts[l];
    t.maxcode[l] = counts[l] ? code - 1 : -1;
    if (code > (1 << l)) return false;  // more codes than the length holds
    code <<= 1;
  }
  t.maxcode[17] = 0x7FFFFFFF;
  for (int l = 1; l <= 9; ++l)
    for (int c = t.mincode[l]; c <= t.maxcode[l]; ++c) {
      int shift = 9 - l;
      for (int fill = 0; fill < (1 << shift); ++fill) {
        int slot = (c << shift) | fill;
        t.fast_len[static_cast<std::size_t>(slot)] = static_cast<std::uint8_t>(l);
        t.fast_val[static_cast<std::size_t>(slot)] = t.values[static_cast<std::size_t>(t.valptr[l] + c - t.mincode[l])];
      }
    }
  for (int l = 1; l <= 10; ++l)
    for (int c = t.mincode[l]; c <= t.maxcode[l]; ++c) {
      int rs = t.values[static_cast<std::size_t>(t.valptr[l] + c - t.mincode[l])];
      int r = rs >> 4, size = rs & 15;
      HuffmanTable::FastAc e;
      if (size == 0 && r != 15) {
        e = {static_cast<std::uint8_t>(l), 0, true};
      } else if (size == 0) {
        e = {static_cast<std::uint8_t>(l), 16, false};
      } else if (l + size <= 10) {
        e = {static_cast<std::uint8_t>(l + size), static_cast<std::uint8_t>(r + 1), false};
      } else {
        continue;
      }
      int shift = 10 - l;
      for (int fill = 0; fill < (1 << shift); ++fill) t.fast_ac[static_cast<std::size_t>((c << shift) | fill)] = e;
    }
  t.defined = true;
  return true;
}

// Reads the entropy-coded bits of a scan, undoing the stuffed zero after
// each 0xFF, and stops at the first marker: past it there are no bits. The
// file is read in large blocks of its own (a scan is read byte by byte).
class ScanBits {
 public:
  ScanBits(int fd, std::uint64_t offset) : fd_(fd), base_(offset), buf_(1 << 20) {}

  // The marker that stopped the bits, once one did.
  std::optional<int> marker() const { return marker_; }

  // Makes at least `n` (<= 32) bits ready; false when the data ends first.
  bool need(int n) {
    if (count_ >= n) return true;
    fill();
    return count_ >= n;
  }

  // Tops the bits up when fewer than 32 are ready (as many as the data has).
  void top_up() {
    if (count_ < 32) fill();
  }

  // The next `n` bits without taking them, the missing ones as zeros.
  std::uint32_t peek(int n) {
    if (count_ < n) fill();
    if (count_ >= n) return static_cast<std::uint32_t>((acc_ >> (count_ - n)) & ((1ull << n) - 1));
    return static_cast<std::uint32_t>((acc_ << (n - count_)) & ((1ull << n) - 1));
  }
  int available() const { return count_; }
  void skip(int n) { count_ -= n; }

  bool bits(int n, std::uint32_t& out) {
    if (n == 0) {
      out = 0;
      return true;
    }
    if (!need(n)) return false;
    out = static_cast<std::uint32_t>((acc_ >> (count_ - n)) & ((1ull << n) - 1));
    count_ -= n;
    return true;
  }

  // At a restart: the rest of the byte is padding, then comes RSTn. Bytes
  // before the marker are skipped, as decoders do. Answers the marker found
  // (nothing at the end of the file), and goes past it when it is RSTn.
  std::optional<int> restart() {
    count_ = 0;
    acc_ = 0;
    while (!marker_) {
      int b = next_byte();
      if (b < 0) return std::nullopt;
      if (b == 0xFF) take_ff();
    }
    int m = *marker_;
    if (m >= 0xD0 && m <= 0xD7) marker_.reset();  // its code byte is taken already
    return m;
  }

 private:
  int next_byte() {
    if (pos_ == len_) {
      base_ += len_;
      pos_ = len_ = 0;
      for (;;) {
        ssize_t n = ::pread(fd_, buf_.data(), buf_.size(), static_cast<off_t>(base_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        len_ = static_cast<std::size_t>(n);
        break;
      }
    }
    return buf_[pos_++];
  }

  // After a 0xFF: a stuffed zero gives a data byte 0xFF (true); fill bytes
  // are skipped; anything else is a marker, taken with its code.
  bool take_ff() {
    int next = next_byte();
    while (next == 0xFF) next = next_byte();
    if (next < 0) {
      ended_ = true;
      return false;
    }
    if (next == 0x00) return true;
    marker_ = next;
    return false;
  }

  void fill() {
    // Four bytes at a time while none of them is 0xFF (the usual case).
    while (count_ <= 32 && pos_ + 4 <= len_ && !marker_) {
      std::uint32_t w;
      std::memcpy(&w, buf_.data() + pos_, 4);
      const std::uint32_t inverted = ~w;
      if ((inverted - 0x01010101u) & ~inverted & 0x80808080u) break;
      acc_ = (acc_ << 32) | __builtin_bswap32(w);
      count_ += 32;
      pos_ += 4;
    }
    while (count_ <= 56 && !marker_ && !ended_) {
      int b;
      if (pos_ < len_) {
        b = buf_[pos_++];
      } else {
        b = next_byte();
        if (b < 0) {
          ended_ = true;
          return;
        }
      }
      if (b == 0xFF && !take_ff()) return;
      acc_ = (acc_ << 8) | static_cast<std::uint64_t>(b);
      count_ += 8;
    }
  }

  int fd_;
  std::uint64_t base_;  // file offset of buf_[0]
  std::vector<unsigned char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t acc_ = 0;
  int count_ = 0;
  bool ended_ = false;
  std::optional<int> marker_;
};

enum class Decoded { Ok, OutOfData, Damaged };

// Decodes one symbol, taking its code only (`extra`: the bits it announces
// are left to read) or also the extra bits its low four bits announce (a
// coefficient's magnitude, a DC difference, a refinement's sign).
inline Decoded decode_symbol(ScanBits& b, const HuffmanTable& t, int& value, bool take_extra = true) {
  if (!t.defined) return Decoded::Damaged;
  b.top_up();
  std::uint32_t look = b.peek(9);
  int len = t.fast_len[look];
  if (len) {
    value = t.fast_val[look];
  } else {
    std::uint32_t code16 = b.peek(16);
    for (int l = 10; l <= 16 && !len; ++l) {
      auto code = static_cast<std::int32_t>(code16 >> (16 - l));
      if (t.maxcode[l] >= 0 && code <= t.maxcode[l] && code >= t.mincode[l]) {
        len = l;
        value = t.values[static_cast<std::size_t>(t.valptr[l] + code - t.mincode[l])];
      }
    }
    // No code matches: damaged data, unless the bits ran out first.
    if (!len) return b.available() < 16 ? Decoded::OutOfData : Decoded::Damaged;
  }
  int total = len + (take_extra ? (value & 15) : 0);
  if (total > b.available()) return Decoded::OutOfData;
  b.skip(total);
  return Decoded::Ok;
}

#define JPEG_BITS(n, out)                                  \
  do {                                                     \
    if (!b.bits((n), (out))) return Decoded::OutOfData;    \
  } while (0)
#define JPEG_SYMBOL(table, out)                            \
  do {                                                     \
    Decoded d_ = decode_symbol(b, (table), (out));         \
    if (d_ != Decoded::Ok) return d_;                      \
  } while (0)

struct ScanComponent {
  JpegComponent* comp;
  const HuffmanTable* dc;
  const HuffmanTable* ac;
};

struct Scan {
  std::vector<ScanComponent> comps;
  int ss = 0, se = 63, ah = 0, al = 0;
};

// One block of a sequential scan: the DC difference, then the AC run/size codes.
Decoded sequential_block(ScanBits& b, const ScanComponent& c) {
  int s = 0;
  JPEG_SYMBOL(*c.dc, s);
  const HuffmanTable& ac = *c.ac;
  for (int k = 1; k < 64;) {
    if (ac.defined) {
      b.top_up();
      const auto& e = ac.fast_ac[b.peek(10)];
      if (e.bits && e.bits <= b.available()) {
        b.skip(e.bits);
        if (e.end) break;
        k += e.advance;
        continue;
      }
    }
    int rs = 0;
    JPEG_SYMBOL(*c.ac, rs);
    int r = rs >> 4;
    s = rs & 15;
    if (s) {
      k += r + 1;
    } else if (r == 15) {
      k += 16;
    } else {
      break;
    }
  }
  return Decoded::Ok;
}

std::uint64_t& block_mask(const ScanComponent& c, std::uint64_t index) { return c.comp->nonzero[index]; }

Decoded progressive_block(ScanBits& b, const Scan& scan, const ScanComponent& c, std::uint64_t index,
                          std::uint32_t& eobrun) {
  std::uint32_t extra;
  if (scan.ss == 0) {
    if (scan.ah == 0) {
      int s = 0;
      JPEG_SYMBOL(*c.dc, s);
    } else {
      JPEG_BITS(1, extra);
    }
    return Decoded::Ok;
  }
  std::uint64_t& mask = block_mask(c, index);
  if (scan.ah == 0) {
    if (eobrun > 0) {
      --eobrun;
      return Decoded::Ok;
    }
    for (int k = scan.ss; k <= scan.se; ++k) {
      int rs = 0;
      JPEG_SYMBOL(*c.ac, rs);
      int r = rs >> 4, s = rs & 15;
      if (s) {
        k += r;
        if (k <= 63) mask |= 1ull << k;
      } else if (r == 15) {
        k += 15;
      } else {
        eobrun = 1u << r;
        if (r) {
          JPEG_BITS(r, extra);
          eobrun += extra;
        }
        --eobrun;
        break;
      }
    }
    return Decoded::Ok;
  }
  // A refinement: one correction bit for every coefficient already non-zero
  // that the run passes, and new coefficients of size 1.
  int k = scan.ss;
  if (eobrun == 0) {
    for (; k <= scan.se; ++k) {
      int rs = 0;
      JPEG_SYMBOL(*c.ac, rs);
      int r = rs >> 4, s = rs & 15;
      if (s) {
        // Its sign came with the symbol.
      } else if (r != 15) {
        eobrun = 1u << r;
        if (r) {
          JPEG_BITS(r, extra);
          eobrun += extra;
        }
        break;
      }
      while (k <= scan.se) {
        if (mask & (1ull << k)) {
          JPEG_BITS(1, extra);
        } else if (--r < 0) {
          break;
        }
        ++k;
      }
      if (s && k <= scan.se) mask |= 1ull << k;
    }
  }
  if (eobrun > 0) {
    for (; k <= scan.se; ++k)
      if (mask & (1ull << k)) JPEG_BITS(1, extra);
    --eobrun;
  }
  return Decoded::Ok;
}

#undef JPEG_BITS
#undef JPEG_SYMBOL

// Decodes one scan from `offset`: false when its data ends before its last block.
bool jpeg_scan_is_whole(WindowReader& r, std::uint64_t offset, JpegFrame& frame, Scan& scan,
                        std::uint32_t restart_interval) {
  ScanBits b(r.fd(), offset);
  const bool interleaved = scan.comps.size() > 1;
  std::uint64_t units = 0, units_wide = 0;
  if (interleaved) {
    units_wide = (frame.width + 8u * frame.hmax - 1) / (8u * frame.hmax);
    std::uint64_t units_high = (frame.height + 8u * frame.vmax - 1) / (8u * frame.vmax);
    units = units_wide * units_high;
  } else {
    units_wide = scan.comps[0].comp->blocks_wide;
    units = units_wide * scan.comps[0].comp->blocks_high;
  }
  if (frame.progressive && scan.ss > 0)
    for (auto& c : scan.comps)
      if (c.comp->nonzero.empty()) c.comp->nonzero.assign(c.comp->blocks_wide * c.comp->blocks_high, 0);
  std::uint32_t eobrun = 0;
  bool skipping = false;  // a damaged interval: on to the next restart
  for (std::uint64_t u = 0; u < units; ++u) {
    if (restart_interval && u > 0 && u % restart_interval == 0) {
      auto m = b.restart();
      if (!m) return false;
      if (*m < 0xD0 || *m > 0xD7) return false;  // the data ended: no more intervals
      eobrun = 0;
      skipping = false;
    }
    if (skipping) continue;
    Decoded d = Decoded::Ok;
    if (interleaved) {
      for (auto& c : scan.comps) {
        for (int by = 0; by < c.comp->v && d == Decoded::Ok; ++by)
          for (int bx = 0; bx < c.comp->h && d == Decoded::Ok; ++bx) {
            d = frame.progressive ? progressive_block(b, scan, c, 0, eobrun) : sequential_block(b, c);
          }
        if (d != Decoded::Ok) break;
      }
    } else {
      d = frame.progressive ? progressive_block(b, scan, scan.comps[0], u, eobrun)
                            : sequential_block(b, scan.comps[0]);
    }
    if (d == Decoded::Ok) continue;
    if (d == Decoded::Damaged) {
      if (!restart_interval) return true;  // nothing to resync on: the decoder's business
      skipping = true;
      continue;
    }
    // Out of data: at a restart marker that is a short interval (damage);
    // at any other marker, or at the end of the file, the scan was cut.
    auto m = b.marker();
    if (restart_interval && m && *m >= 0xD0 && *m <= 0xD7) {
      skipping = true;
      continue;
    }
    return false;
  }
  return true;
}

bool is_frame_marker(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The frame header (SOFn) whose segment body starts at `body`.
bool parse_frame(WindowReader& r, int marker, std::uint64_t body, std::uint32_t length, JpegFrame& frame) {
  frame.huffman = marker == 0xC0 || marker == 0xC1 || marker == 0xC2;
  frame.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
  auto h = r.be(body + 1, 2), w = r.be(body + 3, 2);
  int n = r.at(body + 5);
  if (!h || !w || n <= 0 || length < 8u + 3u * static_cast<std::uint32_t>(n)) return false;
  frame.width = *w;
  frame.height = *h;
  if (frame.width == 0 || frame.height == 0) frame.huffman = false;  // height in a DNL: not walked
  for (int i = 0; i < n; ++i) {
    JpegComponent c;
    c.id = r.at(body + 6 + 3 * static_cast<std::uint64_t>(i));
    int hv = r.at(body + 7 + 3 * static_cast<std::uint64_t>(i));
    c.h = std::max(1, (hv >> 4) & 15);
    c.v = std::max(1, hv & 15);
    c.quant_table = r.at(body + 8 + 3 * static_cast<std::uint64_t>(i)) & 3;
    frame.hmax = std::max(frame.hmax, c.h);
    frame.vmax = std::max(frame.vmax, c.v);
    frame.comps.push_back(std::move(c));
  }
  for (auto& c : frame.comps) {
    std::uint64_t cw = (std::uint64_t{frame.width} * static_cast<std::uint64_t>(c.h) + static_cast<std::uint64_t>(frame.hmax) - 1) / static_cast<std::uint64_t>(frame.hmax);
    std::uint64_t ch = (std::uint64_t{frame.height} * static_cast<std::uint64_t>(c.v) + static_cast<std::uint64_t>(frame.vmax) - 1) / static_cast<std::uint64_t>(frame.vmax);
    c.blocks_wide = (cw + 7) / 8;
    c.blocks_high = (ch + 7) / 8;
  }
  return true;
}

// The next marker at or after `offset`, past the stray and fill bytes that
// decoders skip before one; `offset` is left just past the marker's code.
// -1 when the file ends first.
int next_jpeg_marker(WindowReader& r, std::uint64_t& offset) {
  offset = r.find_ff(offset);
  int marker = 0xFF;
  while (marker == 0xFF) {
    marker = r.at(++offset);
    if (marker < 0) return -1;
  }
  ++offset;
  return marker;
}

// The markers that stand alone, without a length and a body.
bool jpeg_marker_stands_alone(int marker) {
  return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// From inside a scan's entropy-coded data to the marker that ends it (left
// at its 0xFF): stuffed bytes, fill bytes and restart markers belong to the
// data. False when the file ends first.
bool skip_entropy_coded_data(WindowReader& r, std::uint64_t& offset) {
  for (;;) {
    offset = r.find_ff(offset);
    const int next = r.at(offset + 1);
    if (next < 0) return false;
    if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) {
      offset += next == 0xFF ? 1 : 2;
      continue;
    }
    return true;
  }
}

bool jpeg_is_whole(WindowReader& r) {
  JpegFrame frame;
  std::array<HuffmanTable, 8> tables;  // DC 0-3, AC 4-7
  std::uint32_t restart_interval = 0;
  bool any_scan = false;
  bool walked_all = true;
  std::uint64_t offset = 2;
  for (;;) {
    const int marker = next_jpeg_marker(r, offset);
    if (marker < 0) return false;
    if (marker == 0xD9) {
      // No scan at all: nothing was cut, there is just no picture (which
      // the decoder tells).
      if (!any_scan || !walked_all) return true;
      // Every component in a scan; in a progressive file every coefficient
      // of every component down to its last bit.
      for (const auto& c : frame.comps) {
        if (!frame.progressive && c.low_bit[0] != 0) return false;
        if (frame.progressive)
          for (int bit : c.low_bit)
            if (bit != 0) return false;
      }
      return true;
    }
    if (jpeg_marker_stands_alone(marker)) continue;
    auto length = r.be(offset, 2);
    if (!length || *length < 2) return false;
    const std::uint64_t body = offset + 2, end = offset + *length;
    if (end > r.size()) return false;
    offset = end;
    if (is_frame_marker(marker)) {
      if (frame.comps.empty()) {
        if (!parse_frame(r, marker, body, *length, frame)) return false;
        // A picture past the pixel limit is never decoded: its codes are not
        // walked either (that would hold a mask per block of a picture that
        // a few bytes can declare), only its markers.
        if (!within_pixel_limit(frame.width, frame.height)) frame.huffman = false;
      }
      continue;
    }
    if (marker == 0xC4) {  // Huffman tables
      std::uint64_t p = body;
      while (p < end) {
        int tc_th = r.at(p);
        if (tc_th < 0) return false;
        std::array<int, 17> counts{};
        int total = 0;
        for (int l = 1; l <= 16; ++l) {
          counts[l] = r.at(p + static_cast<std::uint64_t>(l));
          if (counts[l] < 0) return false;
          total += counts[l];
        }
        if (total > 256 || p + 17 + static_cast<std::uint64_t>(total) > end) return false;
        unsigned char vals[256];
        for (int i = 0; i < total; ++i) vals[i] = static_cast<unsigned char>(r.at(p + 17 + static_cast<std::uint64_t>(i)));
        int slot = ((tc_th >> 4) & 1) * 4 + (tc_th & 3);
        if (!build_huffman(tables[static_cast<std::size_t>(slot)], counts, vals, total))
          tables[static_cast<std::size_t>(slot)].defined = false;
        p += 17 + static_cast<std::uint64_t>(total);
      }
      continue;
    }
    if (marker == 0xDD) {  // restart interval
      auto ri = r.be(body, 2);
      if (!ri) return false;
      restart_interval = *ri;
      continue;
    }
    if (marker != 0xDA) continue;
    // A start of scan: its header, then its entropy-coded data.
    any_scan = true;
    if (frame.comps.empty()) return false;
    int ns = r.at(body);
    if (ns <= 0 || *length < 6u + 2u * static_cast<std::uint32_t>(ns)) return false;
    Scan scan;
    bool walkable = frame.huffman;
    for (int i = 0; i < ns; ++i) {
      int id = r.at(body + 1 + 2 * i), td_ta = r.at(body + 2 + 2 * i);
      JpegComponent* comp = nullptr;
      for (auto& c : frame.comps)
        if (c.id == id) comp = &c;
      if (!comp || td_ta < 0) {
        walkable = false;
        break;
      }
      scan.comps.push_back(
          {comp, &tables[static_cast<std::size_t>((td_ta >> 4) & 3)], &tables[static_cast<std::size_t>(4 + (td_ta & 3))]});
    }
    std::uint64_t q = body + 1 + 2 * static_cast<std::uint64_t>(ns);
    int ss = r.at(q), se = r.at(q + 1), a = r.at(q + 2);
    if (ss < 0 || se < 0 || a < 0) return false;
    scan.ss = ss;
    scan.se = std::min(se, 63);
    scan.ah = a >> 4;
    scan.al = a & 15;
    if (frame.progressive && (scan.ss > scan.se || (scan.ss == 0 && scan.se != 0) || (scan.ss > 0 && ns != 1)))
      walkable = false;
    walked_all = walked_all && walkable;
    if (walkable) {
      if (!jpeg_scan_is_whole(r, offset, frame, scan, restart_interval)) return false;
      for (auto& c : scan.comps)
        for (int k = scan.ss; k <= (frame.progressive ? scan.se : 63); ++k)
          c.comp->low_bit[static_cast<std::size_t>(k)] =
              std::min(c.comp->low_bit[static_cast<std::size_t>(k)], frame.progressive ? scan.al : 0);
    }
    // Past the entropy-coded data to the marker that ends it, which the
    // outer loop reads.
    if (!skip_entropy_coded_data(r, offset)) return false;
  }
}


// --- The DC picture of a progressive JPEG ---
//
// At an eighth of the size each way a block's picture is its DC coefficient
// alone, as a decoder's 1x1 inverse DCT makes it. A progressive file brings
// the DC values in their own scans, so they can be had without holding the
// other 63 coefficients of every block, which a full decoder must keep
// until the last scan has come in.

struct DcDecoder {
  JpegFrame frame;
  std::array<HuffmanTable, 8> tables;
  std::array<int, 4> quant_dc{1, 1, 1, 1};
  std::uint32_t restart_interval = 0;
  bool adobe_rgb = false;
  std::uint64_t mcus_wide = 0, mcus_high = 0;
  std::vector<std::vector<std::int32_t>> dc;  // per component, MCU-padded grid
  std::vector<std::uint64_t> grid_wide;

  void prepare() {
    mcus_wide = (frame.width + 8u * static_cast<std::uint32_t>(frame.hmax) - 1) / (8u * static_cast<std::uint32_t>(frame.hmax));
    mcus_high = (frame.height + 8u * static_cast<std::uint32_t>(frame.vmax) - 1) / (8u * static_cast<std::uint32_t>(frame.vmax));
    dc.assign(frame.comps.size(), {});
    grid_wide.assign(frame.comps.size(), 0);
    for (std::size_t i = 0; i < frame.comps.size(); ++i) {
      const auto& c = frame.comps[i];
      grid_wide[i] = mcus_wide * static_cast<std::uint64_t>(c.h);
      dc[i].assign(grid_wide[i] * mcus_high * static_cast<std::uint64_t>(c.v), 0);
    }
  }

  // One DC scan; false when its data is cut.
  bool scan(WindowReader& r, std::uint64_t offset, const std::vector<std::size_t>& comps,
            const std::vector<const HuffmanTable*>& dc_tables, int ah, int al) {
    ScanBits b(r.fd(), offset);
    const bool interleaved = comps.size() > 1;
    const std::uint64_t units_wide = interleaved ? mcus_wide : frame.comps[comps[0]].blocks_wide;
    const std::uint64_t units =
        interleaved ? mcus_wide * mcus_high : units_wide * frame.comps[comps[0]].blocks_high;
    std::array<std::int32_t, 4> pred{};
    auto block = [&](std::size_t ci, const HuffmanTable* table, std::uint64_t index) -> Decoded {
      std::uint32_t bits = 0;
      if (ah == 0) {
        int s = 0;
        Decoded d = decode_symbol(b, *table, s, false);
        if (d != Decoded::Ok) return d;
        s &= 15;
        if (!b.bits(s, bits)) return Decoded::OutOfData;
        std::int32_t diff = static_cast<std::int32_t>(bits);
        if (s && diff < (1 << (s - 1))) diff -= (1 << s) - 1;
        pred[ci] += diff;
        dc[ci][index] = static_cast<std::int32_t>(static_cast<std::uint32_t>(pred[ci]) << al);
      } else {
        if (!b.bits(1, bits)) return Decoded::OutOfData;
        if (bits) dc[ci][index] |= 1 << al;
      }
      return Decoded::Ok;
    };
    for (std::uint64_t u = 0; u < units; ++u) {
      if (restart_interval && u > 0 && u % restart_interval == 0) {
        auto m = b.restart();
        if (!m || *m < 0xD0 || *m > 0xD7) return false;
        pred.fill(0);
      }
      Decoded d = Decoded::Ok;
      if (interleaved) {
        const std::uint64_t ux = u % mcus_wide, uy = u / mcus_wide;
        for (std::size_t k = 0; k < comps.size() && d == Decoded::Ok; ++k) {
          const std::size_t ci = comps[k];
          const auto& c = frame.comps[ci];
          for (int by = 0; by < c.v && d == Decoded::Ok; ++by)
            for (int bx = 0; bx < c.h && d == Decoded::Ok; ++bx)
              d = block(ci, dc_tables[k],
                        (uy * static_cast<std::uint64_t>(c.v) + static_cast<std::uint64_t>(by)) * grid_wide[ci] +
                            ux * static_cast<std::uint64_t>(c.h) + static_cast<std::uint64_t>(bx));
        }
      } else {
        const std::size_t ci = comps[0];
        d = block(ci, dc_tables[0], (u / units_wide) * grid_wide[ci] + u % units_wide);
      }
      if (d == Decoded::OutOfData) return false;
      if (d == Decoded::Damaged) return true;  // what came so far stands
    }
    return true;
  }

  JpegDcPicture picture() const {
    JpegDcPicture p;
    p.width = (frame.width + 7) / 8;
    p.height = (frame.height + 7) / 8;
    p.bands = static_cast<int>(frame.comps.size());
    p.pixels.resize(std::size_t{p.width} * p.height * static_cast<std::size_t>(p.bands));
    auto sample = [&](std::size_t ci, std::uint32_t x, std::uint32_t y) {
      const auto& c = frame.comps[ci];
      std::uint64_t bx = std::uint64_t{x} * static_cast<std::uint64_t>(c.h) / static_cast<std::uint64_t>(frame.hmax);
      std::uint64_t by = std::uint64_t{y} * static_cast<std::uint64_t>(c.v) / static_cast<std::uint64_t>(frame.vmax);
      std::int64_t v = static_cast<std::int64_t>(dc[ci][by * grid_wide[ci] + bx]) * quant_dc[static_cast<std::size_t>(c.quant_table)];
      v = ((v + 4) >> 3) + 128;
      return static_cast<int>(std::clamp<std::int64_t>(v, 0, 255));
    };
    const bool ycc = p.bands == 3 && !adobe_rgb;
    unsigned char* out = p.pixels.data();
    for (std::uint32_t y = 0; y < p.height; ++y)
      for (std::uint32_t x = 0; x < p.width; ++x) {
        if (p.bands == 1) {
          *out++ = static_cast<unsigned char>(sample(0, x, y));
          continue;
        }
        int c0 = sample(0, x, y), c1 = sample(1, x, y), c2 = sample(2, x, y);
        if (!ycc) {
          *out++ = static_cast<unsigned char>(c0);
          *out++ = static_cast<unsigned char>(c1);
          *out++ = static_cast<unsigned char>(c2);
          continue;
        }
        const double yy = c0, cb = c1 - 128.0, cr = c2 - 128.0;
        auto px = [](double v) { return static_cast<unsigned char>(std::clamp(std::lround(v), 0l, 255l)); };
        *out++ = px(yy + 1.402 * cr);
        *out++ = px(yy - 0.344136 * cb - 0.714136 * cr);
        *out++ = px(yy + 1.772 * cb);
      }
    return p;
  }
};

}  // namespace

std::optional<JpegDcPicture> decode_jpeg_dc_picture(int fd) {
  WindowReader r(fd);
  if (r.at(0) != 0xFF || r.at(1) != 0xD8) return std::nullopt;
  DcDecoder d;
  bool prepared = false;
  std::uint64_t offset = 2;
  for (;;) {
    const int marker = next_jpeg_marker(r, offset);
    if (marker < 0) return std::nullopt;
    if (marker == 0xD9) break;
    if (jpeg_marker_stands_alone(marker)) continue;
    auto length = r.be(offset, 2);
    if (!length || *length < 2) return std::nullopt;
    const std::uint64_t body = offset + 2, end = offset + *length;
    if (end > r.size()) return std::nullopt;
    offset = end;
    if (is_frame_marker(marker)) {
      if (prepared) continue;
      if (!parse_frame(r, marker, body, *length, d.frame)) return std::nullopt;
      if (!within_pixel_limit(d.frame.width, d.frame.height)) return std::nullopt;
      if (!d.frame.progressive || !d.frame.huffman || (d.frame.comps.size() != 1 && d.frame.comps.size() != 3))
        return std::nullopt;
      d.prepare();
      prepared = true;
    } else if (marker == 0xDB) {  // quantisation tables: only each one's DC step is needed
      std::uint64_t p = body;
      while (p < end) {
        int pq_tq = r.at(p);
        if (pq_tq < 0) return std::nullopt;
        const bool wide = (pq_tq >> 4) != 0;
        auto q0 = r.be(p + 1, wide ? 2 : 1);
        if (!q0) return std::nullopt;
        d.quant_dc[static_cast<std::size_t>(pq_tq & 3)] = static_cast<int>(*q0);
        p += 1 + (wide ? 128 : 64);
      }
    } else if (marker == 0xC4) {
      std::uint64_t p = body;
      while (p < end) {
        int tc_th = r.at(p);
        if (tc_th < 0) return std::nullopt;
        std::array<int, 17> counts{};
        int total = 0;
        for (int l = 1; l <= 16; ++l) {
          counts[l] = r.at(p + static_cast<std::uint64_t>(l));
          if (counts[l] < 0) return std::nullopt;
          total += counts[l];
        }
        if (total > 256 || p + 17 + static_cast<std::uint64_t>(total) > end) return std::nullopt;
        unsigned char vals[256];
        for (int i = 0; i < total; ++i)
          vals[i] = static_cast<unsigned char>(r.at(p + 17 + static_cast<std::uint64_t>(i)));
        int slot = ((tc_th >> 4) & 1) * 4 + (tc_th & 3);
        if (!build_huffman(d.tables[static_cast<std::size_t>(slot)], counts, vals, total))
          d.tables[static_cast<std::size_t>(slot)].defined = false;
        p += 17 + static_cast<std::uint64_t>(total);
      }
    } else if (marker == 0xDD) {
      auto ri = r.be(body, 2);
      if (!ri) return std::nullopt;
      d.restart_interval = *ri;
    } else if (marker == 0xEE && *length >= 14) {  // Adobe: transform 0 means the components are RGB
      if (r.at(body) == 'A' && r.at(body + 1) == 'd' && r.at(body + 2) == 'o' && r.at(body + 3) == 'b' &&
          r.at(body + 4) == 'e')
        d.adobe_rgb = r.at(body + 11) == 0;
    } else if (marker == 0xDA) {
      if (!prepared) return std::nullopt;
      int ns = r.at(body);
      if (ns <= 0 || *length < 6u + 2u * static_cast<std::uint32_t>(ns)) return std::nullopt;
      std::vector<std::size_t> comps;
      std::vector<const HuffmanTable*> dc_tables;
      for (int i = 0; i < ns; ++i) {
        int id = r.at(body + 1 + 2 * static_cast<std::uint64_t>(i)),
            td_ta = r.at(body + 2 + 2 * static_cast<std::uint64_t>(i));
        std::optional<std::size_t> found;
        for (std::size_t c = 0; c < d.frame.comps.size(); ++c)
          if (d.frame.comps[c].id == id) found = c;
        if (!found || td_ta < 0) return std::nullopt;
        comps.push_back(*found);
        dc_tables.push_back(&d.tables[static_cast<std::size_t>((td_ta >> 4) & 3)]);
      }
      std::uint64_t q = body + 1 + 2 * static_cast<std::uint64_t>(ns);
      int ss = r.at(q), a = r.at(q + 2);
      if (ss < 0 || a < 0) return std::nullopt;
      // Only the DC scans are decoded; the others are passed over.
      if (ss == 0) {
        for (const auto* t : dc_tables)
          if ((a >> 4) == 0 && !t->defined) return std::nullopt;
        if (!d.scan(r, offset, comps, dc_tables, a >> 4, a & 15)) return std::nullopt;
      }
      if (!skip_entropy_coded_data(r, offset)) return std::nullopt;
    }
  }
  if (!prepared) return std::nullopt;
  return d.picture();
}

namespace {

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

std::optional<JpegLayout> read_jpeg_layout(int fd) {
  WindowReader r(fd);
  if (r.at(0) != 0xFF || r.at(1) != 0xD8) return std::nullopt;
  JpegFrame frame;
  std::uint64_t offset = 2;
  for (;;) {
    const int marker = next_jpeg_marker(r, offset);
    if (marker < 0 || marker == 0xD9) return std::nullopt;
    if (jpeg_marker_stands_alone(marker)) continue;
    auto length = r.be(offset, 2);
    if (!length || *length < 2) return std::nullopt;
    const std::uint64_t body = offset + 2;
    offset += *length;
    if (is_frame_marker(marker) && frame.comps.empty()) {
      if (!parse_frame(r, marker, body, *length, frame)) return std::nullopt;
      continue;
    }
    if (marker != 0xDA) continue;
    if (frame.comps.empty()) return std::nullopt;
    int ns = r.at(body);
    JpegLayout layout;
    layout.width = frame.width;
    layout.height = frame.height;
    layout.progressive = frame.progressive;
    // Several scans (progressive, or components one scan each): the decoder
    // holds every coefficient of the picture until the last scan is in,
    // 64 of 2 bytes for each block, rows and columns of blocks rounded up
    // to the component's sampling factors.
    layout.multi_scan = frame.progressive || ns < static_cast<int>(frame.comps.size());
    if (frame.progressive && frame.huffman && (frame.comps.size() == 1 || frame.comps.size() == 3)) {
      layout.dc_decodable = true;
      const std::uint64_t mw = (frame.width + 8u * static_cast<std::uint32_t>(frame.hmax) - 1) / (8u * static_cast<std::uint32_t>(frame.hmax));
      const std::uint64_t mh = (frame.height + 8u * static_cast<std::uint32_t>(frame.vmax) - 1) / (8u * static_cast<std::uint32_t>(frame.vmax));
      for (const auto& c : frame.comps)
        layout.dc_picture_bytes += mw * static_cast<std::uint64_t>(c.h) * mh * static_cast<std::uint64_t>(c.v) * 4;
      layout.dc_picture_bytes += std::uint64_t{(frame.width + 7) / 8} * ((frame.height + 7) / 8) * frame.comps.size();
    }
    if (layout.multi_scan)
      for (const auto& c : frame.comps) {
        auto round_up = [](std::uint64_t v, int m) { return (v + static_cast<std::uint64_t>(m) - 1) / static_cast<std::uint64_t>(m) * static_cast<std::uint64_t>(m); };
        layout.coefficient_bytes += round_up(c.blocks_wide, c.h) * round_up(c.blocks_high, c.v) * 128;
      }
    return layout;
  }
}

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
