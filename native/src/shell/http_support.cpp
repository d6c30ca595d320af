/*
 * Helpers the host applies to a request and its answer: comparing a secret, checking text, framing
 * events and compressing a body. Compression follows one path: the body's length is checked, the
 * client's Accept-Encoding is searched for Brotli and then gzip, and a result is kept only when it
 * is shorter than the original. The functions keep no state of their own between calls.
 */
#include "shell/http_support.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <cctype>
#include <cstdint>

#include "util/text.hpp"

namespace corvana::shell {

namespace {

std::optional<std::string> brotli(std::string_view body) {
  std::size_t size = BrotliEncoderMaxCompressedSize(body.size());
  if (size == 0) return std::nullopt;
  std::string out(size, '\0');
  // A low quality: on loopback the compressing is what the user waits for.
  if (!BrotliEncoderCompress(3, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                             reinterpret_cast<const uint8_t*>(body.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<std::string> gzip(std::string_view body) {
  z_stream z{};
  // 15 asks for the largest window, and the added 16 for a gzip header and trailer in place of
  // zlib's. Level 1 is the fastest that still compresses.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out;
  // Sized to zlib's worst case for this stream, so one deflate call with Z_FINISH has room to end
  // it; any result but Z_STREAM_END drops the output.
  out.resize(deflateBound(&z, static_cast<uLong>(body.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  std::size_t written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b) {
  // Two empty strings do not match, so an empty secret admits nobody. The loop below has no early
  // exit: it ORs in the difference of every byte pair.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool valid_utf8(std::string_view s) { return utf8::is_valid(s); }

std::string sse_frame(std::string_view event, std::string_view payload) {
  std::string out = "event: ";
  // A line break inside the name would start a new field in the frame, so both break characters
  // are dropped.
  for (char c : event)
    if (c != '\n' && c != '\r') out += c;
  out += '\n';
  // Each line of the payload is a data line; the listener joins them with "\n".
  std::size_t start = 0;
  while (true) {
    std::size_t end = payload.find('\n', start);
    std::string_view line = payload.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "data: ";
    out += line;
    out += '\n';
    // Tested after the line is written, so an empty payload still yields one data line. The blank
    // line after the loop is what ends the event for the listener.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += '\n';
  return out;
}

std::string too_large_text(std::string_view what, std::size_t cap) {
  return std::string(what) + " is too large: at most " + std::to_string(cap) + " bytes are accepted";
}

bool accepts_coding(std::string_view header, std::string_view coding) {
  std::size_t pos = 0;
  // The first item naming the coding decides. For "gzip, br;q=0" and "br", the first item fails
  // the name test and the second has the value "0", so the result is false.
  while (pos <= header.size()) {
    std::size_t end = header.find(',', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(pos, end - pos);
    pos = end + 1;
    std::size_t semi = item.find(';');
    std::string_view name = item.substr(0, semi);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!iequals(name, coding)) continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = item.substr(semi + 1);
    std::size_t q = params.find("q=");
    if (q == std::string_view::npos) return true;
    std::string_view value = params.substr(q + 2);
    // "q=0", "q=0.0", "q=0.000" refuse the coding; anything else takes it.
    bool zero = !value.empty() && value.front() == '0';
    // With "0.5" the '5' clears `zero` and the coding is taken; "0.00" leaves it set.
    for (std::size_t i = 1; zero && i < value.size() && value[i] != ' ' && value[i] != ';'; ++i)
      if (value[i] != '.' && value[i] != '0') zero = false;
    return !zero;
  }
  return false;
}

bool compressible_type(std::string_view type) {
  // Prefixes are compared, so a trailing "; charset=utf-8" still matches.
  return type.starts_with("application/json") || type.starts_with("text/") ||
         type.starts_with("application/javascript") || type.starts_with("application/wasm") ||
         type.starts_with("image/svg+xml");
}

std::optional<std::string> compress_answer(std::string_view accept_encoding, std::string_view body,
                                           std::string& encoding) {
  if (body.size() < kCompressFrom) return std::nullopt;
  std::optional<std::string> out;
  if (accepts_coding(accept_encoding, "br")) {
    out = brotli(body);
    encoding = "br";
  } else if (accepts_coding(accept_encoding, "gzip")) {
    out = gzip(body);
    encoding = "gzip";
  }
  // `encoding` may already be set when nothing is returned, so it counts only together with a
  // result.
  if (!out || out->size() >= body.size()) return std::nullopt;
  return out;
}

}  // namespace corvana::shell
