/*
 * Starts one background run that remakes missing thumbnails and answers with how many were queued.
 * A shared atomic flag admits a single run: the command takes it, searches for missing files in a
 * blocking job, then hands the list to the backfill, whose callback clears the flag. An early
 * return after the flag is taken has to clear it too, or later calls would keep answering that a
 * run is under way.
 */
#include "commands/thumbnail_commands.hpp"

#include <algorithm>
#include <cstdint>

#include "catalogue/command_signatures.hpp"
#include "state/blocking_job.hpp"
#include "state/flags.hpp"
#include "storage/thumbnails.hpp"

namespace corvana::commands {

Result<models::ThumbnailBackfillReport> regenerate_missing_thumbnails(AppHandle& app, AppState& state) {
  bool idle = false;
  // When the exchange fails, the flag belongs to another run, so this call must leave it set.
  if (!THUMBNAIL_BACKFILL_RUNNING.compare_exchange_strong(idle, true))
    return models::ThumbnailBackfillReport{0, true};
  std::filesystem::path dir = app.data_dir();
  db::DbPool pool = state.db_pool;
  // Files removed outside the program are found by a look over the rows in
  // the background, a slice at a time, which notes them for the next call.
  start_thumbnail_look_over(pool, dir);
  auto items = run_blocking_job(app, [&]() -> Result<std::vector<BackfillItem>> {
    auto conn = CORVANA_TRY(pool.get());
    return find_missing_thumbnails(conn, dir);
  });
  if (!items) {
    THUMBNAIL_BACKFILL_RUNNING.store(false);
    return unexpected(std::move(items).error());
  }
  if (items->empty()) {
    THUMBNAIL_BACKFILL_RUNNING.store(false);
    return models::ThumbnailBackfillReport{0, false};
  }
  // Counted before the list is moved away below, and clamped so that a huge list cannot wrap to a
  // small number.
  auto queued = static_cast<std::uint32_t>(std::min<std::size_t>(items->size(), UINT32_MAX));
  bool started = start_thumbnail_backfill(app, pool, dir, std::move(*items),
                                          [] { THUMBNAIL_BACKFILL_RUNNING.store(false); });
  if (!started) {
    THUMBNAIL_BACKFILL_RUNNING.store(false);
    return unexpected(AppError::background_task(ErrorCause::text("could not start the thumbnail thread")));
  }
  return models::ThumbnailBackfillReport{queued, false};
}

std::vector<catalogue::BodyBinding> thumbnail_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::regenerate_missing_thumbnails>("regenerate_missing_thumbnails",
                                                    &regenerate_missing_thumbnails),
  };
}

}  // namespace corvana::commands
