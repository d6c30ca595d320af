#pragma once
// What a push would send, asked of the device itself before any upload: the
// estimate to compare with the drive's free space, and the files to upload.
#include <string>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "util/app_handle.hpp"
#include "models/sync_local.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

Result<models::SyncLocalSummary> get_sync_local_summary(AppHandle& app, AppState& state, std::string provider,
                                                        std::string push_since, models::SyncScope scope);
Result<std::vector<models::SyncPendingFile>> list_sync_pending_files(AppHandle& app, AppState& state,
                                                                     std::string provider,
                                                                     models::SyncScope scope);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> sync_preflight_bodies();

}  // namespace corvana::commands
