/*
 * Answers the persona commands by taking a connection from the shared pool and handing the work to
 * a repository. A command that gets no connection returns that error before any repository is
 * called. Single-step commands use the connection directly, while deleting a persona touches
 * links, templates and the persona itself and so runs its cascade in one transaction. The list of
 * bindings at the end ties the functions to their command names.
 */
#include "commands/persona_commands.hpp"

#include "catalogue/command_signatures.hpp"
#include "db/transaction.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/persona_source_image_mapping_repository.hpp"
#include "repositories/prompt_template_repository.hpp"
#include "repositories/source_image_repository.hpp"

namespace corvana::commands {

Result<std::vector<models::Persona>> list_personas(AppState& state) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PersonaRepository::list_all(conn);
}

Result<models::Persona> create_persona(AppState& state, std::string name,
                                       std::optional<std::string> description,
                                       std::optional<std::vector<std::string>> target_categories,
                                       std::optional<std::string> icon) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // No transaction is opened here: creating a persona is one repository call.
  return PersonaRepository::create(conn, name, description, target_categories, icon);
}

Result<models::Persona> update_persona(AppState& state, std::string id, std::optional<std::string> name,
                                       std::optional<std::string> description,
                                       std::optional<std::vector<std::string>> target_categories,
                                       std::optional<std::string> icon) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // The braces fill UpdatePersona by position. Name, description and icon share one type, so
  // swapping two of them would still compile and write the wrong field.
  return PersonaRepository::update(
      conn, id,
      UpdatePersona{std::move(name), std::move(description), std::move(target_categories), std::move(icon)});
}

Result<void> soft_delete_persona_cascade(db::DbConnection& conn, const std::string& persona_id) {
  // The image list is fetched once, before the first link is removed, so detaching inside the loop
  // does not change which images are visited. A persona without images skips the loop and goes on
  // to its templates.
  for (const auto& image : CORVANA_TRY(SourceImageRepository::list_by_persona(conn, persona_id))) {
    CORVANA_TRY_VOID(PersonaSourceImageMappingRepository::soft_delete_pair(conn, persona_id, image.id));
  }
  CORVANA_TRY_VOID(PromptTemplateRepository::clear_persona(conn, persona_id));
  // Comes last, so the persona is tombstoned only after its links and templates were dealt with.
  // With three images that makes three detach calls, one template call and then this one.
  return PersonaRepository::soft_delete(conn, persona_id);
}

Result<void> delete_persona(AppState& state, std::string id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // The transaction keeps the cascade whole: if the second of three detach calls fails, the first
  // is not kept and the persona stays as it was.
  return db::with_transaction(conn,
                              [&](db::DbConnection& tx) { return soft_delete_persona_cascade(tx, id); });
}

Result<models::PersonaSourceImageMapping> create_persona_source_image_mapping(AppState& state,
                                                                              std::string persona_id,
                                                                              std::string source_image_id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // Both ids are strings, so the order of persona first and image second is not checked by the
  // compiler.
  return PersonaSourceImageMappingRepository::create(conn, persona_id, source_image_id);
}

Result<void> detach_persona_source_image_mapping(AppState& state, std::string persona_id,
                                                 std::string source_image_id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // Uses the same soft delete as the persona cascade, but for one pair only; the image's links to
  // other personas are not named in the call.
  return PersonaSourceImageMappingRepository::soft_delete_pair(conn, persona_id, source_image_id);
}

Result<std::vector<models::PersonaSourceImageMapping>> list_persona_source_image_mappings_by_image(
    AppState& state, std::string source_image_id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PersonaSourceImageMappingRepository::list_by_source_image(conn, source_image_id);
}

Result<std::vector<models::PersonaSourceImageMapping>> list_all_persona_source_image_mappings(
    AppState& state) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PersonaSourceImageMappingRepository::list_all(conn);
}

std::vector<catalogue::BodyBinding> persona_bodies() {
  using catalogue::bind_body;
  // Commands only: soft_delete_persona_cascade is left out because it needs a caller's connection
  // and transaction.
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
