/*
 * Lets SQL call the C++ text folds: a template wraps each fold in the callback signature SQLite
 * expects, and registration installs one instance per fold on the given connection, stopping at
 * the first error.
 */
#include "db/text_functions.hpp"

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "util/text.hpp"

namespace corvana::db {

namespace {

template <std::string (*Fold)(std::string_view)>
void text_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* text = sqlite3_value_text(argv[0]);
  if (!text) {
    sqlite3_result_null(ctx);
    return;
  }
  // The byte count is read after the text, since fetching the text may convert the value to UTF-8
  // and change its length.
  std::string folded = Fold(std::string_view(reinterpret_cast<const char*>(text), sqlite3_value_bytes(argv[0])));
  // SQLite has to copy the bytes here, because the folded string is destroyed on return.
  sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

std::string lower(std::string_view text) { return unicode_lower(text); }
std::string tag_text(std::string_view text) { return std::string(tag_text_of(text)); }

Result<void> register_one(DbConnection& conn, const char* name, void (*fn)(sqlite3_context*, int, sqlite3_value**)) {
  int rc = sqlite3_create_function_v2(conn.raw(), name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, fn, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return unexpected(sqlite_error(conn.raw(), rc));
  return {};
}

}  // namespace

Result<void> register_text_functions(DbConnection& conn) {
  CORVANA_TRY_VOID(register_one(conn, "corvana_unicode_lower", &text_function<&lower>));
  return register_one(conn, "corvana_tag_text", &text_function<&tag_text>);
}

}  // namespace corvana::db
