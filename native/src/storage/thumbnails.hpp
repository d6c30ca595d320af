#pragma once
// Thumbnails of the image library: making one from a stored original, the
// process-wide limit of two makings at a time, the detached thread that makes
// and records the thumbnail of one new image, and the regeneration of
// thumbnails that synced rows name but this device does not have.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/db_pool.hpp"
#include "util/app_handle.hpp"
#include "util/log.hpp"
#include "models/thumbnail_backfill_report.hpp"

namespace corvana {

namespace storage {

// Makes thumbnails/<id>/<id>.jpg from the stored original and answers its
// stored path; nothing when the original cannot be read or decoded, fits in
// 512 by 512 already, or the file cannot be written inside `data_dir`.
std::optional<std::string> generate_thumbnail(const std::filesystem::path& data_dir,
                                              const std::string& image_id,
                                              const std::string& stored_image_path);

}  // namespace storage

// The two permits of THUMBNAIL_PERMITS: every thumbnail making outside start-up
// holds one, so at most two decodes run at once in the whole process.
void acquire_thumbnail_permit();
void release_thumbnail_permit();

struct ThumbnailPermit {
  ThumbnailPermit() { acquire_thumbnail_permit(); }
  ~ThumbnailPermit() { release_thumbnail_permit(); }
  ThumbnailPermit(const ThumbnailPermit&) = delete;
  ThumbnailPermit& operator=(const ThumbnailPermit&) = delete;
};

// Starts a detached thread that makes the image's thumbnail (one retry after
// 300 ms), records its path (waiting a few times for a pooled connection)
// and sends "source-image-thumbnail-ready". `app`
// must outlive the thread (the program waits for these threads before its
// host goes).
void start_thumbnail_thread(AppHandle& app, db::DbPool pool, std::filesystem::path data_dir,
                            std::string image_id, std::string stored_image_path);
// The body of that thread.
void generate_thumbnail_thread(AppHandle& app, const db::DbPool& pool, const std::filesystem::path& data_dir,
                               const std::string& image_id, const std::string& stored_image_path,
                               const LogSink& log = log_stderr);

// Waits until every detached thumbnail thread and regeneration run has ended.
// Tests do, before they drop the handle and directory the threads use.
void wait_for_thumbnail_threads();
// The same for at most `limit`: true when they all ended. The program waits
// so before its host goes, which the threads use to tell the page.
bool wait_for_thumbnail_threads(std::chrono::milliseconds limit);

// One image whose recorded thumbnail file is missing on this device.
struct BackfillItem {
  std::string id;
  std::string image_local_path;
  std::string thumbnail_local_path;
  bool operator==(const BackfillItem&) const = default;
};

// Live images (newest first) whose original is present and whose thumbnail
// is missing: a recorded, valid thumbnail path without its file (leaving out
// pictures known to fit in 512 by 512), or no path at all for a picture known
// to be larger than 512 pixels.
Result<std::vector<BackfillItem>> find_missing_thumbnails(db::DbConnection& conn,
                                                          const std::filesystem::path& data_dir);

// Records a regenerated thumbnail without touching the change stamp (the file
// is local to this device). Nothing to write when the path is the recorded
// one. On failure, or when the image is gone, the new file is removed.
Result<void> set_local_thumbnail_path(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                      const BackfillItem& item, const std::string& new_path);

// One regeneration run: two workers remake the items, and the ids made are
// sent as "source-image-thumbnails-ready" at most once a second, the rest at the end.
void thumbnail_backfill(AppHandle& app, const db::DbPool& pool, const std::filesystem::path& data_dir,
                        std::vector<BackfillItem> items, const LogSink& log = log_stderr);

// Starts one regeneration run on a detached thread that the waits above count;
// `on_end` runs when the run ends, however it ends. False when no thread could
// be started (then `on_end` does not run).
bool start_thumbnail_backfill(AppHandle& app, db::DbPool pool, std::filesystem::path data_dir,
                              std::vector<BackfillItem> items, std::function<void()> on_end);

}  // namespace corvana
