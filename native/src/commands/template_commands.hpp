#pragma once
// Commands of the template editor and prompt dock: prompt templates and their
// folder tree. The template move and every folder write run in a transaction.
#include <optional>
#include <string>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "models/prompt_template.hpp"
#include "models/template_folder.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

Result<std::vector<models::PromptTemplate>> list_prompt_templates(AppState& state);
Result<models::PromptTemplate> create_prompt_template(AppState& state, models::NewPromptTemplate input);
Result<models::PromptTemplate> update_prompt_template(AppState& state, std::string id,
                                                      models::UpdatePromptTemplate input);
Result<void> delete_prompt_template(AppState& state, std::string id);
Result<models::PromptTemplate> move_prompt_template(AppState& state, std::string id,
                                                    std::optional<std::string> folder_id);
Result<models::PromptTemplate> set_prompt_template_persona(AppState& state, std::string id,
                                                           std::optional<std::string> persona_id);

Result<std::vector<models::TemplateFolder>> list_template_folders(AppState& state);
Result<models::TemplateFolder> create_template_folder(AppState& state, models::NewTemplateFolder input);
Result<models::TemplateFolder> rename_template_folder(AppState& state, std::string id, std::string name);
Result<models::TemplateFolder> move_template_folder(AppState& state, std::string id,
                                                    std::optional<std::string> parent_id);
Result<models::DeletedFolderSummary> delete_template_folder(AppState& state, std::string id);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> template_bodies();

}  // namespace corvana::commands
