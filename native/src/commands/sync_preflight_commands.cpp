/*
 * Two questions about a coming push are answered here from the local database and the stored
 * files. Each command checks the provider, then the data directory, and only then starts a
 * blocking job that takes a pooled connection and calls into sync_local. A refusal in either check
 * therefore comes back before a job is started or a connection is taken.
 */
#include "commands/sync_preflight_commands.hpp"

#include "catalogue/command_signatures.hpp"
#include "state/blocking_job.hpp"
#include "sync/sync_local.hpp"
#include "commands/sync_record_commands.hpp"

namespace corvana::commands {

namespace {

// An empty path means that the directory is not known; it is refused here, so neither command
// starts its job without a place to look for files.
Result<std::filesystem::path> sync_data_dir(AppHandle& app) {
  std::filesystem::path dir = app.data_dir();
  if (dir.empty()) return unexpected(AppError::invalid_path("no application data directory"));
  return dir;
}

}  // namespace

Result<models::SyncLocalSummary> get_sync_local_summary(AppHandle& app, AppState& state, std::string provider,
                                                        std::string push_since, models::SyncScope scope) {
  CORVANA_TRY_VOID(sync_local::check_sync_provider(provider));
  const auto dir = CORVANA_TRY(sync_data_dir(app));
  // The lambda refers to this call's parameters and `dir` by reference, so it must not be kept
  // beyond the call.
  return run_blocking_job(app, [&]() -> Result<models::SyncLocalSummary> {
    auto conn = CORVANA_TRY(state.db_pool.get());
    return sync_local::local_summary(conn, dir, provider, push_since, scope);
  });
}

Result<std::vector<models::SyncPendingFile>> list_sync_pending_files(AppHandle& app, AppState& state,
                                                                     std::string provider,
                                                                     models::SyncScope scope) {
  CORVANA_TRY_VOID(sync_local::check_sync_provider(provider));
  const auto dir = CORVANA_TRY(sync_data_dir(app));
  return run_blocking_job(app, [&]() -> Result<std::vector<models::SyncPendingFile>> {
    auto conn = CORVANA_TRY(state.db_pool.get());
    return sync_local::pending_files(conn, dir, provider, scope);
  });
}

std::vector<catalogue::BodyBinding> sync_preflight_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::get_sync_local_summary>("get_sync_local_summary", &get_sync_local_summary),
      bind_body<sig::list_sync_pending_files>("list_sync_pending_files", &list_sync_pending_files),
  };
}

}  // namespace corvana::commands
