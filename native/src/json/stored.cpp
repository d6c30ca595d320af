/*
 * Turns a JSON text into a tree of StoredValue, or into one message that ends in a line and
 * column. parse() starts value(), which picks a reader by the first byte and recurses through
 * array() and object(). The readers share the cursor i_ and return false once err_ holds the
 * message, so callers just pass the false up and the half-built tree is dropped. Finished values
 * and object keys also carry the position at which they ended, as ready-made text.
 */
#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/value.hpp"

namespace corvana::json {

namespace {

// Bounds the recursion and so the stack use. The outermost container is met at depth 0, so 128
// nested containers are read and the 129th is refused.
constexpr int kMaxDepth = 128;

class StoredParser {
 public:
  explicit StoredParser(std::string_view text) : t_(text) {
    // Collected in ascending order, which the binary search in position_of() needs.
    for (size_t i = 0; i < t_.size(); ++i)
      if (t_[i] == '\n') newlines_.push_back(i);
  }

  Expected<StoredValue, std::string> parse() {
    StoredValue v;
    skip_ws();
    if (!value(v, 0)) return unexpected(err_);
    skip_ws();
    // One value is the whole text; the position given is that of the first extra byte.
    if (i_ < t_.size()) return unexpected(fail_at("trailing characters", i_ + 1));
    return v;
  }

 private:
  // " at line L column C" for the first `k` bytes of the text.
  std::string position_of(size_t k) const {
    k = std::min(k, t_.size());
    auto it = std::lower_bound(newlines_.begin(), newlines_.end(), k);
    size_t line = static_cast<size_t>(it - newlines_.begin()) + 1;
    size_t col = it == newlines_.begin() ? k : k - (*(it - 1) + 1);
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
  }
  // Where a reader that stops on a value (or key) reports: the position
  // right after what it consumed.
  std::string after(size_t end) const { return position_of(end); }

  // For an offending byte that i_ still points at: the + 1 counts it in. Code that has already
  // stepped over the byte calls fail_k() with i_ itself.
  bool fail(const char* msg) { return fail_k(msg, i_ + 1); }
  bool fail_k(const char* msg, size_t k) {
    err_ = fail_at(msg, k);
    return false;
  }
  std::string fail_at(const char* msg, size_t k) const { return std::string(msg) + position_of(k); }

