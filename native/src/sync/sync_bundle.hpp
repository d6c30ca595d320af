#pragma once
// Applying another device's metadata bundle: every row of the seven syncable
// tables, each merged by the newest-wins rule of its repository. A row that
// cannot be stored safely, or whose merge fails, is skipped with one line on
// standard error.
//
// A bundle may hold every row of a large library, so it is written in
// batches of at most kBatchRows rows and about kBatchTime, each its own
// transaction: the write lock is never held for longer than one batch, and other writers (the user's own
// edits, other bundles) get their turn in between. A failure of a batch (a
// local stamp that cannot be compared, a failed commit) rolls back that batch
// and answers the error; the batches before it stay, and since every row
// merges newest-wins, applying the same bundle again completes it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_connection.hpp"
#include "db/db_pool.hpp"
#include "util/log.hpp"
#include "models/source_image.hpp"
#include "models/sync_local.hpp"

namespace corvana::sync_bundle {

// The syncable tables in the order every bundle walks them.
inline constexpr std::string_view BUNDLE_TABLES[] = {
    "personas",         "source_images",    "prompt_chunks",   "persona_source_image_mappings",
    "template_folders", "prompt_templates", "tag_translations"};

// Rows and time per transaction when a bundle is applied: the time decides
// unless the rows are few and slow. Each commit costs about as much as
// thousands of rows (the pages of the tag indexes written again, the
// full-text index's new segment), so a batch runs long while nobody else
// writes and ends after a twentieth of its time (100 ms) once a writer waits.
inline constexpr std::size_t kBatchRows = 100000;
inline constexpr std::chrono::milliseconds kBatchTime{2000};
// Chunks merged by one statement: short enough that a batch ends close to
// its time.
inline constexpr std::size_t kSliceRows = 1000;

// The newest change stamp a row from another device may carry: this device's
// clock one day ahead, as "YYYY-MM-DD HH:MM:SS" in UTC.
std::string latest_acceptable_stamp();

// A synced row's `localUpdatedAt` decides newest-wins on every device, so it
// must be a stamp of the one form the database writes and not lie in the
// future (beyond `latest`): a stamp such as "zzz" would otherwise win forever.
// InvalidInput otherwise.
Result<void> check_synced_stamp(std::string_view stamp, std::string_view latest);

// The stored paths of a synced image must be plain storage paths (InvalidPath
// of validate_storage_path) and exactly the ones the image store writes for
// that row's own id: images/<id>/<id>.<ext> and thumbnails/<id>/<id>.jpg
// (InvalidInput otherwise). Anything else could name a file that is not the
// image's own, which deleting the image would then remove.
Result<void> check_synced_image_paths(const models::SourceImage& row);

// A persona from another device carries the same kind of id as an image: a
// lower-case UUID, the only form this app makes. An id such as "../../x" or
// "" would otherwise be stored, and later end up in file names, URLs and
// lookups that expect an id. InvalidInput otherwise.
Result<void> check_synced_persona_id(std::string_view id);

// Whether `incoming_stamp` is newer than the local row's `local_updated_at`
// (byte order of the texts; a tombstone is a local row). True when there is
// no local row. `table` must be one of the id-keyed tables of BUNDLE_TABLES.
Result<bool> is_newer_than_local(db::DbConnection& conn, std::string_view table, const std::string& id,
                                 const std::string& incoming_stamp);

// Applies the rows and answers how many changed something here. `log`
// receives the skip lines (standard error when empty). With
// `tombstoned_images`, the ids of the images that a row of the bundle turned
// into a tombstone here are added to it, also when a later batch fails.
Result<std::uint32_t> apply_bundle(db::DbConnection& conn, const models::SyncBundleRows& rows,
                                   const LogSink& log = {}, std::size_t batch_rows = kBatchRows,
                                   std::vector<std::string>* tombstoned_images = nullptr);

// A delete that arrives from another device is a delete here too: the files
// of each image among `image_ids` that is a tombstone now, once its
// tombstone has committed, are removed as a local delete removes them (only
// from the image's own two folders; what cannot be removed is left for the
// start-up sweep, which finishes the deletes of tombstones). An image that a
// newer live row has brought back meanwhile keeps its files. Answers how
// many images had files removed.
Result<std::size_t> remove_files_of_tombstones(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                               const std::vector<std::string>& image_ids);

// Borrows a pooled connection and applies the bundle on it; with a data
// directory, the files of the images it deleted are removed afterwards.
Result<std::uint32_t> apply_sync_bundle_blocking(db::DbPool& pool, const models::SyncBundleRows& rows,
                                                 const std::filesystem::path& data_dir = {});

}  // namespace corvana::sync_bundle
