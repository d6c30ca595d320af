/*
 * Binds the paginated vault search and the filter facets to the functions that carry them out,
 * each by signature type and name.
 */
#include "commands/family_bodies.hpp"
#include "commands/vault_search_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

std::vector<catalogue::BodyBinding> vault_search_bodies() {
  return {
      bind_body<sig::search_vault_images_paginated>("search_vault_images_paginated",
                                                    &search_vault_images_paginated),
      bind_body<sig::get_vault_filter_facets>("get_vault_filter_facets", &get_vault_filter_facets),
  };
}

}  // namespace corvana::commands
