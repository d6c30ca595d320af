#pragma once
// SQL functions that fold text by the same rules as the C++ code, so that a
// query or a migration derives exactly the keys the repositories write.
#include "db/db_connection.hpp"

namespace corvana::db {

// Registers on the connection (again is harmless):
//   corvana_unicode_lower(text)  full Unicode lower case (unicode_lower)
//   corvana_tag_text(text)       one comma-free piece trimmed as a chunk tag
//                                (white space, then edge punctuation)
Result<void> register_text_functions(DbConnection& conn);

}  // namespace corvana::db
