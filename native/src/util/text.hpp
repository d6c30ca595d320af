#pragma once
// Text: walking UTF-8 one code point at a time, for the few places that look
// at characters rather than bytes (name checks, script checks, cutting a
// name to a length, trimming Unicode white space), Unicode case folding and
// the tag rules the database's SQL functions and the repositories share.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvana::utf8 {

// Decodes the code point at byte `i` and advances `i`; a broken sequence reads
// as U+FFFD, so nothing here can loop or read past the end.
inline UChar32 next_code_point(std::string_view s, std::size_t& i) {
  std::int32_t pos = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_NEXT(s.data(), pos, static_cast<std::int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

// Appends the code point as UTF-8; nothing for a value that is no code point.
void append_code_point(std::string& out, UChar32 c);

// True when the bytes are well-formed UTF-8 (no overlong form, no surrogate,
// nothing above U+10FFFF, no cut-off sequence).
bool is_valid(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD (one for each
// maximal ill-formed part, as browsers decode).
std::string lossy(std::string_view bytes);

// The Unicode White_Space property.
inline bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

}  // namespace corvana::utf8

namespace corvana {

// One tag of a chunk text: its key (full Unicode lower-case form) and its
// text as first written.
struct ExtractedTag {
  std::string key;
  std::string text;
  bool operator==(const ExtractedTag&) const = default;
};

// The one rule for what counts as a tag: pieces between commas, trimmed of
// Unicode white space and then of runs of ".;:!?" at both ends, empty pieces
// dropped, the first spelling of each lower-cased key kept, in order.
std::vector<ExtractedTag> extract_tags(std::string_view text);

// One tag written on its own (no commas in it) as that rule reads it: its
// text (trimmed of white space, then of edge punctuation) and its key (that
// text lower-cased); empty when nothing is left.
std::string_view tag_text_of(std::string_view tag);
std::string tag_key_of(std::string_view tag);

// Full Unicode lower-case mapping (root locale, with the final-sigma rule),
// the same folding as JavaScript's toLowerCase.
std::string unicode_lower(std::string_view text);

// Trims Unicode white space (the White_Space property) from both ends, as the
// front end's trim does. A malformed UTF-8 sequence is not white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace corvana
