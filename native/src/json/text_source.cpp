/*
 * Checks a whole JSON text once, then reads values straight out of it without building a tree.
 * scan() walks the text with its own stack instead of recursion and records, for each array and
 * object, where it ends and which container number follows it. value_at() uses those tables to
 * step over a container in one move, and the TextSource getters convert a number's bytes on
 * request. These later readers skip bounds and error checks because check() returns a document
 * only after scan() has accepted the text.
 */
#include "json/text_source.hpp"

#include <charconv>
#include <limits>

#include <unicode/utf8.h>

#include "util/text.hpp"

namespace corvana::json {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `at`; -1 when they are not there.
long hex4(const std::string& t, std::size_t at) {
  if (at + 4 > t.size()) return -1;
  long v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const int d = hex_digit(t[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool high_surrogate(long cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
// Both tests are false for -1, so a failed hex4() can be passed in directly.
bool low_surrogate(long cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// Past the string that opens at `i`: false when it is not one this reader
// takes (no end, a control character, bytes that are not UTF-8, an unknown
// escape, a lone surrogate).
bool skip_string(const std::string& t, std::size_t& i) {
  const std::size_t n = t.size();
  ++i;
  while (i < n) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"') {
      ++i;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) {
      // The text is shorter than 2 GiB (checked before).
      auto k = static_cast<std::int32_t>(i);
      UChar32 cp = 0;
      // Moves k past the whole sequence and makes cp negative when the bytes are ill-formed.
      U8_NEXT(t.data(), k, static_cast<std::int32_t>(n), cp);
      if (cp < 0) return false;
      i = static_cast<std::size_t>(k);
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= n) return false;
    const char e = t[i + 1];
    if (e != 'u') {
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
        return false;
      i += 2;
      continue;
    }
    const long cp = hex4(t, i + 2);
    // A low half may not come first; the -1 of hex4() covers bad or missing digits.
    if (cp < 0 || low_surrogate(cp)) return false;
    i += 6;
    if (high_surrogate(cp)) {
      // The second escape must follow at once. If its digits are bad, hex4() gives -1, which is no
      // low surrogate either.
      if (i + 1 >= n || t[i] != '\\' || t[i + 1] != 'u' || !low_surrogate(hex4(t, i + 2))) return false;
      i += 6;
    }
  }
  return false;
}

// Past the number at `i`, which must read as its kind does without loss: an
// integer in the range of its sign's type, a fraction or exponent as a finite
// double that is not rounded to zero.
bool skip_number(const std::string& t, std::size_t& i) {
  const std::size_t n = t.size(), start = i;
  auto digit = [&](std::size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  const bool negative = t[i] == '-';
  if (negative) ++i;
  if (!digit(i)) return false;
  // Stops after a leading zero. For "01" the cursor is left on the 1, which scan() then refuses
  // because it wants a comma, a closing bracket or the end there.
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  bool fraction = false;
  if (i < n && t[i] == '.') {
    fraction = true;
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    fraction = true;
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  const char* b = t.data() + start;
  const char* e = t.data() + i;
  if (fraction) {
    double d = 0;
    auto r = std::from_chars(b, e, d);
    // Both 1e400 and 1e-400 give a range error here and are refused.
    return r.ec == std::errc() && r.ptr == e;
  }
  if (negative) {
    std::int64_t v = 0;
    auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e;
  }
  // An integer too large for its type is refused, not widened to a double: 18446744073709551615
  // passes and 18446744073709551616 does not. get_u64() and get_i64() rely on this when they
  // ignore the result of from_chars.
  std::uint64_t v = 0;
  auto r = std::from_chars(b, e, v);
  return r.ec == std::errc() && r.ptr == e;
}

bool skip_word(const std::string& t, std::size_t& i, std::string_view word) {
  // The view avoids copying the text. When fewer bytes are left than word has, the shorter piece
  // compares unequal.
  if (std::string_view(t).substr(i, word.size()) != word) return false;
  i += word.size();
  return true;
}

bool fraction_text(std::string_view s) { return s.find_first_of(".eE") != std::string_view::npos; }

}  // namespace

// Takes the text over. On refusal it is moved back out through refused, if that is not null; on
// success refused is left untouched.
std::optional<TextDocument> TextDocument::check(std::string text, std::string* refused) {
  TextDocument doc(std::move(text));
  if (doc.scan()) return doc;
  if (refused) *refused = std::move(doc.text_);
  return std::nullopt;
}

std::size_t TextDocument::skip_blanks(std::size_t at) const {
  while (at < text_.size() && blank(text_[at])) ++at;
  return at;
}

bool TextDocument::scan() {
  const std::string& t = text_;
  const std::size_t n = t.size();
  // A container not yet closed: its index in ends_ and after_, and which bracket closes it.
  struct Open {
    std::uint32_t number;
    bool object;
  };
  std::vector<Open> open;
  // skip_string() hands offsets to U8_NEXT as 32-bit signed integers, so larger texts are refused
  // up front.
  if (n >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  std::size_t i = skip_blanks(0);
  // An object's key and its colon, from `i`; `i` ends at the value.
  auto key = [&] {
    if (i >= n || t[i] != '"' || !skip_string(t, i)) return false;
    i = skip_blanks(i);
    if (i >= n || t[i] != ':') return false;
    i = skip_blanks(i + 1);
    return true;
  };
  while (true) {
    // At a value.
    if (i >= n) return false;
    const char c = t[i];
    // Turned off when a container has just opened on a first item: the loop then goes straight to
    // that item instead of looking for a comma.
    bool value_done = true;
    if (c == '{' || c == '[') {
      // Tested before the push, so exactly kMaxDepth containers may be open at once.
      if (open.size() >= static_cast<std::size_t>(kMaxDepth) ||
          ends_.size() >= std::numeric_limits<std::uint32_t>::max())
        return false;
      // Containers are numbered in the order they open. Both tables grow here with placeholders
      // that are filled in at the closing bracket, so they stay the same length.
      open.push_back({static_cast<std::uint32_t>(ends_.size()), c == '{'});
      ends_.push_back(0);
      after_.push_back(0);
      i = skip_blanks(i + 1);
      if (i < n && t[i] == (c == '{' ? '}' : ']')) {
        // Empty: closed below.
      } else {
        if (c == '{' && !key()) return false;
        value_done = false;
      }
    } else if (c == '"') {
      if (!skip_string(t, i)) return false;
    } else if (c == 't') {
      if (!skip_word(t, i, "true")) return false;
    } else if (c == 'f') {
      if (!skip_word(t, i, "false")) return false;
    } else if (c == 'n') {
      if (!skip_word(t, i, "null")) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!skip_number(t, i)) return false;
    } else {
      return false;
    }
    if (!value_done) continue;
    // After a value: the next one of its array or object, or their ends.
    while (true) {
      i = skip_blanks(i);
      // With nothing open the top value is complete, and only the end of the text may follow.
      if (open.empty()) return i == n;
      if (i >= n) return false;
      const Open top = open.back();
      if (t[i] == (top.object ? '}' : ']')) {
        ends_[top.number] = i + 1;
        // Everything opened inside has its number by now, so the table size is the number of the
        // next container after this one. In "[[1],[2,[3]],4]" the containers are 0 to 3 in order
        // of opening; number 2 closes with after_ 4 and ends_ 12.
        after_[top.number] = static_cast<std::uint32_t>(ends_.size());
        open.pop_back();
        ++i;
        // A closed container is itself a finished value, so its parent is handled the same way.
        continue;
      }
      if (t[i] != ',') return false;
      i = skip_blanks(i + 1);
      // A trailing comma fails here in an object, since "}" is no key, and at the top of the outer
      // loop in an array, since "]" starts no value.
      if (top.object && !key()) return false;
      break;
    }
  }
}

TextValue TextDocument::root() const {
  // If the root is a container, it was the first to open and has number 0.
  std::uint32_t next = 0;
  return value_at(skip_blanks(0), next);
}

// next must be the number of the first container that opens at or after at. A container moves it
// past itself and everything inside; other values leave it alone, so it can be carried from one
// sibling to the next.
TextValue TextDocument::value_at(std::size_t at, std::uint32_t& next) const {
  const std::string& t = text_;
  TextValue v;
  // The value points back at this document, which must therefore stay in place while the value is
  // used.
  v.doc = this;
  v.begin = at;
  const char c = t[at];
  if (c == '{' || c == '[') {
    v.kind = c == '{' ? Kind::Object : Kind::Array;
    v.container = next;
    v.end = ends_[next];
    next = after_[next];
  } else if (c == '"') {
    v.kind = Kind::String;
    std::size_t i = at + 1;
    // No bounds checks are needed: scan() has seen the closing quote and found every escape
    // complete. Plain stretches are appended whole.
    while (true) {
      std::size_t stop = i;
      while (t[stop] != '"' && t[stop] != '\\') ++stop;
      v.s.append(t, i, stop - i);
      if (t[stop] == '"') {
        i = stop + 1;
        break;
      }
      const char e = t[stop + 1];
      i = stop + 2;
      switch (e) {
        case 'b': v.s += '\b'; break;
        case 'f': v.s += '\f'; break;
        case 'n': v.s += '\n'; break;
        case 'r': v.s += '\r'; break;
        case 't': v.s += '\t'; break;
        case 'u': {
          long cp = hex4(t, i);
          i += 4;
          if (high_surrogate(cp)) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(t, i + 2) - 0xDC00);
            i += 6;
          }
          utf8::append_code_point(v.s, static_cast<UChar32>(cp));
          break;
        }
        default: v.s += e;  // '"', '\\' or '/'
      }
    }
    v.end = i;
  } else if (c == 't' || c == 'f' || c == 'n') {
    v.kind = c == 'n' ? Kind::Null : Kind::Bool;
    v.end = at + (c == 'f' ? 5 : 4);
  } else {
    // Taking any run of number characters is enough, because scan() has made sure that a blank, a
    // comma, a closing bracket or the end follows.
    std::size_t i = at + 1;
    while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.' || t[i] == 'e' || t[i] == 'E' ||
                            t[i] == '+' || t[i] == '-'))
      ++i;
    v.end = i;
    const std::string_view number(t.data() + at, i - at);
    // As the request parser has it: "-0" is an integer that is not negative.
    if (fraction_text(number)) v.kind = Kind::Float;
    else v.kind = c == '-' && number.find_first_not_of("-0") != std::string_view::npos ? Kind::Signed
                                                                                        : Kind::Unsigned;
  }
  return v;
}

// For values of kind Unsigned, where a minus sign can only belong to "-0".
uint64_t TextSource::get_u64(const Value& v) {
  const std::string& t = v.doc->text();
  if (t[v.begin] == '-') return 0;  // "-0"
  std::uint64_t x = 0;
  std::from_chars(t.data() + v.begin, t.data() + v.end, x);
  return x;
}

// For values of kind Signed. skip_number() has already converted the same bytes to the same type,
// so the result code carries no news.
int64_t TextSource::get_i64(const Value& v) {
  const std::string& t = v.doc->text();
  std::int64_t x = 0;
  std::from_chars(t.data() + v.begin, t.data() + v.end, x);
  return x;
}

// For a Float this repeats the conversion that skip_number() found to succeed, so x gets the same
// finite value.
double TextSource::get_f64(const Value& v) {
  const std::string& t = v.doc->text();
  double x = 0;
  std::from_chars(t.data() + v.begin, t.data() + v.end, x);
  return x;
}

}  // namespace corvana::json
