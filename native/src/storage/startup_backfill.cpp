/*
 * Brings older image rows up to date in passes that each run to completion once, then refreshes
 * stale tag statistics. A pass checks its tools, then its flag, walks a list of the live rows and
 * writes the flag only after the loop. A database error therefore leaves the flag unset, and the
 * next run walks the rows again. Failures to read an image are not errors here and do not hold the
 * flag back.
 */
#include "storage/startup_backfill.hpp"

#include "db/tag_aggregates_fill.hpp"
#include "db/transaction.hpp"

#include <vector>

#include "repositories/app_settings_repository.hpp"

namespace corvana {

namespace {

// A job counts as done as soon as its key exists, whatever the value.
Result<bool> flag_exists(db::DbConnection& conn, const char* key) {
  auto value = CORVANA_TRY(AppSettingsRepository::get(conn, key));
  return value.has_value();
}

Result<void> set_flag(db::DbConnection& conn, const char* key) {
  return AppSettingsRepository::set(conn, key, "true");
}

// Reads all rows into memory before returning, so the SELECT is no longer being stepped while the
// callers update the same table.
Result<std::vector<BackfillImage>> list_live_images(db::DbConnection& conn) {
  auto st = CORVANA_TRY(
      conn.prepare("SELECT id, image_local_path, thumbnail_local_path, width, height FROM source_images "
                   "WHERE is_deleted = 0 ORDER BY created_at DESC"));
  std::vector<BackfillImage> images;
  while (CORVANA_TRY(st.step())) {
    BackfillImage img;
    img.id = CORVANA_TRY(st.get_text(0));
    img.image_local_path = CORVANA_TRY(st.get_text(1));
    img.thumbnail_local_path = CORVANA_TRY(st.get_optional_text(2));
    img.width = CORVANA_TRY(st.get_optional_int64(3));
    img.height = CORVANA_TRY(st.get_optional_int64(4));
    images.push_back(std::move(img));
  }
  return images;
}

Result<void> set_dimensions(db::DbConnection& conn, const std::string& id, ImageSize size) {
  auto changed = CORVANA_TRY(conn.execute(
      "UPDATE source_images SET width = ?1, height = ?2, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?3",
      size.width, size.height, id));
  // The row was listed but is gone by the time of the update. The error ends the pass before its
  // flag is written.
  if (changed == 0)
    return unexpected(AppError::not_found("source_image " + id + " not found after setting dimensions"));
  return {};
}

// An absent value and 0 both mean that the size still has to be measured.
bool positive(const std::optional<std::int64_t>& v) { return v && *v != 0; }

}  // namespace

Result<void> backfill_image_dimensions(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                       const BackfillTools& tools, const LogSink& log) {
  if (!tools.probe_dimensions) return {};
  if (CORVANA_TRY(flag_exists(conn, kDimensionsBackfillDoneKey))) return {};
  std::uint32_t backfilled = 0;
  std::uint32_t unreadable = 0;
  for (const BackfillImage& img : CORVANA_TRY(list_live_images(conn))) {
    // Both sides must be set: a row with 800 x 0 is measured again and gets both values from the
    // probe.
    if (positive(img.width) && positive(img.height)) continue;
    auto size = tools.probe_dimensions(data_dir, img);
    // A size with a zero side counts as unreadable and is not stored, since the row would still
    // look unmeasured.
    if (!size || size->width == 0 || size->height == 0) {
      ++unreadable;
      continue;
    }
    CORVANA_TRY_VOID(set_dimensions(conn, img.id, *size));
    ++backfilled;
  }
  // Written even when some images were unreadable, so a lost file is not probed again at each
  // start.
  CORVANA_TRY_VOID(set_flag(conn, kDimensionsBackfillDoneKey));
  if (backfilled > 0 || unreadable > 0) {
    log("[startup_backfill] source image dimensions: " + std::to_string(backfilled) + " backfilled, " +
        std::to_string(unreadable) + " unreadable (file missing or corrupt)");
  }
  return {};
}

Result<void> repair_exif_orientation(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                     const BackfillTools& tools, const LogSink& log) {
  if (!tools.probe_dimensions || !tools.needs_orientation_repair || !tools.redraw_thumbnail) return {};
  if (CORVANA_TRY(flag_exists(conn, kExifRepairDoneKey))) return {};
  std::uint32_t repaired = 0;
  for (const BackfillImage& img : CORVANA_TRY(list_live_images(conn))) {
    if (!tools.needs_orientation_repair(data_dir, img)) continue;
    // Without a size the row keeps its old one, but the thumbnail is still redrawn and the image
    // counted.
    if (auto size = tools.probe_dimensions(data_dir, img)) {
      // A row of 4000 x 3000 whose photo has a quarter turn is probed as 3000 x 4000 and
      // rewritten. A half turn leaves the size equal, so the row and its local_updated_at stay
      // untouched. A missing side counts as a mismatch.
      bool matches = img.width && img.height && *img.width == std::int64_t{size->width} &&
                     *img.height == std::int64_t{size->height};
      if (!matches) CORVANA_TRY_VOID(set_dimensions(conn, img.id, *size));
    }
    if (img.thumbnail_local_path) tools.redraw_thumbnail(data_dir, img);
    ++repaired;
  }
  // A pass that stopped early can start over: sizes already corrected now match and are skipped,
  // and thumbnails are simply drawn again.
  CORVANA_TRY_VOID(set_flag(conn, kExifRepairDoneKey));
  if (repaired > 0) {
    log("[startup_backfill] EXIF orientation: " + std::to_string(repaired) +
        " image(s) re-measured / thumbnail regenerated upright");
  }
  return {};
}

Result<void> run_startup_backfills(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                   const BackfillTools& tools, const LogSink& log) {
  CORVANA_TRY_VOID(backfill_image_dimensions(conn, data_dir, tools, log));
  // Lists the rows afresh, so it compares against the sizes the first pass has just stored. An
  // error in either pass also keeps the tag refresh below from running.
  CORVANA_TRY_VOID(repair_exif_orientation(conn, data_dir, tools, log));
  // Tags a bundle left to be read again when it stopped before its end.
  CORVANA_TRY_VOID(db::with_transaction(conn, &db::refresh_stale_tag_stats));
  return {};
}

}  // namespace corvana
