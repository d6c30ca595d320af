/*
 * Builds the list that ties the names of the prompt-template and template-folder commands to their
 * functions. Both groups share one list, and making it touches no application state, since the
 * entries only point at functions that receive AppState when they are called.
 */
#include "commands/family_bodies.hpp"
#include "commands/template_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

std::vector<catalogue::BodyBinding> template_bodies() {
  // Sig type, string and function carry the same name in each entry, so a new command needs all
  // three, along with its declaration in the commands header.
  return {
      bind_body<sig::list_prompt_templates>("list_prompt_templates", &list_prompt_templates),
      bind_body<sig::create_prompt_template>("create_prompt_template", &create_prompt_template),
      bind_body<sig::update_prompt_template>("update_prompt_template", &update_prompt_template),
      bind_body<sig::delete_prompt_template>("delete_prompt_template", &delete_prompt_template),
      bind_body<sig::move_prompt_template>("move_prompt_template", &move_prompt_template),
      bind_body<sig::set_prompt_template_persona>("set_prompt_template_persona",
                                                  &set_prompt_template_persona),
      bind_body<sig::list_template_folders>("list_template_folders", &list_template_folders),
      bind_body<sig::create_template_folder>("create_template_folder", &create_template_folder),
      bind_body<sig::rename_template_folder>("rename_template_folder", &rename_template_folder),
      bind_body<sig::move_template_folder>("move_template_folder", &move_template_folder),
      bind_body<sig::delete_template_folder>("delete_template_folder", &delete_template_folder),
  };
}

}  // namespace corvana::commands
