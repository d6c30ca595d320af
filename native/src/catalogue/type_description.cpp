/*
 * Looks up registered types, supplies the built-in text and result types, and converts names
 * between their JSON, declared and file forms. The Describe templates in the header register types
 * with these helpers and pass on references by key, which find resolves to the full description.
 */
#include "catalogue/type_description.hpp"

#include <cctype>

namespace corvana::catalogue {

const TypeDescription* TypeCollection::find(const std::string& key) const {
  auto it = index_.find(key);
  // SIZE_MAX marks a type whose fill is still running: it has no entry in types_ yet.
  if (it == index_.end() || it->second == SIZE_MAX) return nullptr;
  // Points into the vector, so a later registration may invalidate it.
  return &types_[it->second];
}

DescribedType TypeCollection::text() {
  return register_type(std::string(kTextKey), [](TypeCollection&, TypeDescription& d) {
    d.name = "String";
    d.module_path = "alloc::string";
    d.definition = DescribedType::prim(kStr);
  });
}

DescribedType TypeCollection::result_of(DescribedType ok) {
  DescribedType err = text();
  register_type(std::string(kResultKey), [](TypeCollection&, TypeDescription& d) {
    d.name = "Result";
    d.module_path = "core::result";
    d.generic_params = {"T", "E"};
    DescribedType body;
    body.kind = DescribedType::Kind::Structure;
    DescribedType t;
    t.kind = DescribedType::Kind::GenericParam;
    t.key = "T";
    DescribedType e;
    e.kind = DescribedType::Kind::GenericParam;
    e.key = "E";
    body.fields.emplace_back("ok", FieldDescription{t});
    body.fields.emplace_back("err", FieldDescription{e});
    d.definition = std::move(body);
  });
  // The registered body holds only the placeholders T and E; the actual types travel with each
  // reference, so one entry serves different results.
  return DescribedType::reference(std::string(kResultKey), {{"T", std::move(ok)}, {"E", std::move(err)}});
}

std::string module_path_of(std::string_view module) {
  if (module.find("::") != std::string_view::npos) return std::string(module);
  return "corvana_lib::models::" + std::string(module);
}

std::string source_file_of(const std::string& module_path) {
  // Drops the first segment. The path must contain "::", which module_path_of ensures.
  std::string rest = module_path.substr(module_path.find("::") + 2);
  std::string out = "src";
  size_t start = 0;
  while (true) {
    size_t p = rest.find("::", start);
    out += '\\';
    out += rest.substr(start, p == std::string::npos ? std::string::npos : p - start);
    if (p == std::string::npos) break;
    start = p + 2;
  }
  return out;
}

std::string declared_variant_name(std::string_view json_name) {
  std::string out = snake_to_camel(json_name);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Undoes snake_to_camel only where a letter follows each underscore: "created_at" survives the
// round trip, but "line_1" becomes "line1" and stays so.
std::string camel_to_snake(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string snake_to_camel(std::string_view name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      // Repeated underscores count as one and trailing ones vanish; a leading one capitalises the
      // first letter.
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

}  // namespace corvana::catalogue
