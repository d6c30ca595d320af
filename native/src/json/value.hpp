#pragma once
// The sources a record is read from, behind one set of accessors (the third,
// json/text_source's TextSource, reads a large request's text in place):
//  - RequestSource: an already parsed request value (nlohmann::json). Object
//    keys come in byte order, a repeated key arrives once with its last value,
//    and messages carry no position.
//  - StoredSource: JSON text kept in the database, parsed by our own parser so
//    keys stay in text order, repeats are seen, and every message ends with
//    " at line L column C".
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace corvana::json {

enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct RequestSource {
  using Value = nlohmann::json;

  static Kind kind(const Value& v) {
    switch (v.type()) {
      case nlohmann::json::value_t::boolean: return Kind::Bool;
      case nlohmann::json::value_t::number_unsigned: return Kind::Unsigned;
      case nlohmann::json::value_t::number_integer:
        // nlohmann stores non-negative integers written with "-" ("-0") as signed.
        return v.get<int64_t>() < 0 ? Kind::Signed : Kind::Unsigned;
      case nlohmann::json::value_t::number_float: return Kind::Float;
      case nlohmann::json::value_t::string: return Kind::String;
      case nlohmann::json::value_t::array: return Kind::Array;
      case nlohmann::json::value_t::object: return Kind::Object;
      default: return Kind::Null;
    }
  }
  static bool get_bool(const Value& v) { return v.get<bool>(); }
  static uint64_t get_u64(const Value& v) { return v.get<uint64_t>(); }
  static int64_t get_i64(const Value& v) { return v.get<int64_t>(); }
  static double get_f64(const Value& v) { return v.get<double>(); }
  static const std::string& get_str(const Value& v) { return v.get_ref<const std::string&>(); }
  static size_t size(const Value& v) { return v.size(); }
  static const Value& at(const Value& v, size_t i) { return v[i]; }
  // Calls f(item) for each item of an array until f returns false.
  template <class F>
  static bool for_each_item(const Value& v, F&& f) {
    for (const auto& item : v)
      if (!f(item)) return false;
    return true;
  }
  // Calls f(key, value, key_position) for each member until f returns false.
  template <class F>
  static bool for_each_member(const Value& v, F&& f) {
    for (auto it = v.begin(); it != v.end(); ++it)
      if (!f(it.key(), it.value(), std::string_view{})) return false;
    return true;
  }
  static std::string position(const Value&) { return {}; }
  static std::string position_text(std::string_view) { return {}; }
};

struct StoredMember;

// A value parsed from stored text, with the position at which a reader that
// stops on it reports ("line L column C").
struct StoredValue {
  Kind kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  std::string s;
  std::vector<StoredValue> items;
  std::vector<StoredMember> members;
  std::vector<std::string> key_positions;  // one per member: where a duplicate key is reported
  std::string pos;                          // " at line L column C" after this value
};

// One key and its value, in text order. Not a std::pair: a pair that holds
// the type being defined cannot be instantiated by every standard library.
struct StoredMember {
  std::string first;
  StoredValue second;
  StoredMember(std::string key, StoredValue value) : first(std::move(key)), second(std::move(value)) {}
};

// Parses stored JSON text; a syntax error gives its message with the position.
Expected<StoredValue, std::string> parse_stored(std::string_view text);

struct StoredSource {
  using Value = StoredValue;
  static Kind kind(const Value& v) { return v.kind; }
  static bool get_bool(const Value& v) { return v.b; }
  static uint64_t get_u64(const Value& v) { return v.u; }
  static int64_t get_i64(const Value& v) { return v.i; }
  static double get_f64(const Value& v) {
    return v.kind == Kind::Float ? v.d : v.kind == Kind::Signed ? static_cast<double>(v.i)
                                                                 : static_cast<double>(v.u);
  }
  static const std::string& get_str(const Value& v) { return v.s; }
  static size_t size(const Value& v) { return v.items.size(); }
  static const Value& at(const Value& v, size_t i) { return v.items[i]; }
  template <class F>
  static bool for_each_item(const Value& v, F&& f) {
    for (const auto& item : v.items)
      if (!f(item)) return false;
    return true;
  }
  template <class F>
  static bool for_each_member(const Value& v, F&& f) {
    for (size_t k = 0; k < v.members.size(); ++k)
      if (!f(v.members[k].first, v.members[k].second, std::string_view(v.key_positions[k])))
        return false;
    return true;
  }
  static std::string position(const Value& v) { return v.pos; }
  static std::string position_text(std::string_view key_pos) { return std::string(key_pos); }
};

}  // namespace corvana::json
