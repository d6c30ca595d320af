/*
 * Converts C++ values to JSON text and back through Codec<T>, which is chosen by type at compile
 * time and nests: a record's codec calls the codec of each member, a vector's that of its items.
 * Reading goes through an adapter A that hides the JSON library's value type, and from_value and
 * from_stored_text differ mainly in which adapter they name. Every read returns an error text,
 * empty on success, and the first error stops the work. After an error the output may be half
 * filled, so the two entry points hand back only the message. A type without a codec does not
 * compile.
 */
#pragma once
// Field tables drive every record's JSON writer and readers (and, later, its
// type description), so the three cannot drift apart.
//
// A record is a plain struct plus a specialisation of RecordTraits:
//
//   template <> struct json::RecordTraits<Persona> {
//     static constexpr std::string_view name = "Persona";
//     static constexpr auto fields = std::make_tuple(
//         json::field("id", &Persona::id, "the persona's identifier"),
//         json::field_default("icon", &Persona::icon, +[] { return std::string("user"); }));
//   };
//
// Writing: one compact object, every field in declaration order, absent
// optionals as null. Reading: the object form or the array form, with the
// exact messages the front end shows.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "util/app_error.hpp"

namespace corvana::json {

template <class R>
struct RecordTraits;  // specialised per record

// Holds only where a RecordTraits specialisation is visible. For other types the template is
// incomplete, the test is false, and the record codec is not considered.
template <class T>
concept Record = requires { RecordTraits<T>::fields; RecordTraits<T>::name; };

template <class R, class M>
struct Field {
  using record_type = R;
  using member_type = M;
  // Only a view, so the key must live as long as the table; a string literal does.
  std::string_view key;
  M R::*member;
  bool has_default;
  M (*make_default)();  // nullptr with has_default: the value-initialised member (absent, empty)
  std::string_view doc;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, std::string_view doc = {}) {
  return {key, member, false, nullptr, doc};
}
// type_identity_t keeps `make_default` out of type deduction, so M comes from the member pointer
// alone. Without it, a lambda or a nullptr passed ahead of a doc text would give the compiler
// nothing to deduce M from.
template <class R, class M>
constexpr Field<R, M> field_default(std::string_view key, M R::*member,
                                    std::type_identity_t<M> (*make_default)() = nullptr, std::string_view doc = {}) {
  return {key, member, true, make_default, doc};
}

// Enumerations that cross as lower-case strings.
template <class E>
struct EnumTraits;  // { static constexpr std::string_view name; static constexpr std::array<std::pair<E, std::string_view>, N> variants; }

// Describes the variant names the reader accepts, as its messages give them:
// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
template <class Names>
std::string expected_variant_text(const Names& names) {
  if (names.empty()) return "there are no variants";
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return "expected " + tick(names[0].second);
  if (names.size() == 2) return "expected " + tick(names[0].second) + " or " + tick(names[1].second);
  std::string out = "expected one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += tick(names[i].second);
  }
  return out;
}

// Tells enumerations with a variant table from records, so that each finds its own codec.
template <class T>
concept Enum = requires { EnumTraits<T>::variants; };

// ---------------------------------------------------------------------------
// Messages

std::string found_text(Kind kind, bool b, uint64_t u, int64_t i, double d, const std::string* s);

// Calls only the getter that fits the value's kind; the other arguments are fillers that
// found_text does not read.
template <class A>
std::string found(const typename A::Value& v) {
  Kind k = A::kind(v);
  switch (k) {
    case Kind::Bool: return found_text(k, A::get_bool(v), 0, 0, 0, nullptr);
    case Kind::Unsigned: return found_text(k, false, A::get_u64(v), 0, 0, nullptr);
    case Kind::Signed: return found_text(k, false, 0, A::get_i64(v), 0, nullptr);
    case Kind::Float: return found_text(k, false, 0, 0, A::get_f64(v), nullptr);
    // Takes an address, so the adapter's get_str has to return a reference to a string that
    // outlives this call, not a temporary.
    case Kind::String: return found_text(k, false, 0, 0, 0, &A::get_str(v));
    default: return found_text(k, false, 0, 0, 0, nullptr);
  }
}

// For values of the wrong kind. An unsigned 5 read as a string gives "invalid type: integer `5`,
// expected a string", followed by whatever position text the adapter adds.
template <class A>
std::string invalid_type(const typename A::Value& v, std::string_view expected) {
  return "invalid type: " + found<A>(v) + ", expected " + std::string(expected) + A::position(v);
}
// For values of an accepted kind that still do not fit: 300 read as u8 gives "invalid value:
// integer `300`, expected u8" and the position.
template <class A>
std::string invalid_value(const typename A::Value& v, std::string_view expected) {
  return "invalid value: " + found<A>(v) + ", expected " + std::string(expected) + A::position(v);
}

