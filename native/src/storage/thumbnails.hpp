#pragma once
// Thumbnails of the image library: making one from a stored original, the
// limits every making shares (one at a time per core, and one memory budget
// for all decodes), the workers that make and record the thumbnail of each
// new image, the record of the images whose thumbnail is still to be looked
// at or cannot be made, and the regeneration of thumbnails that synced rows
// name but this device does not have.
#include <chrono>
#include <condition_variable>
#include <mutex>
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

// What one making came to.
enum class ThumbnailOutcome {
  Made,         // written and inside the directory: `stored_path` names it
  Fits,         // the picture fits in 512 by 512: it needs none
  Undecodable,  // the original is there but cannot be decoded (for good)
  NotMade,      // no original to read, or the file could not be written
};
struct ThumbnailMaking {
  ThumbnailOutcome outcome = ThumbnailOutcome::NotMade;
  std::string stored_path;
};

// Makes thumbnails/<id>/<id>.jpg from the stored original, after waiting for
// room in the decode budget for what its decoding takes.
ThumbnailMaking make_thumbnail_file(const std::filesystem::path& data_dir, const std::string& image_id,
                                    const std::string& stored_image_path);

// The same, answering only the stored path of the thumbnail; nothing when it
// was not made (cannot be read or decoded, fits in 512 by 512 already, or the
// file cannot be written inside `data_dir`).
std::optional<std::string> generate_thumbnail(const std::filesystem::path& data_dir,
                                              const std::string& image_id,
                                              const std::string& stored_image_path);

}  // namespace storage

// How many thumbnails are made at once in the whole process: one per core,
// at least two and at most 8. Every making outside start-up holds one of
// these permits.
unsigned thumbnail_concurrency();
void acquire_thumbnail_permit();
void release_thumbnail_permit();

struct ThumbnailPermit {
  ThumbnailPermit() { acquire_thumbnail_permit(); }
  ~ThumbnailPermit() { release_thumbnail_permit(); }
  ThumbnailPermit(const ThumbnailPermit&) = delete;
  ThumbnailPermit& operator=(const ThumbnailPermit&) = delete;
};

// Bytes that decodes may take at once, shared by every making: each waits,
// in the order they came, until what it needs fits beside the others; one
// that needs more than the whole budget runs alone.
class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t bytes) : budget_(bytes) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;
  void reserve(std::uint64_t bytes);
  void release(std::uint64_t bytes);
  std::uint64_t budget() const { return budget_; }
  std::uint64_t in_use() const;
  std::size_t waiting() const;

 private:
  const std::uint64_t budget_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t used_ = 0;
  std::uint64_t next_ticket_ = 0, serving_ = 0;
};

// The process's budget: a sixteenth of the memory, between 256 MiB and 1 GiB.
DecodeBudget& decode_budget();

struct DecodeReservation {
  DecodeReservation(DecodeBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {
    budget_.reserve(bytes_);
  }
  ~DecodeReservation() { budget_.release(bytes_); }
  DecodeReservation(const DecodeReservation&) = delete;
  DecodeReservation& operator=(const DecodeReservation&) = delete;

 private:
  DecodeBudget& budget_;
  std::uint64_t bytes_;
};

// Queues the making of the image's thumbnail (one retry after 300 ms) on the
// thumbnail workers, which record its path (waiting a few times for a pooled
// connection) and send "source-image-thumbnail-ready". No thread is started
// per image: the workers are as many as thumbnail_concurrency(), started
// when work comes and ended when idle. `app` must outlive the work (the
// program waits for it before its host goes).
void queue_thumbnail(AppHandle& app, db::DbPool pool, std::filesystem::path data_dir, std::string image_id,
                     std::string stored_image_path);
// The body of that work.
void generate_thumbnail_thread(AppHandle& app, const db::DbPool& pool, const std::filesystem::path& data_dir,
                               const std::string& image_id, const std::string& stored_image_path,
                               const LogSink& log = log_stderr);

// Waits until all queued thumbnail work and every regeneration run has ended,
// and has the background look over the rows stop where it is (it goes on at
// the next start). Tests do, before they drop the handle and directory the
// work uses.
void wait_for_thumbnail_threads();
// The same for at most `limit`: true when they all ended. The program waits
// so before its host goes, which the work uses to tell the page.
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
// to be larger than 512 pixels. Only the images on record as still to be
// looked at are read (new rows, files found missing), so a library with
// every thumbnail in place answers at once; those found in order, or gone,
// leave the record, and those that cannot be made stay on it as failed.
Result<std::vector<BackfillItem>> find_missing_thumbnails(db::DbConnection& conn,
                                                          const std::filesystem::path& data_dir);

// The record: the image's thumbnail is in order (it leaves the record), or
// cannot be made from its original (kept as failed, never tried again).
Result<void> forget_thumbnail_check(db::DbConnection& conn, const std::string& image_id);
Result<void> record_thumbnail_failed(db::DbConnection& conn, const std::string& image_id);

// Looks over up to `limit` image rows after where the background look got
// to, putting those whose thumbnail went missing on the record. False once
// the pass has reached the last row (the pass is then over).
Result<bool> look_over_thumbnails(db::DbConnection& conn, const std::filesystem::path& data_dir, int limit);

// Starts the background look over every row, slice by slice at low priority,
// when a pass is due (none has ended yet, or the last ended a day ago) and
// none is running. It records what it finds; the next regeneration makes it.
void start_thumbnail_look_over(db::DbPool pool, std::filesystem::path data_dir);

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
