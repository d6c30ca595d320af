/*
 * Answers the commands for an image's prompt chunks, for statistics over their tags and for stored
 * tag embeddings. Each command takes a connection from the shared pool and returns early if that
 * fails. Plain reads go straight to a repository, while most writes are wrapped in a transaction.
 * Saving or appending chunks writes first and then reads the image's list again, so the caller
 * gets the stored state and not an echo of its input.
 */
#include "commands/prompt_chunk_commands.hpp"

#include "catalogue/command_signatures.hpp"
#include "db/transaction.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "repositories/tag_embedding_repository.hpp"
#include "repositories/tag_statistics.hpp"

namespace corvana::commands {

Result<std::vector<models::PromptChunk>> save_prompt_chunks(AppState& state, std::string source_image_id,
                                                            std::vector<models::NewPromptChunk> chunks) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // A failed replacement returns here, so the list below is read only after the transaction has
  // succeeded.
  CORVANA_TRY_VOID(db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<void> {
    return PromptChunkRepository::replace_for_source_image(tx, source_image_id, chunks);
  }));
  // Read on the same connection, outside the transaction: an error from this read does not undo
  // the chunks just saved.
  return PromptChunkRepository::list_by_source_image(conn, source_image_id);
}

Result<std::vector<models::PromptChunk>> append_prompt_chunks(
    AppState& state, std::string source_image_id, std::vector<models::PromptChunkTextUpdate> updates,
    std::vector<models::NewPromptChunk> creates) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  CORVANA_TRY_VOID(db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<void> {
    // Text updates and new chunks go in together, so a failure among the new ones does not leave
    // the updates behind on their own.
    return PromptChunkRepository::append(tx, source_image_id, updates, creates);
  }));
  // Returns the image's whole list, not just the chunks that were updated or added.
  return PromptChunkRepository::list_by_source_image(conn, source_image_id);
}

Result<models::PromptChunk> create_prompt_chunk(AppState& state, std::string source_image_id,
                                                models::NewPromptChunk input) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // Unlike the saving and appending commands, this opens no transaction of its own and answers
  // with the new chunk alone.
  return PromptChunkRepository::create(conn, source_image_id, input);
}

Result<std::vector<models::PromptChunk>> list_prompt_chunks(AppState& state, std::string source_image_id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PromptChunkRepository::list_by_source_image(conn, source_image_id);
}

Result<std::vector<models::PromptChunk>> list_prompt_chunks_by_persona(AppState& state,
                                                                       std::string persona_id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PromptChunkRepository::list_by_persona(conn, persona_id);
}

Result<std::vector<models::PromptChunk>> list_all_prompt_chunks(AppState& state) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PromptChunkRepository::list_all(conn);
}

Result<models::PromptChunk> update_prompt_chunk(AppState& state, std::string id, std::string text_en) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // The transaction holds whatever the repository writes for this one change, so it is kept or
  // dropped as a unit.
  return db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<models::PromptChunk> {
    return PromptChunkRepository::update(tx, id, text_en);
  });
}

Result<void> delete_prompt_chunk(AppState& state, std::string id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return db::with_transaction(
      conn, [&](db::DbConnection& tx) -> Result<void> { return PromptChunkRepository::soft_delete(tx, id); });
}

Result<std::vector<models::TagCatalogEntry>> get_tag_catalog(AppState& state,
                                                             std::optional<std::string> persona_id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // The optional persona is passed on as it came; what its absence means is decided in the
  // repository.
  return PromptChunkRepository::get_tag_catalog(conn, persona_id);
}

Result<std::vector<models::CooccurringTagEntry>> get_cooccurring_tags(AppState& state, std::string tag_key,
                                                                      std::optional<std::string> persona_id,
                                                                      std::uint32_t limit) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // The limit is handed over unchanged, zero and very large values included: no default or cap is
  // applied here.
  return PromptChunkRepository::get_cooccurring_tags(conn, tag_key, persona_id, limit);
}

Result<std::vector<models::TagInsightsExportRow>> get_tag_insights_export(
    AppState& state, std::optional<std::string> persona_id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PromptChunkRepository::get_tag_insights_export(conn, persona_id);
}

Result<std::vector<models::TagEmbedding>> list_all_tag_embeddings(AppState& state) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TagEmbeddingRepository::list_all(conn);
}

Result<std::vector<models::TagEmbedding>> save_tag_embeddings(AppState& state,
                                                              std::vector<models::NewTagEmbedding> entries) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  // The return type is spelled out because the body returns a plain vector; without it the lambda
  // would not yield the Result that carries a failed save.
  return db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<std::vector<models::TagEmbedding>> {
    std::vector<models::TagEmbedding> saved;
    saved.reserve(entries.size());
    // Entries are saved one by one in the order given, so the answer lines up with the input. The
    // first failure leaves the loop and the transaction: if the second of three fails, the third
    // is never tried and the first is not kept. An empty input gives an empty answer.
    for (const auto& e : entries) saved.push_back(CORVANA_TRY(TagEmbeddingRepository::save(tx, e)));
    return saved;
  });
}

std::vector<catalogue::BodyBinding> prompt_chunk_bodies() {
  using catalogue::bind_body;
  // The text names are what the bindings carry for lookup, so a function can change inside freely,
  // but its name and signature must stay in step with its entry.
  return {
      bind_body<sig::save_prompt_chunks>("save_prompt_chunks", &save_prompt_chunks),
      bind_body<sig::append_prompt_chunks>("append_prompt_chunks", &append_prompt_chunks),
      bind_body<sig::create_prompt_chunk>("create_prompt_chunk", &create_prompt_chunk),
      bind_body<sig::list_prompt_chunks>("list_prompt_chunks", &list_prompt_chunks),
      bind_body<sig::list_prompt_chunks_by_persona>("list_prompt_chunks_by_persona",
                                                    &list_prompt_chunks_by_persona),
      bind_body<sig::list_all_prompt_chunks>("list_all_prompt_chunks", &list_all_prompt_chunks),
      bind_body<sig::update_prompt_chunk>("update_prompt_chunk", &update_prompt_chunk),
      bind_body<sig::delete_prompt_chunk>("delete_prompt_chunk", &delete_prompt_chunk),
      bind_body<sig::get_tag_catalog>("get_tag_catalog", &get_tag_catalog),
      bind_body<sig::get_cooccurring_tags>("get_cooccurring_tags", &get_cooccurring_tags),
      bind_body<sig::get_tag_insights_export>("get_tag_insights_export", &get_tag_insights_export),
      bind_body<sig::list_all_tag_embeddings>("list_all_tag_embeddings", &list_all_tag_embeddings),
      bind_body<sig::save_tag_embeddings>("save_tag_embeddings", &save_tag_embeddings),
  };
}

}  // namespace corvana::commands
