#include "storage/image_backfill_tools.hpp"

#include "storage/image_storage.hpp"
#include "storage/thumbnails.hpp"

namespace corvana::commands {

BackfillTools image_backfill_tools() {
  BackfillTools tools;
  tools.probe_dimensions = [](const std::filesystem::path& dir,
                              const BackfillImage& img) -> std::optional<ImageSize> {
    auto dims = storage::stored_image_dimensions(dir, img.image_local_path);
    if (!dims) return std::nullopt;
    return ImageSize{dims->width, dims->height};
  };
  tools.needs_orientation_repair = [](const std::filesystem::path& dir, const BackfillImage& img) {
    auto path = storage::resolve_stored_path(dir, img.image_local_path);
    return path && storage::read_image_orientation(*path) != 1;
  };
  // Start-up runs before any command, alone: no permit needed. The new file
  // lands at thumbnails/<id>/<id>.jpg; the recorded path is left as it is.
  tools.redraw_thumbnail = [](const std::filesystem::path& dir, const BackfillImage& img) {
    (void)storage::generate_thumbnail(dir, img.id, img.image_local_path);
  };
  return tools;
}

}  // namespace corvana::commands