// ---------------------------------------------------------------------------
// Codecs: write(out, value), read<A>(json, value) -> error message or empty.

template <class T, class = void>
struct Codec;

template <>
struct Codec<std::string> {
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  template <class A>
  static std::string read(const typename A::Value& j, std::string& out) {
    if (A::kind(j) != Kind::String) return invalid_type<A>(j, "a string");
    // Settled at compile time: an adapter that has take_str fills `out` itself, and for the others
    // the string is assigned from get_str.
    if constexpr (requires { A::take_str(j, out); }) A::take_str(j, out);
    else out = A::get_str(j);
    return {};
  }
};

template <>
struct Codec<bool> {
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
  template <class A>
  static std::string read(const typename A::Value& j, bool& out) {
    // Nothing is converted: the number 1 and the string "true" are both refused.
    if (A::kind(j) != Kind::Bool) return invalid_type<A>(j, "a boolean");
    out = A::get_bool(j);
    return {};
  }
};

// Used in messages only. An integer type added to the codec below needs its name here as well, or
// its reader does not compile.
template <class I>
struct IntName;
template <> struct IntName<uint8_t> { static constexpr std::string_view v = "u8"; };
template <> struct IntName<uint16_t> { static constexpr std::string_view v = "u16"; };
template <> struct IntName<uint32_t> { static constexpr std::string_view v = "u32"; };
template <> struct IntName<int32_t> { static constexpr std::string_view v = "i32"; };

template <class I>
struct Codec<I, std::enable_if_t<std::is_same_v<I, uint8_t> || std::is_same_v<I, uint16_t> ||
                                 std::is_same_v<I, uint32_t> ||
                                 std::is_same_v<I, int32_t>>> {
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>) write_int(out, v); else write_uint(out, v);
  }
  template <class A>
  static std::string read(const typename A::Value& j, I& out) {
    constexpr auto expected = IntName<I>::v;
    switch (A::kind(j)) {
      case Kind::Unsigned: {
        uint64_t u = A::get_u64(j);
        // Compared in 64 bits before narrowing, so for uint8_t 255 passes and 256 is refused, not
        // wrapped to 0.
        if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return invalid_value<A>(j, expected);
        out = static_cast<I>(u);
        return {};
      }
      case Kind::Signed: {
        int64_t s = A::get_i64(j);
        // For the unsigned types the minimum is 0, so -1 is refused as an invalid value; for
        // int32_t the floor is -2147483648.
        if (s < static_cast<int64_t>(std::numeric_limits<I>::min())) return invalid_value<A>(j, expected);
        out = static_cast<I>(s);
        return {};
      }
      // A floating point number ends up here even when it is whole, so 3.0 does not pass as an
      // integer.
      default: return invalid_type<A>(j, expected);
    }
  }
};

template <>
struct Codec<double> {
  static void write(std::string& out, double v) { write_float(out, v); }
  template <class A>
  static std::string read(const typename A::Value& j, double& out) {
    switch (A::kind(j)) {
      // Integers are accepted for a double. Beyond 2^53 the conversion may round: 9007199254740993
      // becomes 9007199254740992.
      case Kind::Unsigned: out = static_cast<double>(A::get_u64(j)); return {};
      case Kind::Signed: out = static_cast<double>(A::get_i64(j)); return {};
      case Kind::Float: out = A::get_f64(j); return {};
      default: return invalid_type<A>(j, "f64");
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) Codec<T>::write(out, *v); else out += "null";
  }
  template <class A>
  static std::string read(const typename A::Value& j, std::optional<T>& out) {
    if (A::kind(j) == Kind::Null) {
      out.reset();
      return {};
    }
    // Read into a local first, so `out` keeps its earlier content when the inner value is refused.
    T inner{};
    std::string err = Codec<T>::template read<A>(j, inner);
    if (err.empty()) out = std::move(inner);
    return err;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::write(out, v[i]);
    }
    out += ']';
  }
  template <class A>
  static std::string read(const typename A::Value& j, std::vector<T>& out) {
    if (A::kind(j) != Kind::Array) return invalid_type<A>(j, "a sequence");
    // Earlier items are dropped, so the result is the array just read and not an addition to it.
    // After an error, `out` holds the items before the bad one.
    out.clear();
    out.reserve(A::size(j));
    std::string err;
    A::for_each_item(j, [&](const typename A::Value& v) {
      T item{};
      err = Codec<T>::template read<A>(v, item);
      // Returning false ends the walk. Going on would let the next item overwrite `err` and lose
      // the failure.
      if (!err.empty()) return false;
      out.push_back(std::move(item));
      return true;
    });
    return err;
  }
};