  void skip_ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t'))
      ++i_;
  }

  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) {
      // Tells a cut-off word from a wrong one: "tr" at the end of the text is an EOF error, "trx"
      // is not. The cursor has not moved, so the second error points at the word's first byte.
      if (i_ + word.size() > t_.size() && word.substr(0, t_.size() - i_) == t_.substr(i_))
        return fail_k("EOF while parsing a value", t_.size());
      return fail("expected ident");
    }
    i_ += word.size();
    return true;
  }

  // Expects blanks to be skipped already. depth is the number of containers open around this
  // value.
  bool value(StoredValue& v, int depth) {
    if (i_ >= t_.size()) return fail_k("EOF while parsing a value", t_.size());
    char c = t_[i_];
    switch (c) {
      case 'n':
        if (!literal("null")) return false;
        v.kind = Kind::Null;
        break;
      case 't':
        if (!literal("true")) return false;
        v.kind = Kind::Bool;
        v.b = true;
        break;
      case 'f':
        if (!literal("false")) return false;
        v.kind = Kind::Bool;
        v.b = false;
        break;
      case '"':
        v.kind = Kind::String;
        if (!string(v.s)) return false;
        break;
      case '[':
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        if (!array(v, depth + 1)) return false;
        break;
      case '{':
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        if (!object(v, depth + 1)) return false;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!number(v)) return false;
        } else {
          return fail("expected value");
        }
    }
    // Taken right after the value's last byte, before a caller skips blanks. In "[1]" the item
    // gets column 2 and the array column 3.
    v.pos = after(i_);
    return true;
  }

  // Walks the JSON grammar first and converts afterwards, because from_chars alone would accept
  // forms JSON forbids, such as "01".
  bool number(StoredValue& v) {
    size_t start = i_;
    bool neg = false;
    if (t_[i_] == '-') {
      neg = true;
      ++i_;
    }
    auto digit = [&](size_t k) { return k < t_.size() && t_[k] >= '0' && t_[k] <= '9'; };
    if (!digit(i_)) return i_ >= t_.size() ? fail_k("EOF while parsing a value", t_.size())
                                           : fail("invalid number");
    if (t_[i_] == '0') {
      ++i_;
      if (digit(i_)) return fail("invalid number");
    } else {
      while (digit(i_)) ++i_;
    }
    bool is_float = false;
    if (i_ < t_.size() && t_[i_] == '.') {
      is_float = true;
      ++i_;
      if (!digit(i_)) return i_ >= t_.size() ? fail_k("EOF while parsing a value", t_.size())
                                             : fail("invalid number");
      while (digit(i_)) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (!digit(i_)) return i_ >= t_.size() ? fail_k("EOF while parsing a value", t_.size())
                                             : fail("invalid number");
      while (digit(i_)) ++i_;
    }
    const char* b = t_.data() + start;
    const char* e = t_.data() + i_;
    // An integer that does not fit 64 bits is not an error: it falls through to the double below.
    // 18446744073709551616, one above the uint64_t maximum, becomes a Float.
    if (!is_float) {
      if (neg) {
        int64_t x;
        auto r = std::from_chars(b, e, x);
        if (r.ec == std::errc() && r.ptr == e) {
          // Signed is kept for values below zero, so "-0" comes out as Unsigned 0.
          v.kind = x < 0 ? Kind::Signed : Kind::Unsigned;
          if (x < 0) v.i = x; else v.u = 0;
          return true;
        }
      } else {
        uint64_t x;
        auto r = std::from_chars(b, e, x);
        if (r.ec == std::errc() && r.ptr == e) {
          v.kind = Kind::Unsigned;
          v.u = x;
          return true;
        }
      }
    }
    double d;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is out of range.
      bool tiny = false;
      for (const char* p = b; p < e; ++p)
        if ((*p == 'e' || *p == 'E') && p + 1 < e && p[1] == '-') tiny = true;
      if (!tiny) return fail_k("number out of range", i_);
      // from_chars leaves d unset on a range error, so it has to be assigned here. The sign
      // survives: -1e-400 gives -0.0.
      d = neg ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
      return fail("invalid number");
    }
    v.kind = Kind::Float;
    v.d = d;
    return true;
  }

  // Appends cp in one to four bytes. string() has already joined surrogate pairs and refused lone
  // ones, so no surrogate arrives here. 0x20AC takes the three-byte branch and gives E2 82 AC.
  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool hex4(uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= t_.size()) return fail_k("EOF while parsing a string", t_.size());
      char c = t_[i_++];
      uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
      else return fail_k("invalid escape", i_);
      out = out * 16 + d;
    }
    return true;
  }

  // Needs i_ on the opening quote and leaves it past the closing one. Decoded text is appended to
  // out without clearing it, so callers pass an empty string. Bytes from 0x80 up are copied as
  // they stand.
  bool string(std::string& out) {
    ++i_;  // opening quote
    while (true) {
      if (i_ >= t_.size()) return fail_k("EOF while parsing a string", t_.size());
      char c = t_[i_++];
      if (c == '"') return true;
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
      // for control characters.
      if (static_cast<unsigned char>(c) < 0x20)
        return fail_k("control character (\\u0000-\\u001F) found while parsing a string", i_);
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= t_.size()) return fail_k("EOF while parsing a string", t_.size());
      char e = t_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          // A low half cannot open a pair.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_k("lone leading surrogate in hex escape", i_);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // i_ is at most the text size here, so substr() cannot throw; a tail that is too short
            // just compares unequal.
            if (t_.substr(i_, 2) != "\\u") return fail_k("unexpected end of hex escape", i_);
            i_ += 2;
            uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail_k("lone leading surrogate in hex escape", i_);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default: return fail_k("invalid escape", i_);
      }
    }
  }

  // depth already counts this array, and is passed on unchanged to its items.
  bool array(StoredValue& v, int depth) {
    v.kind = Kind::Array;
    ++i_;
    skip_ws();
    if (i_ < t_.size() && t_[i_] == ']') {
      ++i_;
      return true;
    }
    while (true) {
      StoredValue item;
      skip_ws();
      if (!value(item, depth)) return false;
      v.items.push_back(std::move(item));
      skip_ws();
      if (i_ >= t_.size()) return fail_k("EOF while parsing a list", t_.size());
      char c = t_[i_++];
      if (c == ']') return true;
      if (c != ',') return fail_k("expected `,` or `]`", i_);
      skip_ws();
      // Checked here because value() would otherwise meet the bracket and report "expected value"
      // instead.
      if (i_ < t_.size() && t_[i_] == ']') return fail("trailing comma");
    }
  }

  // Members are appended in text order with no lookup, so a repeated key yields two entries.
  bool object(StoredValue& v, int depth) {
    v.kind = Kind::Object;
    ++i_;
    skip_ws();
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      return true;
    }
    while (true) {
      skip_ws();
      if (i_ >= t_.size()) return fail_k("EOF while parsing an object", t_.size());
      if (t_[i_] != '"') return fail("key must be a string");
      std::string key;
      if (!string(key)) return false;
      // Must be taken before the blanks, the colon and the value move i_ on.
      std::string key_pos = after(i_);
      skip_ws();
      if (i_ >= t_.size()) return fail_k("EOF while parsing an object", t_.size());
      if (t_[i_] != ':') return fail("expected `:`");
      ++i_;
      skip_ws();
      StoredValue item;
      if (!value(item, depth)) return false;
      v.members.emplace_back(std::move(key), std::move(item));
      // Pushed together with the member, so key_positions[k] belongs to members[k].
      v.key_positions.push_back(std::move(key_pos));
      skip_ws();
      if (i_ >= t_.size()) return fail_k("EOF while parsing an object", t_.size());
      char c = t_[i_++];
      if (c == '}') return true;
      if (c != ',') return fail_k("expected `,` or `}`", i_);
      skip_ws();
      if (i_ < t_.size() && t_[i_] == '}') return fail("trailing comma");
    }
  }

  // A view, not a copy: the caller's text must stay alive while the parser runs.
  std::string_view t_;
  // Offset of the next unread byte. parse() does not rewind it, so a parser object serves one
  // parse.
  size_t i_ = 0;
  std::vector<size_t> newlines_;
  std::string err_;
};

}  // namespace

Expected<StoredValue, std::string> parse_stored(std::string_view text) {
  return StoredParser(text).parse();
}

}  // namespace corvana::json
