/*
 * Pairs the persona and persona-to-image mapping commands with the functions that carry them out,
 * so that the command table can reach them by name. It only builds a list: no database is opened
 * and no command runs here.
 */
#include "commands/family_bodies.hpp"
#include "commands/persona_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

std::vector<catalogue::BodyBinding> persona_bodies() {
  // Each entry gives the command as a signature type, a text name and a function pointer. The text
  // is an ordinary string, so a rename must change it along with the other two.
  return {
      bind_body<sig::list_personas>("list_personas", &list_personas),
      bind_body<sig::create_persona>("create_persona", &create_persona),
      bind_body<sig::update_persona>("update_persona", &update_persona),
      bind_body<sig::delete_persona>("delete_persona", &delete_persona),
      bind_body<sig::create_persona_source_image_mapping>("create_persona_source_image_mapping",
                                                          &create_persona_source_image_mapping),
      bind_body<sig::detach_persona_source_image_mapping>("detach_persona_source_image_mapping",
                                                          &detach_persona_source_image_mapping),
      bind_body<sig::list_persona_source_image_mappings_by_image>(
          "list_persona_source_image_mappings_by_image", &list_persona_source_image_mappings_by_image),
      bind_body<sig::list_all_persona_source_image_mappings>("list_all_persona_source_image_mappings",
                                                             &list_all_persona_source_image_mappings),
  };
}

}  // namespace corvana::commands
