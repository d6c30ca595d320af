#pragma once
// Typed descriptions of every record and command argument, built from the
// same field tables as the JSON readers and writers. The bindings exporter
// renders them as the front end's TypeScript types.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/record.hpp"

namespace corvana::catalogue {

// Primitive codes of the description model.
enum PrimitiveKind : int {
  kI8 = 0, kI16 = 1, kI32 = 2, kI64 = 3, kI128 = 4, kIsize = 5,
  kU8 = 6, kU16 = 7, kU32 = 8, kU64 = 9, kU128 = 10, kUsize = 11,
  kF16 = 12, kF32 = 13, kF64 = 14, kF128 = 15, kBool = 16, kChar = 17, kStr = 18,
};

struct FieldDescription;

struct VariantDescription {
  std::string name;  // declared name, capitalised ("Json")
  std::string doc;
};

struct DescribedType {
  enum class Kind { Primitive, Nullable, List, Map, Reference, GenericParam, Tuple, Structure, Enumeration };
  Kind kind = Kind::Tuple;
  int primitive = 0;                  // Primitive
  std::vector<DescribedType> inner;   // Nullable: 1, List: 1, Map: key and value, Tuple: elements
  std::string key;                    // Reference: the registered type's key; GenericParam: its name
  std::vector<std::pair<std::string, DescribedType>> generic_args;  // Reference
  std::vector<std::pair<std::string, FieldDescription>> fields;      // Structure
  std::vector<VariantDescription> variants;                          // Enumeration
  std::map<std::string, std::string> attributes;                     // Structure, Enumeration

  // Defined below, once FieldDescription is complete: until then neither a
  // pair of it nor one of this type can be made or destroyed.
  DescribedType();
  DescribedType(const DescribedType&);
  DescribedType(DescribedType&&) noexcept;
  DescribedType& operator=(const DescribedType&);
  DescribedType& operator=(DescribedType&&) noexcept;
  ~DescribedType();
  static DescribedType prim(int code);
  static DescribedType wrap(Kind k, DescribedType inner);
  static DescribedType reference(std::string key);
  static DescribedType reference(std::string key, std::vector<std::pair<std::string, DescribedType>> args);
  static DescribedType unit();
};

struct FieldDescription {
  DescribedType type;
  std::string doc;
  std::map<std::string, bool> attributes;  // "default" -> true for fields that take a default
  bool optional = false;
};

inline DescribedType::DescribedType() = default;
inline DescribedType::DescribedType(const DescribedType&) = default;
inline DescribedType::DescribedType(DescribedType&&) noexcept = default;
inline DescribedType& DescribedType::operator=(const DescribedType&) = default;
inline DescribedType& DescribedType::operator=(DescribedType&&) noexcept = default;
inline DescribedType::~DescribedType() = default;

inline DescribedType DescribedType::prim(int code) {
  DescribedType t;
  t.kind = Kind::Primitive;
  t.primitive = code;
  return t;
}
inline DescribedType DescribedType::wrap(Kind k, DescribedType inner) {
  DescribedType t;
  t.kind = k;
  t.inner.push_back(std::move(inner));
  return t;
}
inline DescribedType DescribedType::reference(std::string key,
                                              std::vector<std::pair<std::string, DescribedType>> args) {
  DescribedType t;
  t.kind = Kind::Reference;
  t.key = std::move(key);
  t.generic_args = std::move(args);
  return t;
}
inline DescribedType DescribedType::reference(std::string key) { return reference(std::move(key), {}); }
inline DescribedType DescribedType::unit() { return DescribedType{}; }

struct SourceLocation {
  std::string file;
  uint32_t line = 0;
  uint32_t column = 0;
};

struct TypeDescription {
  std::optional<DescribedType> definition;
  std::string name;
  std::string doc;
  std::string module_path;
  std::vector<std::string> generic_params;
  SourceLocation location;
  std::string key;
};

// Keys of the built-in named types.
inline constexpr std::string_view kTextKey = "alloc::string::String";
inline constexpr std::string_view kListKey = "alloc::vec::Vec";
inline constexpr std::string_view kMapKey = "std::collections::HashMap";
inline constexpr std::string_view kResultKey = "core::result::Result";

// The attribute keys the program sets.
inline constexpr std::string_view kRenameSerialize = "rename_all_serialize";
inline constexpr std::string_view kRenameDeserialize = "rename_all_deserialize";
inline constexpr std::string_view kFieldDefault = "default";

class TypeCollection {
 public:
  bool contains(const std::string& key) const { return index_.count(key) != 0; }
  const TypeDescription* find(const std::string& key) const;
  // Registered types in registration order.
  const std::vector<TypeDescription>& types() const { return types_; }
  size_t count() const { return types_.size(); }

  // Registers `key` once, running `fill` on its fresh entry (which may register
  // further types first); later calls only give the reference.
  template <class Fill>
  DescribedType register_type(const std::string& key, Fill&& fill) {
    if (!index_.count(key)) {
      index_[key] = SIZE_MAX;  // reserved: a type that contains itself stops here
      TypeDescription d;
      d.key = key;
      fill(*this, d);
      index_[key] = types_.size();
      types_.push_back(std::move(d));
    }
    return DescribedType::reference(key);
  }