// A text-keyed map, written as one JSON object in ascending key order. Read
// from an object; a key the stored text repeats keeps its last value.
template <class V>
struct Codec<std::map<std::string, V>> {
  static void write(std::string& out, const std::map<std::string, V>& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out += ',';
      first = false;
      write_string(out, k);
      out += ':';
      Codec<V>::write(out, v);
    }
    out += '}';
  }
  template <class A>
  static std::string read(const typename A::Value& j, std::map<std::string, V>& out) {
    if (A::kind(j) != Kind::Object) return invalid_type<A>(j, "a map");
    out.clear();
    std::string err;
    A::for_each_member(j, [&](const std::string& key, const typename A::Value& v, std::string_view) {
      V item{};
      err = Codec<V>::template read<A>(v, item);
      if (!err.empty()) return false;
      // Assigns through operator[] because emplace would keep the first of two equal keys.
      out[key] = std::move(item);
      return true;
    });
    return err;
  }
};

// A unit-variant enumeration: written as its variant name; read from that
// name, or from an object whose one key is the name and whose value is null.
template <Enum E>
struct Codec<E> {
  // Yields an empty name for a value the table lacks, so every enumerator that may be written
  // needs its entry in `variants`.
  static std::string_view name_of(E e) {
    for (auto& [v, n] : EnumTraits<E>::variants)
      if (v == e) return n;
    return {};
  }
  static void write(std::string& out, E v) { write_string(out, name_of(v)); }

  template <class A>
  static std::string read_name(const std::string& s, const typename A::Value& at, E& out) {
    // Compares exactly, case included. `at` serves only to place the message. With the variants a
    // and b, "x" gives "unknown variant `x`, expected `a` or `b`" and the position.
    for (auto& [v, n] : EnumTraits<E>::variants) {
      if (n == s) {
        out = v;
        return {};
      }
    }
    return "unknown variant `" + s + "`, " + expected_variant_text(EnumTraits<E>::variants) + A::position(at);
  }

  template <class A>
  static std::string read(const typename A::Value& j, E& out) {
    switch (A::kind(j)) {
      case Kind::String: return read_name<A>(A::get_str(j), j, out);
      case Kind::Object: {
        // The members are counted in a walk of their own, so an object with none or several is
        // refused before `out` is touched.
        size_t members = 0;
        A::for_each_member(j, [&](const std::string&, const typename A::Value&, std::string_view) {
          ++members;
          return true;
        });
        if (members != 1) return invalid_value<A>(j, "map with a single key");
        std::string err;
        A::for_each_member(j, [&](const std::string& key, const typename A::Value& v, std::string_view) {
          // The name is checked first, so an unknown variant is reported even when its value is
          // wrong too. A wrong name is placed at the object, a wrong value at the value itself.
          err = read_name<A>(key, j, out);
          if (err.empty() && A::kind(v) != Kind::Null) err = invalid_type<A>(v, "unit");
          return false;
        });
        return err;
      }
      default: return invalid_type<A>(j, "string or map");
    }
  }
};

// ---------------------------------------------------------------------------
// Records

template <class R>
constexpr size_t field_count() {
  return std::tuple_size_v<std::decay_t<decltype(RecordTraits<R>::fields)>>;
}

template <class R>
std::string record_name() {
  return "struct " + std::string(RecordTraits<R>::name);
}
// Gives, for a record Persona with two fields, "struct Persona with 2 elements", the wording used
// when an array is too short.
template <class R>
std::string record_array_name() {
  return record_name<R>() + " with " + std::to_string(field_count<R>()) + " elements";
}

// Calls `f` with each field in table order and its index; the comma fold guarantees left to right.
// Each field has its own type, so `f` must be generic. The walk cannot be left early, which is why
// the readers test `err` at the top of their lambdas.
template <class R, class F>
void for_each_field(F&& f) {
  std::apply([&](const auto&... fs) {
    size_t i = 0;
    (f(fs, i++), ...);
  }, RecordTraits<R>::fields);
}

// Overwrites the member in both cases, so an initialiser written in the struct does not count as
// the default: a member declared as `int n = 5` without a function here becomes 0.
template <class Fld>
void apply_default(const Fld& f, typename Fld::record_type& r) {
  if (f.make_default) r.*(f.member) = f.make_default();
  else r.*(f.member) = typename Fld::member_type{};
}

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <Record R>
struct Codec<R> {
  static void write(std::string& out, const R& r) {
    out += '{';
    for_each_field<R>([&](const auto& f, size_t i) {
      if (i) out += ',';
      write_string(out, f.key);
      out += ':';
      // The codec follows from the member's declared type, so nested records, lists and optionals
      // are written by recursion.
      Codec<typename std::decay_t<decltype(f)>::member_type>::write(out, r.*(f.member));
    });
    out += '}';
  }

