#include "commands/family_bodies.hpp"
#include "commands/vault_search_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

std::vector<catalogue::BodyBinding> vault_search_bodies() {
  return {
      bind_body<sig::search_vault_images_paginated>("search_vault_images_paginated",
                                                    &search_vault_images_paginated),
  };
}

}  // namespace corvana::commands
