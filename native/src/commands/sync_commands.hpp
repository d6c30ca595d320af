#pragma once
// The rows of the seven syncable tables as sync sees them: what changed since
// a push cursor, single rows from the older one-file-per-row layout, and
// another device's whole metadata bundle.
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "util/app_handle.hpp"
#include "models/persona.hpp"
#include "models/persona_source_image_mapping.hpp"
#include "models/prompt_chunk.hpp"
#include "models/prompt_template.hpp"
#include "models/source_image.hpp"
#include "models/sync_local.hpp"
#include "models/tag_translation.hpp"
#include "models/template_folder.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

// Rows stamped after `since` (text order; "" lists all), tombstones
// included, oldest stamp first; demo data is never listed.
Result<std::vector<models::Persona>> list_dirty_personas(AppState& state, std::string since);
Result<std::vector<models::SourceImage>> list_dirty_source_images(AppState& state, std::string since);
Result<std::vector<models::PromptChunk>> list_dirty_prompt_chunks(AppState& state, std::string since);
Result<std::vector<models::PersonaSourceImageMapping>> list_dirty_persona_source_image_mappings(
    AppState& state, std::string since);
Result<std::vector<models::TemplateFolder>> list_dirty_template_folders(AppState& state, std::string since);
Result<std::vector<models::PromptTemplate>> list_dirty_prompt_templates(AppState& state, std::string since);
Result<std::vector<models::TagTranslationBundleRow>> list_dirty_tag_translations(AppState& state,
                                                                                 std::string since);

// Newest-wins merges of one row; each answers the row as stored afterwards.
Result<models::Persona> upsert_synced_persona(AppState& state, models::Persona row);
// Both stored paths must be plain relative storage paths, or nothing is written.
Result<models::SourceImage> upsert_synced_source_image(AppHandle& app, AppState& state, models::SourceImage row);
Result<models::PromptChunk> upsert_synced_prompt_chunk(AppState& state, models::PromptChunk row);
Result<models::PersonaSourceImageMapping> upsert_synced_persona_source_image_mapping(
    AppState& state, models::PersonaSourceImageMapping row);

// Applies a bundle in one transaction on the blocking pool; answers the rows changed.
Result<uint32_t> apply_sync_bundle(AppHandle& app, AppState& state, models::SyncBundleRows rows);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> sync_bodies();

}  // namespace corvana::commands
