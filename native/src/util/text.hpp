#pragma once
// Walking UTF-8 text one code point at a time, for the few places that look
// at characters rather than bytes (name checks, script checks, cutting a
// name to a length, trimming Unicode white space).
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The Unicode White_Space property.
inline bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

}  // namespace corvana::utf8
