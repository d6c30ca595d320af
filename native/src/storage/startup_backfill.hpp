#pragma once
// One-time repairs of the image rows of older databases, run at start-up on the
// migration connection. Each records a flag in app_settings when it completes
// and does nothing while the flag row exists (whatever its value).
//
// The per-image work (probing a stored file, reading its EXIF orientation,
// redrawing a thumbnail) is supplied by the image code through BackfillTools;
// a repair whose tools are missing is skipped without writing its flag, so a
// later build that has them still runs it once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "db/db_connection.hpp"
#include "util/log.hpp"

namespace corvana {

inline constexpr const char* kDimensionsBackfillDoneKey = "startup_backfill_dimensions_done";
inline constexpr const char* kExifRepairDoneKey = "startup_exif_orientation_repair_done";

// The columns of a live source_images row that the repairs look at.
struct BackfillImage {
  std::string id;
  std::string image_local_path;  // relative storage path
  std::optional<std::string> thumbnail_local_path;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct BackfillTools {
  // The displayed size of the stored image (after EXIF orientation); nothing
  // when the file is missing, unreadable or not an image.
  std::function<std::optional<ImageSize>(const std::filesystem::path& data_dir, const BackfillImage&)>
      probe_dimensions;
  // True when the stored file's EXIF orientation asks for a rotation or flip.
  std::function<bool(const std::filesystem::path& data_dir, const BackfillImage&)> needs_orientation_repair;
  // Redraws the image's thumbnail upright at its recorded place; failures are ignored.
  std::function<void(const std::filesystem::path& data_dir, const BackfillImage&)> redraw_thumbnail;
};

// Gives every live image without a positive width and height its size.
Result<void> backfill_image_dimensions(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                       const BackfillTools& tools, const LogSink& log = log_stderr);
// Re-measures every live image with an EXIF rotation or flip and redraws its thumbnail.
Result<void> repair_exif_orientation(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                     const BackfillTools& tools, const LogSink& log = log_stderr);
// Both, in order; the first error is returned.
Result<void> run_startup_backfills(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                   const BackfillTools& tools, const LogSink& log = log_stderr);

}  // namespace corvana
