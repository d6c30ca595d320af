/*
 * Joins the command bindings of the separate families into one flat list. Each family offers a
 * function that takes nothing and returns its own vector; this code calls those functions one
 * after another and copies their entries, so it keeps no state and builds a fresh list on each
 * call.
 */
#include "commands/registry.hpp"

#include "commands/app_settings_commands.hpp"
#include "commands/demo_seed_commands.hpp"
#include "commands/device_commands.hpp"
#include "commands/export_commands.hpp"
#include "commands/image_import.hpp"
#include "commands/lifecycle_commands.hpp"
#include "commands/oauth_commands.hpp"
#include "commands/persona_commands.hpp"
#include "commands/prompt_chunk_commands.hpp"
#include "commands/secure_storage_commands.hpp"
#include "commands/source_image_commands.hpp"
#include "commands/sync_commands.hpp"
#include "commands/sync_preflight_commands.hpp"
#include "commands/sync_record_commands.hpp"
#include "commands/system_commands.hpp"
#include "commands/tag_translation_commands.hpp"
#include "commands/template_commands.hpp"
#include "commands/thumbnail_commands.hpp"
#include "commands/token_usage_commands.hpp"
#include "commands/vault_search_commands.hpp"

namespace corvana::commands {

// Entries come out grouped by family, in the order of the list below and then in the order inside
// each family's table. Nothing is filtered or compared here, so a name bound in two families would
// appear twice.
std::vector<catalogue::BodyBinding> command_bodies() {
  std::vector<catalogue::BodyBinding> all;
  // The braces hold function pointers of one common type, so a new family needs the same
  // signature, its header above and its address here; without the address its commands stay
  // unbound.
  for (auto family : {&app_settings_bodies,
                      &lifecycle_bodies,
                      &source_image_bodies,
                      &persona_bodies,
                      &image_import_bodies,
                      &demo_seed_bodies,
                      &thumbnail_bodies,
                      &secure_storage_bodies,
                      &oauth_bodies,
                      &device_bodies,
                      &system_bodies,
                      &export_bodies,
                      &sync_bodies,
                      &sync_preflight_bodies,
                      &sync_record_bodies,
                      &prompt_chunk_bodies,
                      &token_usage_bodies,
                      &template_bodies,
                      &tag_translation_bodies,
                      &vault_search_bodies})
    for (auto& b : family()) all.push_back(b);
  return all;
}

}  // namespace corvana::commands
