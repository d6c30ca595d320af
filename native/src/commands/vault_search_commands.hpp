#pragma once
// The gallery's paginated vault search. Items carry their stored paths made
// absolute under the application-data directory, like every other command
// that answers images.
#include <vector>

#include "catalogue/command_spec.hpp"
#include "util/app_handle.hpp"
#include "models/source_image.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

Result<models::VaultSearchPage> search_vault_images_paginated(AppHandle& app, AppState& state,
                                                              models::VaultSearchInput input);

Result<models::VaultFilterFacets> get_vault_filter_facets(AppState& state, std::optional<std::string> persona_id,
                                                          bool unmapped_only, bool with_categories);

Result<models::VaultCategoryTagPage> get_vault_category_tags(AppState& state, std::optional<std::string> persona_id,
                                                             std::uint32_t offset, std::uint32_t limit);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> vault_search_bodies();

}  // namespace corvana::commands
