/*
 * Serves the vault search, its filter facets and its category tags by borrowing a pooled
 * connection and passing the arguments on to VaultSearch. Only the search works on the answer
 * afterwards, rewriting the paths of the items it found; the other two return the repository's
 * result as it comes.
 */
#include "commands/vault_search_commands.hpp"

#include "catalogue/command_signatures.hpp"
#include "commands/source_image_commands.hpp"
#include "repositories/vault_search.hpp"

namespace corvana::commands {

Result<models::VaultSearchPage> search_vault_images_paginated(AppHandle& app, AppState& state,
                                                              models::VaultSearchInput input) {
  const auto data_dir = app.data_dir();
  auto conn = CORVANA_TRY(state.db_pool.get());
  auto page = CORVANA_TRY(VaultSearch::search_paginated(conn, input));
  // The loop variable has to be a reference: the paths are rewritten inside the page that is
  // returned, and a copy would leave them as stored.
  for (auto& image : page.items) absolutize_paths(data_dir, image);
  return page;
}

Result<models::VaultFilterFacets> get_vault_filter_facets(AppState& state, std::optional<std::string> persona_id,
                                                          bool unmapped_only, bool with_categories) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return VaultSearch::filter_facets(conn, persona_id, unmapped_only, with_categories);
}

Result<models::VaultCategoryTagPage> get_vault_category_tags(AppState& state, std::optional<std::string> persona_id,
                                                             std::uint32_t offset, std::uint32_t limit) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // Offset and limit go through as given; no default or cap is applied here.
  return VaultSearch::category_tag_page(conn, persona_id, offset, limit);
}

std::vector<catalogue::BodyBinding> vault_search_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::search_vault_images_paginated>("search_vault_images_paginated",
                                                    &search_vault_images_paginated),
      bind_body<sig::get_vault_filter_facets>("get_vault_filter_facets", &get_vault_filter_facets),
      bind_body<sig::get_vault_category_tags>("get_vault_category_tags", &get_vault_category_tags),
  };
}

}  // namespace corvana::commands
