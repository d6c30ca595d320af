/*
 * Pins down the JSON text the record codecs write and the exact error messages they give on
 * reading, using small structs and enums described by the traits specialised here. Reading is
 * tried by three routes: from_value over a parsed document, from_stored_text, whose errors carry a
 * line and column, and TextDocument::check followed by a codec read over the text itself. The
 * routes treat repeated keys and error order differently, so an expectation for one does not carry
 * over to another. Most tests are tables of input and expected text, with "<ok>" standing for a
 * successful read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/record.hpp"
#include "json/text_source.hpp"

using namespace corvana;
using NJ = nlohmann::json;

namespace {

// Both members are required booleans, so a table row for this struct can be traced to one field
// and one rule.
struct Scope {
  bool include_originals = false;
  bool include_thumbnails = false;
};

// Mixes the member kinds the codecs must tell apart: text, unsigned, signed, floating, list and
// optional. The two optionals are registered differently below, `note` as a plain field and `cats`
// as a defaulted one, and that changes how a short array is read.
struct Sample {
  std::string id;
  std::optional<std::string> note;
  uint32_t count = 0;
  int32_t delta = 0;
  double size = 0;
  std::vector<std::string> tags;
  std::optional<std::vector<std::string>> cats;
  std::string icon;
};

// The three enums differ in their number of variants because the unknown-variant message is worded
// by that number: one name alone, two joined by "or", three as a "one of" list.
enum class Mode { Fast, Slow, Off };
enum class One { Only };
enum class Two { Left, Right };

struct Tail {
  std::string a;
  std::optional<std::string> b;
  std::string c;
};

}  // namespace

template <>
struct json::RecordTraits<Scope> {
  // Error messages quote this name, not the C++ one: a wrong shape is reported as "expected struct
  // SyncScope".
  static constexpr std::string_view name = "SyncScope";
  // The tuple's order is part of the format: it sets the order of written keys, the position of
  // each value in the array form and which missing field is reported first. The JSON keys are the
  // camel-case strings, so "include_originals" counts as an unknown key.
  static constexpr auto fields = std::make_tuple(
      json::field("includeOriginals", &Scope::include_originals),
      json::field("includeThumbnails", &Scope::include_thumbnails));
};

template <>
struct json::RecordTraits<Sample> {
  static constexpr std::string_view name = "Sample";
  // A defaulted field may be absent: `cats` then stays empty, while `icon` takes the function's
  // "user". The default covers absence only, so an explicit null for `icon` is still an error. The
  // unary plus turns the lambda into a plain function pointer.
  static constexpr auto fields = std::make_tuple(
      json::field("id", &Sample::id), json::field("note", &Sample::note),
      json::field("count", &Sample::count), json::field("delta", &Sample::delta),
      json::field("size", &Sample::size), json::field("tags", &Sample::tags),
      json::field_default("cats", &Sample::cats),
      json::field_default("icon", &Sample::icon, +[] { return std::string("user"); }));
};

// A defaulted field in the middle: it is counted when the array runs short.
template <>
struct json::RecordTraits<Tail> {
  static constexpr std::string_view name = "Tail";
  static constexpr auto fields = std::make_tuple(json::field("a", &Tail::a),
                                                 json::field_default("b", &Tail::b),
                                                 json::field("c", &Tail::c));
};

template <>
struct json::EnumTraits<Mode> {
  static constexpr std::string_view name = "Mode";
  // Messages about an unknown variant list the names in this order, so reordering the entries
  // changes the expected texts below.
  static constexpr std::array<std::pair<Mode, std::string_view>, 3> variants = {
      {{Mode::Fast, "fast"}, {Mode::Slow, "slow"}, {Mode::Off, "off"}}};
};
template <>
struct json::EnumTraits<One> {
  static constexpr std::string_view name = "One";
  static constexpr std::array<std::pair<One, std::string_view>, 1> variants = {{{One::Only, "only"}}};
};
template <>
struct json::EnumTraits<Two> {
  static constexpr std::string_view name = "Two";
  static constexpr std::array<std::pair<Two, std::string_view>, 2> variants = {
      {{Two::Left, "left"}, {Two::Right, "right"}}};
};

namespace {

// Folds success and failure into one string so that a single table can hold both. The text must be
// well-formed JSON, since NJ::parse throws on anything else; only errors from mapping the values
// onto T come back as a string.
template <class T>
std::string read_error(const std::string& text) {
  auto r = json::from_value<T>(NJ::parse(text));
  return r ? std::string("<ok>") : r.error();
}

TEST(JsonFloatText, ShortestTextInBothNotations) {
  struct Case { double v; const char* text; };
  // The pairs straddle the switches of notation: 1e15 is written out in full but 1e16 takes an
  // exponent, and 0.00001 is plain where 0.000001 becomes 1e-6. Whole numbers in plain notation
  // keep a ".0", positive exponents carry a plus sign, and NaN and the infinities become null
  // because JSON has no number for them.
  const Case cases[] = {
      {2048.0, "2048.0"}, {0.85, "0.85"}, {0.0, "0.0"}, {5.0, "5.0"},
      {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {0.25, "0.25"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"}, {1.5e-7, "1.5e-7"}, {2.5e20, "2.5e+20"},
      {-3.5, "-3.5"}, {123456.789, "123456.789"}, {9007199254740992.0, "9007199254740992.0"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {5e-324, "5e-324"},
      {std::nan(""), "null"}, {INFINITY, "null"}, {-INFINITY, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::float_text(c.v), c.text) << c.v;
}

TEST(JsonStringEscapes, OnlyQuotesBackslashAndControls) {
  // The input is a std::string, not a char pointer, so that a row can hold a NUL byte; such a row
  // gives its length explicitly, or the text would end at the NUL.
  struct Case { std::string in; const char* out; };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"é/ü", "\"é/ü\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json::quote(c.in), c.out);
}

TEST(JsonRecordWriter, CompactDeclarationOrderWithNulls) {
  Sample s;
  s.id = "x";
  s.count = 4294967295u;
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the lowest value
  // cannot be had by negating a literal of that type.
  s.delta = -2147483647 - 1;
  s.size = 2048;
  s.icon = "user";
  // Empty optionals are written as null rather than left out, whether or not the field has a
  // default, and the whole number 2048 in a double comes out as 2048.0.
  EXPECT_EQ(json::to_json(s),
            "{\"id\":\"x\",\"note\":null,\"count\":4294967295,\"delta\":-2147483648,\"size\":2048.0,"
            "\"tags\":[],\"cats\":null,\"icon\":\"user\"}");
  EXPECT_EQ(json::to_json(std::vector<Scope>{{true, false}}),
            "[{\"includeOriginals\":true,\"includeThumbnails\":false}]");
}

TEST(JsonRecordReader, Messages) {
  struct Case { const char* input; const char* error; };
  // The rows go from wrong shapes of the whole record to wrong values inside it. An array is
  // accepted in place of an object, so [true] fails for its length and not its type, and [1,
  // false] fails on the element. Strings quoted in a message are escaped again.
  const Case cases[] = {
      // shapes
      {"{\"includeOriginals\": true}", "missing field `includeThumbnails`"},
      {"{\"include_originals\": true, \"includeThumbnails\": true}", "missing field `includeOriginals`"},
      {"[true]", "invalid length 1, expected struct SyncScope with 2 elements"},
      {"[true, false, true]", "invalid length 3, expected fewer elements in array"},
      {"\"yes\"", "invalid type: string \"yes\", expected struct SyncScope"},
      {"1", "invalid type: integer `1`, expected struct SyncScope"},
      {"null", "invalid type: null, expected struct SyncScope"},
      {"[1, false]", "invalid type: integer `1`, expected a boolean"},
      {"[false, {}]", "invalid type: map, expected a boolean"},
      {"[false, []]", "invalid type: sequence, expected a boolean"},
      {"[false, 1.5]", "invalid type: floating point `1.5`, expected a boolean"},
      {"[\"a\\\"b\\n\", true]", "invalid type: string \"a\\\"b\\n\", expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Scope>(c.input), c.error) << c.input;
  // An unknown key is skipped whatever its value holds.
  EXPECT_EQ(read_error<Scope>(
                "{\"includeOriginals\": true, \"includeThumbnails\": false, \"extra\": [1, 2]}"),
            "<ok>");
  auto arr = json::from_value<Scope>(NJ::parse("[true, false]"));
  ASSERT_TRUE(arr);
  EXPECT_TRUE(arr->include_originals);
  EXPECT_FALSE(arr->include_thumbnails);
}

TEST(JsonRecordReader, IntegerBoundsAndFloats) {
  // Appends the field under test to an object that may already contain it. This works because
  // NJ::parse keeps the last of a repeated key: with("count", "-1") yields count 0 and then -1,
  // and only -1 is read.
  auto with = [](const char* field, const char* value) {
    return std::string("{\"id\":\"i\",\"count\":0,\"delta\":0,\"size\":0,\"tags\":[],\"") + field +
           "\":" + value + "}";
  };
  struct Case { const char* field; const char* value; const char* error; };
  // An integer outside the field's range is an invalid value, while a number in floating notation
  // is an invalid type even when whole, as 3e0 shows. 18446744073709551616 is one past the largest
  // 64-bit unsigned integer, so the parser already holds it as floating point and the type message
  // applies. The double field accepts integers as well.
  const Case cases[] = {
      {"count", "4294967295", "<ok>"},
      {"count", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"count", "-1", "invalid value: integer `-1`, expected u32"},
      {"count", "3.0", "invalid type: floating point `3.0`, expected u32"},
      {"count", "3e0", "invalid type: floating point `3.0`, expected u32"},
      {"count", "18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u32"},
      {"delta", "2147483647", "<ok>"},
      {"delta", "-2147483648", "<ok>"},
      {"delta", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"delta", "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"delta", "-0", "<ok>"},
      {"size", "5", "<ok>"},
      {"size", "-5", "<ok>"},
      {"size", "\"5\"", "invalid type: string \"5\", expected f64"},
      {"note", "7", "invalid type: integer `7`, expected a string"},
      {"tags", "{}", "invalid type: map, expected a sequence"},
      {"tags", "[\"a\", 1]", "invalid type: integer `1`, expected a string"},
      {"icon", "null", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_error<Sample>(with(c.field, c.value)), c.error) << c.field << "=" << c.value;
  auto five = json::from_value<Sample>(NJ::parse(with("size", "5")));
  ASSERT_TRUE(five);
  EXPECT_EQ(five->size, 5.0);
}

TEST(JsonRecordReader, ObjectFormKeysInByteOrderLastDuplicateWins) {
  // "count" sorts before "id": its error is reported first whatever the text order.
  EXPECT_EQ(read_error<Sample>("{\"id\": 7, \"count\": \"x\"}"),
            "invalid type: string \"x\", expected u32");
  // The repeated "id" is settled before the record is read, so no error arises. The list keeps its
  // order and its repeated "b".
  auto r = json::from_value<Sample>(NJ::parse(
      "{\"id\":\"first\",\"id\":\"second\",\"count\":1,\"delta\":2,\"size\":3,\"tags\":[\"b\",\"a\",\"b\"]}"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "second");
  EXPECT_EQ(r->tags, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_FALSE(r->note);
  EXPECT_FALSE(r->cats);
  EXPECT_EQ(r->icon, "user");
  // Required fields are reported missing in declaration order.
  EXPECT_EQ(read_error<Sample>("{}"), "missing field `id`");
  // `note` comes before `count` but is optional, so in the object form its absence is passed over.
  EXPECT_EQ(read_error<Sample>("{\"id\":\"a\"}"), "missing field `count`");
}

TEST(JsonRecordReader, ArrayFormDefaultedTail) {
  auto full = json::from_value<Sample>(NJ::parse("[\"a\",null,1,2,3.5,[],[\"X\"],\"cam\"]"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->icon, "cam");
  EXPECT_EQ(*full->cats, std::vector<std::string>{"X"});
  // Seven elements leave out `icon` and six leave out `cats` too; both have defaults, so the read
  // succeeds.
  auto short7 = json::from_value<Sample>(NJ::parse("[\"a\",null,1,2,3.5,[],[\"X\"]]"));
  ASSERT_TRUE(short7);
  EXPECT_EQ(short7->icon, "user");
  auto short6 = json::from_value<Sample>(NJ::parse("[\"a\",null,1,2,3.5,[]]"));
  ASSERT_TRUE(short6);
  EXPECT_FALSE(short6->cats);
  // The read stops at the first absent position without a default and reports how many elements it
  // had. With three elements that is `delta`. With one it is `note`: being optional does not help
  // in the array form, unlike the object form.
  EXPECT_EQ(read_error<Sample>("[\"a\",null,1]"), "invalid length 3, expected struct Sample with 8 elements");
  EXPECT_EQ(read_error<Sample>("[\"a\"]"), "invalid length 1, expected struct Sample with 8 elements");
  EXPECT_EQ(read_error<Sample>("[\"a\",null,1,2,3.5,[],null,\"u\",9]"),
            "invalid length 9, expected fewer elements in array");
  // A defaulted field before the failing one is counted.
  EXPECT_EQ(read_error<Tail>("[\"a\"]"), "invalid length 2, expected struct Tail with 3 elements");
}

TEST(JsonStoredReader, TextOrderDuplicatesAndPositions) {
  struct Case { const char* text; const char* result; };
  // Here fields are read in text order and a repeated one is an error, unlike from_value. In the
  // third row the 1 is reported although "includeOriginals" sorts first. Columns count from 1 and
  // point at the last character read: 43 is the closing quote of the second key, 22 is the digit
  // 1. Empty text gives column 0.
  const Case cases[] = {
      {"{\"includeOriginals\":true,\"includeThumbnails\":false}", "<ok>"},
      {"{\"includeOriginals\":true,\"includeOriginals\":false}",
       "duplicate field `includeOriginals` at line 1 column 43"},
      {"{\"includeThumbnails\":1,\"includeOriginals\":\"x\"}",
       "invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {"{\n  \"includeOriginals\": true\n}", "missing field `includeThumbnails` at line 3 column 1"},
      {"{}", "missing field `includeOriginals` at line 1 column 2"},
      {"[true]", "invalid length 1, expected struct SyncScope with 2 elements at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"includeOriginals\":tru", "EOF while parsing a value at line 1 column 23"},
      {"[true,false] x", "trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto r = json::from_stored_text<Scope>(c.text);
    EXPECT_EQ(r ? std::string("<ok>") : r.error(), c.result) << c.text;
  }
}

TEST(JsonStoredReader, DeepNestingIsRefusedNotACrash) {
  std::string deep(100000, '[');
  // The nesting must end in an ordinary error result. Only part of the message is compared, so the
  // depth at which reading stops is not fixed here.
  auto r = json::from_stored_text<Scope>(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
}

// A large request read in place from its text: "<refused>" when the check
// leaves the text to the parser, "<failed>" when the reading does, else
// "<ok>" and what was read, written out again.
template <class T>
std::string text_read(const std::string& text) {
  auto doc = json::TextDocument::check(text);
  if (!doc) return "<refused>";
  T out{};
  // The codec returns an empty string on success, and `out` is used only then. The message itself
  // is dropped, since a failed read is answered again from the parsed document.
  std::string err = json::Codec<T>::template read<json::TextSource>(doc->root(), out);
  return err.empty() ? "<ok>" + json::to_json(out) : "<failed>";
}

// Uses the same result format as text_read, so the two routes can be compared as plain strings.
template <class T>
std::string parsed_read(const std::string& text) {
  auto r = json::from_value<T>(NJ::parse(text));
  return r ? "<ok>" + json::to_json(*r) : "<failed>";
}

TEST(JsonTextReader, ReadsWhatTheParsedDocumentReads) {
  // Rows cover escapes including a surrogate pair, negative zero, the integer limits, nested
  // values under an unknown key, a large integer read into a double, and both array lengths that
  // rely on defaults. A repeated unknown key is tolerated, unlike a repeated field of the record.
  const std::string read_alike[] = {
      R"({"id":"a","count":1,"delta":-2,"size":3.25,"tags":["x","y"]})",
      " \n{ \"id\" : \"\\u00e9\\ud83d\\ude00\\\"\\\\\\/\\b\\f\\n\\r\\t\" , \"count\":0,\"delta\":-0,\"size\":-0.0,"
      "\"tags\":[ ],\"note\":null,\"cats\":[\"c\"],\"icon\":\"i\"}\t",
      R"({"id":"a","count":4294967295,"delta":-2147483648,"size":1E2,"tags":[],"extra":{"deep":[1,-1,1.5e-3,true,false,null,"s",{},[]]}})",
      R"({"tags":[],"size":18446744073709551615,"delta":0,"count":0,"id":"ü 日本 \u0000"})",
      R"({"id":"a","count":1,"delta":2,"size":0.1,"tags":["a","a"],"unknown":1,"unknown":2})",
      R"(["a",null,1,2,3.5,[],["X"],"cam"])",
      R"(["a",null,1,2,3.5,[]])",
  };
  for (const auto& text : read_alike) {
    EXPECT_TRUE(NJ::accept(text)) << text;
    const std::string read = text_read<Sample>(text);
    // Checks for the "<ok>" prefix first, because two "<failed>" results would also compare equal
    // in the next line.
    EXPECT_EQ(read.rfind("<ok>", 0), 0u) << text << " -> " << read;
    EXPECT_EQ(read, parsed_read<Sample>(text)) << text;
  }
  // A wrong value, a missing field or a repeated key: the reading fails and
  // the parsed document gives its usual answer (the last of a repeated key).
  const std::string left_to_parser[] = {
      R"({"id":7,"count":"x"})",
      R"({"id":"a","count":-1,"delta":0,"size":0,"tags":[]})",
      R"({"id":"a","count":1.5,"delta":0,"size":0,"tags":[]})",
      R"({"id":"a","delta":0,"size":0,"tags":[]})",
      R"({"id":"a","id":"b","count":1,"delta":2,"size":3,"tags":[]})",
      R"(["a"])",
  };
  // "<failed>" rather than "<refused>" shows that the check accepted the text as JSON and that the
  // codec turned it down.
  for (const auto& text : left_to_parser) EXPECT_EQ(text_read<Sample>(text), "<failed>") << text;
}

TEST(JsonTextReader, CheckLeavesToTheParserWhatItDoesNotTakeWhole) {
  // The second group is refused for what the reader will not represent: a byte order mark,
  // unpaired surrogates, numbers too large or too small for a double, integers one step beyond the
  // 64-bit ranges, and nesting one level past kMaxDepth.
  const std::string refused[] = {
      // not JSON
      "", " ", "{", "}", "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{a:1}", "'a'", "[1] x", "01", "1.", ".5",
      "+1", "-", "1e", "1e+", "tru", "nul", "falsey", "\"a\nb\"", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", "\"abc",
      "\"\xff\"", "\"\xed\xa0\x80\"",
      // JSON the reader leaves to the parser
      "\xEF\xBB\xBF{}", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\\ud800x\"", "1e400", "1e-400",
      "18446744073709551616", "-9223372036854775809",
      std::string(json::TextDocument::kMaxDepth + 1, '[') + std::string(json::TextDocument::kMaxDepth + 1, ']'),
  };
  for (const auto& text : refused) {
    std::string back;
    EXPECT_FALSE(json::TextDocument::check(text, &back)) << text;
    // A refusal hands the text back unchanged through the second argument, so a caller can still
    // pass it to the parser.
    EXPECT_EQ(back, text);
  }
  const std::string deepest =
      std::string(json::TextDocument::kMaxDepth, '[') + std::string(json::TextDocument::kMaxDepth, ']');
  // The limits themselves are accepted: exactly kMaxDepth levels, the lowest signed and the
  // highest unsigned 64-bit integer.
  EXPECT_TRUE(json::TextDocument::check(deepest));
  EXPECT_TRUE(json::TextDocument::check("-9223372036854775808"));
  EXPECT_TRUE(json::TextDocument::check("18446744073709551615"));
}

}  // namespace

namespace {

using TagMap = std::map<std::string, std::vector<std::string>>;

TEST(JsonMapCodec, ObjectInKeyOrder) {
  // Keys are sorted by byte value, so "S-0" is written before "a-1", while the values inside a
  // list keep their own order.
  TagMap m{{"s-2", {"b", "a"}}, {"a-1", {}}, {"S-0", {"x"}}};
  EXPECT_EQ(json::to_json(m), R"({"S-0":["x"],"a-1":[],"s-2":["b","a"]})");
  EXPECT_EQ(json::to_json(TagMap{}), "{}");
  auto back = json::from_value<TagMap>(NJ::parse(json::to_json(m)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  struct Case { const char* input; const char* error; };
  const Case cases[] = {
      {"{}", "<ok>"},
      {"[]", "invalid type: sequence, expected a map"},
      {"null", "invalid type: null, expected a map"},
      {R"({"a":["x"],"b":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"a":"x"})", "invalid type: string \"x\", expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<TagMap>(c.input), c.error) << c.input;
  // Stored text: a repeated key keeps its last value; errors carry a position.
  auto stored = json::from_stored_text<TagMap>(R"({"k":["1"],"k":["2"]})");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("k"), std::vector<std::string>{"2"});
  auto bad = json::from_stored_text<TagMap>(R"({"k":[true]})");
  ASSERT_FALSE(bad);
  // Only the start is compared, which leaves the column open.
  EXPECT_EQ(bad.error().rfind("invalid type: boolean `true`, expected a string at line 1 column ", 0), 0u);
}

TEST(JsonIntCodec, SixteenBitPort) {
  EXPECT_EQ(json::to_json(uint16_t{65535}), "65535");
  EXPECT_EQ(read_error<uint16_t>("65535"), "<ok>");
  // A value just past the range is named with the field's own width, u16, and is not wrapped to 0.
  EXPECT_EQ(read_error<uint16_t>("65536"), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(read_error<uint16_t>("-1"), "invalid value: integer `-1`, expected u16");
}

TEST(JsonEnumCodec, NamesAndSingleKeyMaps) {
  EXPECT_EQ(json::to_json(Mode::Slow), "\"slow\"");
  struct Case { const char* input; const char* error; };
  // A variant may be given as a string or as an object with that name as its single key and null
  // as its value. Names are case-sensitive, and an object with no key or two keys gets the same
  // message.
  const Case mode_cases[] = {
      {R"("off")", "<ok>"},
      {R"("Off")", "unknown variant `Off`, expected one of `fast`, `slow`, `off`"},
      {R"({"fast":null})", "<ok>"},
      {R"({"fast":0})", "invalid type: integer `0`, expected unit"},
      {R"({"warp":null})", "unknown variant `warp`, expected one of `fast`, `slow`, `off`"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"fast":null,"off":null})", "invalid value: map, expected map with a single key"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"2.5", "invalid type: floating point `2.5`, expected string or map"},
  };
  for (const auto& c : mode_cases) EXPECT_EQ(read_error<Mode>(c.input), c.error) << c.input;
  EXPECT_EQ(read_error<One>(R"("x")"), "unknown variant `x`, expected `only`");
  EXPECT_EQ(read_error<Two>(R"("x")"), "unknown variant `x`, expected `left` or `right`");
  auto m = json::from_value<Mode>(NJ::parse(R"({"off":null})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, Mode::Off);
  auto stored = json::from_stored_text<Mode>(R"("nope")");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().rfind("unknown variant `nope`, expected one of `fast`, `slow`, `off` at line 1 column ", 0), 0u);
}

}  // namespace
