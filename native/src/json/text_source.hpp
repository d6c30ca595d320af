#pragma once
// A large request read in place: its JSON text is checked in one pass, which
// notes where each array and object ends, and the records are then read
// straight from the text (TextSource, the third source of json/value.hpp)
// instead of from a parsed document first. A sync bundle of a large library
// is tens or hundreds of megabytes of JSON; the parsed document would hold
// every value as an allocation of its own, several times the text's size.
//
// The check is at least as strict as the request parser (nlohmann): a text it
// takes, that parser takes too, with the same values (its strings are UTF-8,
// its escapes and numbers well formed). It refuses some texts
// the parser would take (a byte order mark, nesting deeper than kMaxDepth, a
// number out of the range its kind reads without loss, a lone surrogate
// escape); the caller then parses those the usual way. A reader that fails on
// the text is likewise run again on the parsed document, so that every error
// message is the usual one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace corvana::json {

class TextDocument;

// A value of a checked text: where it starts and ends, and for an array or
// object its number in the order they open (strings come decoded).
struct TextValue {
  const TextDocument* doc = nullptr;
  Kind kind = Kind::Null;
  std::size_t begin = 0, end = 0;
  std::uint32_t container = 0;
  // A string's decoded text; its one reader takes it (TextSource::take_str).
  mutable std::string s;
};

class TextDocument {
 public:
  static constexpr int kMaxDepth = 512;

  // Checks `text` (kept, moved in); nothing when the check refuses it, with
  // the text handed back in `refused`.
  static std::optional<TextDocument> check(std::string text, std::string* refused = nullptr);

  const std::string& text() const { return text_; }
  // The whole text's value.
  TextValue root() const;

  // The value that starts at `at` (no blank before it); `next` is the number
  // of the next array or object to open at or after `at`, moved past this value's.
  TextValue value_at(std::size_t at, std::uint32_t& next) const;
  std::size_t skip_blanks(std::size_t at) const;

 private:
  explicit TextDocument(std::string text) : text_(std::move(text)) {}
  bool scan();

  std::string text_;
  // Per array or object, in the order they open: the offset just past its
  // closing bracket, and the number of the first one opened after it closes.
  std::vector<std::size_t> ends_;
  std::vector<std::uint32_t> after_;
};

struct TextSource {
  using Value = TextValue;
  static Kind kind(const Value& v) { return v.kind; }
  static bool get_bool(const Value& v) { return v.doc->text()[v.begin] == 't'; }
  static uint64_t get_u64(const Value& v);
  static int64_t get_i64(const Value& v);
  static double get_f64(const Value& v);
  static const std::string& get_str(const Value& v) { return v.s; }
  // Moves a string value's text out: each value is read once.
  static void take_str(const Value& v, std::string& out) { out = std::move(v.s); }
  static size_t size(const Value& v) {
    size_t n = 0;
    for_each_item(v, [&](const Value&) {
      ++n;
      return true;
    });
    return n;
  }
  static Value at(const Value& v, size_t i) {
    Value found;
    size_t k = 0;
    for_each_item(v, [&](const Value& item) {
      if (k++ != i) return true;
      found = item;
      return false;
    });
    return found;
  }
  // Calls f(item) for each item of an array until f returns false.
  template <class F>
  static bool for_each_item(const Value& v, F&& f) {
    return walk(v, [&](const std::string&, const Value& item) { return f(item); });
  }
  template <class F>
  static bool for_each_member(const Value& v, F&& f) {
    return walk(v, [&](const std::string& key, const Value& item) { return f(key, item, std::string_view{}); });
  }
  static std::string position(const Value&) { return {}; }
  static std::string position_text(std::string_view) { return {}; }

 private:
  // The items of an array, or the members of an object (with their keys).
  template <class F>
  static bool walk(const Value& v, F&& f) {
    const TextDocument& d = *v.doc;
    const std::string& t = d.text();
    std::uint32_t next = v.container + 1;
    std::size_t i = d.skip_blanks(v.begin + 1);
    const char close = v.kind == Kind::Object ? '}' : ']';
    if (t[i] == close) return true;
    std::string key;
    while (true) {
      if (v.kind == Kind::Object) {
        Value k = d.value_at(i, next);
        key = std::move(k.s);
        i = d.skip_blanks(d.skip_blanks(k.end) + 1);  // past the colon
      }
      Value item = d.value_at(i, next);
      if (!f(key, item)) return false;
      i = d.skip_blanks(item.end);
      if (t[i] != ',') return true;
      i = d.skip_blanks(i + 1);
    }
  }
};

}  // namespace corvana::json
