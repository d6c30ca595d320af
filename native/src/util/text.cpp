/*
 * Validates and repairs UTF-8, folds case through ICU and splits tag lists. extract_tags cuts the
 * text at commas, trims each piece with tag_text_of and lower-cases it into the key that decides
 * duplicates. tag_key_of takes the same two steps for a single tag, so both ways give equal keys.
 */
#include "util/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace corvana {

namespace utf8 {

void append_code_point(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  // Sets error for a surrogate or a value above U+10FFFF.
  U8_APPEND(buf, len, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buf, static_cast<size_t>(len));
}

bool is_valid(std::string_view bytes) {
  const auto len = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < len) {
    // Eight plain ASCII bytes at a time: most text is mostly ASCII.
    std::uint64_t word = 0;
    // Any byte from 0x80 up has its top bit set, so a zero result means eight ASCII bytes in
    // either byte order.
    if (len - i >= 8 && (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]) < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes.data(), i, len, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  // A first guess only: one bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) append_code_point(out, next_code_point(bytes, i));
  return out;
}

}  // namespace utf8

namespace {

bool is_edge_punctuation(char c) { return c == '.' || c == ';' || c == ':' || c == '!' || c == '?'; }

std::string_view strip_edge_punctuation(std::string_view s) {
  while (!s.empty() && is_edge_punctuation(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_edge_punctuation(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto len = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < len) {
    std::int32_t i = begin;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // begin has not moved yet, so the character that ends the loop stays in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  std::int32_t end = len;
  while (end > begin) {
    std::int32_t i = end;
    UChar32 c;
    U8_PREV(p, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string unicode_lower(std::string_view text) {
  // ICU works on UTF-16; ill-formed input turns into U+FFFD here.
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language, such as the Turkish
  // dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string_view tag_text_of(std::string_view tag) { return strip_edge_punctuation(trim_unicode_space(tag)); }

std::string tag_key_of(std::string_view tag) { return unicode_lower(tag_text_of(tag)); }

std::vector<ExtractedTag> extract_tags(std::string_view text) {
  std::vector<ExtractedTag> out;
  std::unordered_set<std::string> seen;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    piece = tag_text_of(piece);
    if (!piece.empty()) {
      std::string key = unicode_lower(piece);
      // For "Rock, pop, ROCK." the third piece has the key "rock" again, so "Rock" and "pop"
      // remain.
      if (seen.insert(key).second) out.push_back({std::move(key), std::string(piece)});
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace corvana
