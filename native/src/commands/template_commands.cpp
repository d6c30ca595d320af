/*
 * Runs the commands for prompt templates and their folders against the database. Each one takes a
 * pooled connection from AppState and passes its arguments to PromptTemplateRepository or
 * TemplateFolderRepository, whose Result it returns unchanged. Commands that change where things
 * sit in the folder tree wrap that call in a transaction, while plain template edits and listings
 * use the connection directly. Validation is left to the repositories, as nothing is checked here.
 */
#include "commands/template_commands.hpp"

#include "catalogue/command_signatures.hpp"
#include "db/transaction.hpp"
#include "repositories/prompt_template_repository.hpp"
#include "repositories/template_folder_repository.hpp"

namespace corvana::commands {

using models::DeletedFolderSummary;
using models::PromptTemplate;
using models::TemplateFolder;

Result<std::vector<PromptTemplate>> list_prompt_templates(AppState& state) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PromptTemplateRepository::list_all(conn);
}

Result<PromptTemplate> create_prompt_template(AppState& state, models::NewPromptTemplate input) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PromptTemplateRepository::create(conn, input);
}

// The id picks the template and is kept apart from the input, which carries only the changes.
Result<PromptTemplate> update_prompt_template(AppState& state, std::string id,
                                              models::UpdatePromptTemplate input) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PromptTemplateRepository::update(conn, id, input);
}

// Calls soft_delete, whereas folders are deleted through the folder repository's remove. The two
// deletions are different operations and shouldn't be swapped for one another.
Result<void> delete_prompt_template(AppState& state, std::string id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PromptTemplateRepository::soft_delete(conn, id);
}

// An absent folder_id is handed on as it is, not turned into an error or an empty string, so the
// repository can tell "no folder" from a folder id.
Result<PromptTemplate> move_prompt_template(AppState& state, std::string id,
                                            std::optional<std::string> folder_id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // The lambda borrows id and folder_id by reference. That holds because the transaction's result
  // is returned from here, so the lambda has run before the parameters go out of scope.
  return db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<PromptTemplate> {
    // Uses tx and not conn, which keeps all of the repository's reads and writes for the move
    // inside the transaction.
    return PromptTemplateRepository::move_to_folder(tx, id, folder_id);
  });
}

// Runs on the bare connection, as it changes the template's persona and not its place in the tree.
// An absent persona_id is passed through unchanged.
Result<PromptTemplate> set_prompt_template_persona(AppState& state, std::string id,
                                                   std::optional<std::string> persona_id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PromptTemplateRepository::set_persona(conn, id, persona_id);
}

Result<std::vector<TemplateFolder>> list_template_folders(AppState& state) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TemplateFolderRepository::list_all(conn);
}

// Even this single repository call gets a transaction, so any several statements it makes are
// grouped together.
Result<TemplateFolder> create_template_folder(AppState& state, models::NewTemplateFolder input) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<TemplateFolder> {
    return TemplateFolderRepository::create(tx, input);
  });
}

Result<TemplateFolder> rename_template_folder(AppState& state, std::string id, std::string name) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<TemplateFolder> {
    return TemplateFolderRepository::rename(tx, id, name);
  });
}

// The folder counterpart of move_prompt_template, with an absent parent_id likewise passed on as
// absent. This layer does not test whether the new parent lies below the folder being moved.
Result<TemplateFolder> move_template_folder(AppState& state, std::string id,
                                            std::optional<std::string> parent_id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<TemplateFolder> {
    return TemplateFolderRepository::move_to_parent(tx, id, parent_id);
  });
}

// The summary is produced by the same repository call that removes the folder, inside one
// transaction, so it needs no second query afterwards.
Result<DeletedFolderSummary> delete_template_folder(AppState& state, std::string id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<DeletedFolderSummary> {
    return TemplateFolderRepository::remove(tx, id);
  });
}

std::vector<catalogue::BodyBinding> template_bodies() {
  using catalogue::bind_body;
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
