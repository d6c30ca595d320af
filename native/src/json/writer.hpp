#pragma once
// The compact JSON writer every answer goes through. Byte-exact: the sync
// pre-flight adds up the lengths of these texts.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvana::json {

// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r,
// other control characters as \u00xx, everything else as its UTF-8 bytes.
void write_string(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// Shortest text that reads back as the same value: plain decimal with at least
// one fractional digit for 1e-5 <= |v| < 1e16 and zero, scientific ("1e+16",
// "1.5e-7") otherwise; "null" for a value that is not finite.
void write_float(std::string& out, double v);
std::string float_text(double v);

inline void write_uint(std::string& out, uint64_t v) { out += std::to_string(v); }
inline void write_int(std::string& out, int64_t v) { out += std::to_string(v); }

}  // namespace corvana::json
