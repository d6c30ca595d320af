#pragma once
// The first filling of the tag aggregates (image_tags, tag_stats,
// category_tag_counts) from the live tag rows already in a library, for the
// migration that adds them. Afterwards triggers keep them.
#include "db/db_connection.hpp"

namespace corvana::db {

// Registers on the connection (again is harmless):
//   corvana_fill_tag_aggregates()  fills the three empty aggregate tables in
//                                  one pass over the live chunks in image
//                                  order, the grouping done in memory; NULL,
//                                  or an error when a write fails.
Result<void> register_tag_aggregates_fill(DbConnection& conn);

}  // namespace corvana::db
