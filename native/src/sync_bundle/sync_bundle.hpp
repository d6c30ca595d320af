#pragma once
// Applying another device's metadata bundle: every row of the seven syncable
// tables, in one transaction, each row merged by the newest-wins rule of its
// repository. A row that cannot be stored safely, or whose upsert fails, is
// skipped with one line on standard error; a failure of the transaction itself
// (the newer check, the commit) leaves nothing of the bundle behind.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/db_connection.hpp"
#include "db/db_pool.hpp"
#include "lib/log.hpp"
#include "models/sync_local.hpp"

namespace corvana::sync_bundle {

// The syncable tables in the order every bundle walks them.
inline constexpr std::string_view BUNDLE_TABLES[] = {
    "personas",         "source_images",    "prompt_chunks",   "persona_source_image_mappings",
    "template_folders", "prompt_templates", "tag_translations"};

// Whether `incoming_stamp` is newer than the local row's `local_updated_at`
// (byte order of the texts; a tombstone is a local row). True when there is
// no local row. `table` must be one of the id-keyed tables of BUNDLE_TABLES.
Result<bool> is_newer_than_local(db::DbConnection& conn, std::string_view table, const std::string& id,
                                 const std::string& incoming_stamp);

// Applies the rows and answers how many changed something here. `log`
// receives the skip lines (standard error when empty).
Result<std::uint32_t> apply_bundle(db::DbConnection& conn, const models::SyncBundleRows& rows,
                                   const LogSink& log = {});

// Borrows a pooled connection and applies the bundle on it.
Result<std::uint32_t> apply_sync_bundle_blocking(db::DbPool& pool, const models::SyncBundleRows& rows);

}  // namespace corvana::sync_bundle
