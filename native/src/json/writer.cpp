/*
 * Turns strings and doubles into JSON text appended to the caller's buffer. write_string copies
 * runs that need no escape whole, with any_to_escape testing eight bytes at once, while
 * write_float takes digits from std::to_chars and lays them out again as plain or scientific text.
 * quote and float_text run the same routines on a fresh string, so both forms give identical
 * bytes.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace corvana::json {

namespace {

// True when one of the eight bytes is a control character, a quote or a
// backslash (the classic "has a byte less than n" and "has a zero byte" word
// tests; exact as a yes or no for the word).
bool any_to_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  // The ~w term drops bytes of 0x80 and up, so UTF-8 sequences count as plain; XOR with a repeated
  // quote or backslash turns a matching byte into zero for has_zero to find.
  return (((w - ones * 0x20) & ~w & highs) | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  // Runs that need no escape (most text) go in whole, found eight bytes at a
  // time.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The last few bytes are looked at singly, since a whole word would read past the end of the
    // text.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!any_to_escape(word)) {
        i += 7;
        continue;
      }
    }
    const char c = text[i];
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the run before this byte and restarts it after, so the byte itself goes out only in
    // its escaped form.
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 0xf];
        }
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  write_string(out, text);
  return out;
}

void write_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Zero lies below 1e-5 and would otherwise come out in scientific form; signbit is needed
  // because -0.0 == 0.0.
  if (v == 0.0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  // atoi takes the sign and leading zero that to_chars writes: "1.5e-07" gives -7.
  int exp = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (negative) out += '-';
  double mag = std::fabs(v);
  if (mag >= 1e-5 && mag < 1e16) {
    if (exp >= 0) {
      size_t int_len = static_cast<size_t>(exp) + 1;
      // 1234.5 has digits 12345 and exp 3, so four digits go before the point; 100 has the single
      // digit 1 and exp 2, so two zeros pad it to 100.0.
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      out += "0.";
      // 0.00012 has digits 12 and exp -4, so three zeros follow the point.
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += 'e';
  out += exp < 0 ? '-' : '+';
  out += std::to_string(exp < 0 ? -exp : exp);
}

std::string float_text(double v) {
  std::string out;
  write_float(out, v);
  return out;
}

}  // namespace corvana::json
