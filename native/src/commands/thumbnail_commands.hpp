#pragma once
// Regenerating the thumbnails that synced rows name but this device does not have.

#include <vector>

#include "catalogue/command_spec.hpp"
#include "models/thumbnail_backfill_report.hpp"
#include "state/app_state.hpp"
#include "util/app_handle.hpp"

namespace corvana::commands {

// Finds the missing thumbnails and remakes them in the background; one run at a time.
Result<models::ThumbnailBackfillReport> regenerate_missing_thumbnails(AppHandle& app, AppState& state);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> thumbnail_bodies();

}  // namespace corvana::commands