  DescribedType text();
  // result of T with the error text
  DescribedType result_of(DescribedType ok);

 private:
  std::vector<TypeDescription> types_;
  std::map<std::string, size_t> index_;
};

std::string module_path_of(std::string_view module);
// "corvana_lib::models::persona" -> "src\\models\\persona", as the declaring file is named.
std::string source_file_of(const std::string& module_path);
// "unlocked" -> "Unlocked", "not_found" -> "NotFound": the declared name of a variant.
std::string declared_variant_name(std::string_view json_name);
std::string camel_to_snake(std::string_view key);
std::string snake_to_camel(std::string_view name);

template <class T, class = void>
struct Describe;

template <class T>
DescribedType describe(TypeCollection& c) {
  return Describe<T>::get(c);
}

template <> struct Describe<bool> { static DescribedType get(TypeCollection&) { return DescribedType::prim(kBool); } };
template <> struct Describe<uint8_t> { static DescribedType get(TypeCollection&) { return DescribedType::prim(kU8); } };
template <> struct Describe<uint16_t> { static DescribedType get(TypeCollection&) { return DescribedType::prim(kU16); } };
template <> struct Describe<uint32_t> { static DescribedType get(TypeCollection&) { return DescribedType::prim(kU32); } };
template <> struct Describe<int32_t> { static DescribedType get(TypeCollection&) { return DescribedType::prim(kI32); } };
template <> struct Describe<double> { static DescribedType get(TypeCollection&) { return DescribedType::prim(kF64); } };
template <> struct Describe<std::string> { static DescribedType get(TypeCollection& c) { return c.text(); } };

// 64-bit integers cannot cross to the front end exactly: refuse them when the
// program is compiled.
template <class T>
struct Describe<T, std::enable_if_t<std::is_integral_v<T> && sizeof(T) == 8>> {
  static_assert(sizeof(T) != 8, "64-bit integers are not allowed in commands or records; use u32/i32 or f64");
};

template <class T>
struct Describe<std::optional<T>> {
  static DescribedType get(TypeCollection& c) {
    return DescribedType::wrap(DescribedType::Kind::Nullable, describe<T>(c));
  }
};

template <class T>
struct Describe<std::vector<T>> {
  static DescribedType get(TypeCollection& c) {
    return DescribedType::wrap(DescribedType::Kind::List, describe<T>(c));
  }
};

template <class V>
struct Describe<std::map<std::string, V>> {
  static DescribedType get(TypeCollection& c) {
    DescribedType t;
    t.kind = DescribedType::Kind::Map;
    t.inner.push_back(c.text());
    t.inner.push_back(describe<V>(c));
    return t;
  }
};

template <json::Record R>
struct Describe<R> {
  static DescribedType get(TypeCollection& c) {
    using Traits = json::RecordTraits<R>;
    std::string module = module_path_of(Traits::module);
    std::string key = module + "::" + std::string(Traits::name);
    return c.register_type(key, [&](TypeCollection& col, TypeDescription& d) {
      d.name = std::string(Traits::name);
      d.module_path = module;
      d.doc = std::string(Traits::doc);
      d.location.file = source_file_of(module);
      DescribedType body;
      body.kind = DescribedType::Kind::Structure;
      json::for_each_field<R>([&](const auto& f, size_t) {
        using M = typename std::decay_t<decltype(f)>::member_type;
        FieldDescription fd;
        fd.doc = std::string(f.doc);
        if (f.has_default) fd.attributes[std::string(kFieldDefault)] = true;
        fd.type = describe<M>(col);
        body.fields.emplace_back(camel_to_snake(f.key), std::move(fd));
      });
      body.attributes[std::string(kRenameSerialize)] = "camelCase";
      body.attributes[std::string(kRenameDeserialize)] = "camelCase";
      d.definition = std::move(body);
    });
  }
};

template <json::Enum E>
struct Describe<E> {
  static DescribedType get(TypeCollection& c) {
    using Traits = json::EnumTraits<E>;
    std::string module = module_path_of(Traits::module);
    std::string key = module + "::" + std::string(Traits::name);
    return c.register_type(key, [&](TypeCollection&, TypeDescription& d) {
      d.name = std::string(Traits::name);
      d.module_path = module;
      d.doc = std::string(Traits::doc);
      d.location.file = source_file_of(module);
      DescribedType body;
      body.kind = DescribedType::Kind::Enumeration;
      for (size_t i = 0; i < Traits::variants.size(); ++i) {
        VariantDescription vd;
        vd.name = declared_variant_name(Traits::variants[i].second);
        if constexpr (requires { Traits::variant_docs; }) vd.doc = std::string(Traits::variant_docs[i]);
        body.variants.push_back(std::move(vd));
      }
      body.attributes[std::string(kRenameSerialize)] = std::string(Traits::rename);
      body.attributes[std::string(kRenameDeserialize)] = std::string(Traits::rename);
      d.definition = std::move(body);
    });
  }
};

}  // namespace corvana::catalogue
