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

// Deferred upkeep for a writer of many rows, inside its own write
// transaction: after defer_tag_index the changes of the tag index are only
// collected; fold_deferred_tag_index applies them in one pass and ends the
// deferral, and must run before that transaction commits. Tags whose oldest
// or newest row went are marked stale; refresh_stale_tag_stats reads their
// extremes again from their rows (run once the writer is done; cheap when
// nothing is marked).
Result<void> defer_tag_index(DbConnection& conn);
Result<void> fold_deferred_tag_index(DbConnection& conn);
Result<void> refresh_stale_tag_stats(DbConnection& conn);

}  // namespace corvana::db
