#pragma once
// Personas and the links between personas and images. Deleting a persona or
// detaching an image removes links only; images are never deleted here.
#include <optional>
#include <string>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "db/db_connection.hpp"
#include "models/persona.hpp"
#include "models/persona_source_image_mapping.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

Result<std::vector<models::Persona>> list_personas(AppState& state);
Result<models::Persona> create_persona(AppState& state, std::string name,
                                       std::optional<std::string> description,
                                       std::optional<std::vector<std::string>> target_categories,
                                       std::optional<std::string> icon);
Result<models::Persona> update_persona(AppState& state, std::string id, std::optional<std::string> name,
                                       std::optional<std::string> description,
                                       std::optional<std::vector<std::string>> target_categories,
                                       std::optional<std::string> icon);
Result<void> delete_persona(AppState& state, std::string id);

Result<models::PersonaSourceImageMapping> create_persona_source_image_mapping(AppState& state,
                                                                              std::string persona_id,
                                                                              std::string source_image_id);
Result<void> detach_persona_source_image_mapping(AppState& state, std::string persona_id,
                                                 std::string source_image_id);
Result<std::vector<models::PersonaSourceImageMapping>> list_persona_source_image_mappings_by_image(
    AppState& state, std::string source_image_id);
Result<std::vector<models::PersonaSourceImageMapping>> list_all_persona_source_image_mappings(
    AppState& state);

// Inside the caller's transaction: detaches the persona from its live images,
// unlinks its live templates and tombstones it. The first failure ends it.
Result<void> soft_delete_persona_cascade(db::DbConnection& conn, const std::string& persona_id);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> persona_bodies();

}  // namespace corvana::commands
