/*
 * Adds the demo card in a blocking job, then completes the reply: a thumbnail is queued if needed
 * and the paths are made absolute. A failed folder or job returns an error before that.
 */
#include "commands/demo_seed_commands.hpp"

#include <algorithm>
#include <system_error>

#include "catalogue/command_signatures.hpp"
#include "state/blocking_job.hpp"
#include "storage/image_codec.hpp"
#include "commands/image_import.hpp"
#include "storage/thumbnails.hpp"
#include "demo_seed/demo_seed.hpp"

namespace corvana::commands {

namespace fs = std::filesystem;

Result<std::optional<models::SourceImage>> seed_demo_image(AppHandle& app, AppState& state,
                                                           models::DemoSeedInput input) {
  fs::path dir = app.data_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return unexpected(AppError::io(ErrorCause::os(ec.value())));

  // The job borrows these locals by reference, so this call must not return before the job has
  // ended.
  auto seeded = CORVANA_TRY(run_blocking_job(app, [&]() -> Result<std::optional<models::SourceImage>> {
    auto conn = CORVANA_TRY(state.db_pool.get());
    return demo_seed::seed(dir, conn, input);
  }));
  if (!seeded) return std::nullopt;

  models::SourceImage image = std::move(*seeded);
  // Comes before the path rewrite below, so the queue gets the stored path; a picture of unknown
  // size or with no side over the limit queues nothing.
  if (!image.thumbnail_local_path && image.width && image.height &&
      std::max(*image.width, *image.height) > storage::kThumbnailMaxSide)
    queue_thumbnail(app, state.db_pool, dir, image.id, image.image_local_path);
  absolute_reply_paths(dir, image);
  return std::optional<models::SourceImage>(std::move(image));
}

std::vector<catalogue::BodyBinding> demo_seed_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::seed_demo_image>("seed_demo_image", &seed_demo_image),
  };
}

}  // namespace corvana::commands