  template <class A>
  static std::string read(const typename A::Value& j, R& out) {
    switch (A::kind(j)) {
      case Kind::Object: return read_object<A>(j, out);
      case Kind::Array: return read_array<A>(j, out);
      default: return invalid_type<A>(j, record_name<R>());
    }
  }

  // Works in two passes: the members of the text are matched to fields, then the fields not seen
  // are filled in or reported. Members may come in any order, and a key that no field has is
  // ignored.
  template <class A>
  static std::string read_object(const typename A::Value& j, R& out) {
    constexpr size_t n = field_count<R>();
    // One flag per field, by table index. A record without fields still gets one element, since
    // C++ has no arrays of length zero.
    bool seen[n > 0 ? n : 1] = {};
    std::string err;
    A::for_each_member(j, [&](const std::string& key, const typename A::Value& v, std::string_view key_pos) {
      // Becomes false once a field has taken the key, so the rest of the fields are passed over.
      bool keep_going = true;
      for_each_field<R>([&](const auto& f, size_t i) {
        if (!keep_going || !err.empty() || key != f.key) return;
        keep_going = false;
        // Checked before reading, so a repeated key cannot replace the value already stored.
        if (seen[i]) {
          err = "duplicate field `" + std::string(f.key) + "`" + A::position_text(key_pos);
          return;
        }
        seen[i] = true;
        err = Codec<typename std::decay_t<decltype(f)>::member_type>::template read<A>(v, out.*(f.member));
      });
      return err.empty();
    });
    if (!err.empty()) return err;
    for_each_field<R>([&](const auto& f, size_t i) {
      using M = typename std::decay_t<decltype(f)>::member_type;
      // Only absent keys get here. A null that was sent counts as seen and went to the member's
      // codec, so a plain string refuses null even when it has a default.
      if (!err.empty() || seen[i]) return;
      // The declared default comes first, then an optional becomes absent, and only then is the
      // field missing. The `if constexpr` is needed because reset() would not compile for other
      // member types.
      if (f.has_default) apply_default(f, out);
      else if constexpr (IsOptional<M>::value) (out.*(f.member)).reset();
      else err = "missing field `" + std::string(f.key) + "`" + A::position(j);
    });
    return err;
  }

  // Matches items to fields by position, so changing the order of the table changes what the array
  // form means.
  template <class A>
  static std::string read_array(const typename A::Value& j, R& out) {
    size_t len = A::size(j);
    std::string err;
    for_each_field<R>([&](const auto& f, size_t i) {
      if (!err.empty()) return;
      if (i >= len) {
        // With a required "id" and a defaulted "icon", one item is enough, while an empty array
        // gives "invalid length 0". Unlike in the object form, an optional needs a declared
        // default to be left out.
        if (f.has_default) apply_default(f, out);
        else err = "invalid length " + std::to_string(i) + ", expected " + record_array_name<R>() + A::position(j);
        return;
      }
      err = Codec<typename std::decay_t<decltype(f)>::member_type>::template read<A>(A::at(j, i), out.*(f.member));
    });
    // Surplus items are checked last, so a bad value in an earlier item is reported before the
    // length.
    if (err.empty() && len > field_count<R>())
      err = "invalid length " + std::to_string(len) + ", expected fewer elements in array" + A::position(j);
    return err;
  }
};

// ---------------------------------------------------------------------------
// Entry points

template <class T>
void write(std::string& out, const T& value) {
  // Appends to `out` without clearing it, so a caller can build a larger text around the value.
  Codec<T>::write(out, value);
}

template <class T>
std::string to_json(const T& value) {
  std::string out;
  Codec<T>::write(out, value);
  return out;
}

// Reads a value of a request (already parsed); the error is the reader's message.
template <class T>
Expected<T, std::string> from_value(const nlohmann::json& j) {
  // T must be default constructible; the reader then fills this value in place, and it is returned
  // only when no error came back.
  T out{};
  std::string err = Codec<T>::template read<RequestSource>(j, out);
  if (!err.empty()) return unexpected(std::move(err));
  return out;
}

// Reads JSON text kept in the database: keys in text order, repeats refused,
// messages with their position.
template <class T>
Expected<T, std::string> from_stored_text(std::string_view text) {
  auto parsed = parse_stored(text);
  // Text that does not parse is reported with the parser's own message, before any field is looked
  // at.
  if (!parsed) return unexpected(std::move(parsed).error());
  T out{};
  std::string err = Codec<T>::template read<StoredSource>(*parsed, out);
  if (!err.empty()) return unexpected(std::move(err));
  return out;
}

}  // namespace corvana::json
