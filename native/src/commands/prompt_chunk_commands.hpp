#pragma once
// Prompt chunks, tag statistics and tag embeddings as IPC commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "models/prompt_chunk.hpp"
#include "models/tag_embedding.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

// Replaces the image's chunk set: the old chunks become tombstones (so sync
// carries their removal) and the new ones get new ids; answers the live set.
Result<std::vector<models::PromptChunk>> save_prompt_chunks(AppState& state, std::string source_image_id,
                                                            std::vector<models::NewPromptChunk> chunks);
// Grows chunks of the image in place and adds new ones, all or nothing.
Result<std::vector<models::PromptChunk>> append_prompt_chunks(
    AppState& state, std::string source_image_id, std::vector<models::PromptChunkTextUpdate> updates,
    std::vector<models::NewPromptChunk> creates);
Result<models::PromptChunk> create_prompt_chunk(AppState& state, std::string source_image_id,
                                                models::NewPromptChunk input);
Result<std::vector<models::PromptChunk>> list_prompt_chunks(AppState& state, std::string source_image_id);
Result<std::vector<models::PromptChunk>> list_prompt_chunks_by_persona(AppState& state,
                                                                       std::string persona_id);
Result<std::vector<models::PromptChunk>> list_all_prompt_chunks(AppState& state);
Result<models::PromptChunk> update_prompt_chunk(AppState& state, std::string id, std::string text_en);
Result<void> delete_prompt_chunk(AppState& state, std::string id);

Result<std::vector<models::TagCatalogEntry>> get_tag_catalog(AppState& state,
                                                             std::optional<std::string> persona_id);
Result<std::vector<models::CooccurringTagEntry>> get_cooccurring_tags(AppState& state, std::string tag_key,
                                                                      std::optional<std::string> persona_id,
                                                                      std::uint32_t limit);
Result<std::vector<models::TagInsightsExportRow>> get_tag_insights_export(
    AppState& state, std::optional<std::string> persona_id);

Result<std::vector<models::TagEmbedding>> list_all_tag_embeddings(AppState& state);
// One row per entry, in input order; a key repeated in the batch keeps its last values.
Result<std::vector<models::TagEmbedding>> save_tag_embeddings(AppState& state,
                                                              std::vector<models::NewTagEmbedding> entries);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> prompt_chunk_bodies();

}  // namespace corvana::commands
