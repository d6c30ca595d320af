/*
 * Joins the bindings of the listed families into one vector, in list order; a family left out of
 * the list adds no bodies.
 */
#include "commands/command_bodies.hpp"

#include "commands/family_bodies.hpp"

namespace corvana::commands {

std::vector<catalogue::BodyBinding> command_bodies() {
  std::vector<catalogue::BodyBinding> all;
  // The braced list compiles only while these functions share one signature.
  for (auto family : {&settings_and_lifecycle_bodies, &source_image_bodies, &persona_bodies,
                      &image_pipeline_bodies,
                      &secure_storage_bodies,
                      &system_bodies,
                      &sync_bodies,
                      &prompt_chunk_bodies, &token_usage_bodies, &template_bodies, &tag_translation_bodies,
                      &vault_search_bodies})
    for (auto& b : family()) all.push_back(b);
  return all;
}

}  // namespace corvana::commands
