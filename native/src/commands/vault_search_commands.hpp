#pragma once
// The gallery's paginated vault search. Items carry their stored paths made
// absolute under the application-data directory, like every other command
// that answers images.
#include "lib/app_handle.hpp"
#include "models/source_image.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

Result<models::VaultSearchPage> search_vault_images_paginated(AppHandle& app, AppState& state,
                                                              models::VaultSearchInput input);

}  // namespace corvana::commands
