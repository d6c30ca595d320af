/*
 * Words the part of a reader's message that names the value it was given, such as "integer `5`" or
 * "map", for the templates that build the full error.
 */
#include "json/record.hpp"

namespace corvana::json {

// Only the argument that belongs to `kind` is read. `s` is dereferenced for String alone, so every
// other kind may pass nullptr.
std::string found_text(Kind kind, bool b, uint64_t u, int64_t i, double d, const std::string* s) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return b ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(u) + "`";
    case Kind::Signed: return "integer `" + std::to_string(i) + "`";
    case Kind::Float: return "floating point `" + float_text(d) + "`";
    case Kind::String: return "string " + debug_quote(*s);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return {};
}

}  // namespace corvana::json
