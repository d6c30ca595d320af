/*
 * Serves both directions of synchronisation. Going out, the list commands borrow a connection and
 * return the rows their repository counts as changed since a given stamp. Coming in, the
 * single-row commands check the received row before they borrow a connection, then let the
 * repository merge it and return the row that is stored afterwards. A whole bundle skips these
 * single-row commands and goes to the bundle code with the pool itself.
 */
#include "commands/sync_commands.hpp"

#include "catalogue/command_signatures.hpp"
#include "db/transaction.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/persona_source_image_mapping_repository.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "repositories/prompt_template_repository.hpp"
#include "repositories/source_image_repository.hpp"
#include "repositories/tag_translation_repository.hpp"
#include "repositories/template_folder_repository.hpp"
#include "sync/sync_bundle.hpp"

namespace corvana::commands {

// The since text is passed on unparsed, here and in the other list commands, so the repository
// decides how it is compared and whether the boundary itself counts.
Result<std::vector<models::Persona>> list_dirty_personas(AppState& state, std::string since) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PersonaRepository::list_dirty_since(conn, since);
}

// The paths are returned as the repository gives them, without the absolute form the library
// commands produce, because an absolute path of this device would mean nothing on another.
Result<std::vector<models::SourceImage>> list_dirty_source_images(AppState& state, std::string since) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return SourceImageRepository::list_dirty_since(conn, since);
}

Result<std::vector<models::PromptChunk>> list_dirty_prompt_chunks(AppState& state, std::string since) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PromptChunkRepository::list_dirty_since(conn, since);
}

Result<std::vector<models::PersonaSourceImageMapping>> list_dirty_persona_source_image_mappings(
    AppState& state, std::string since) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PersonaSourceImageMappingRepository::list_dirty_since(conn, since);
}

Result<std::vector<models::TemplateFolder>> list_dirty_template_folders(AppState& state, std::string since) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TemplateFolderRepository::list_dirty_since(conn, since);
}

Result<std::vector<models::PromptTemplate>> list_dirty_prompt_templates(AppState& state, std::string since) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PromptTemplateRepository::list_dirty_since(conn, since);
}

// Returns bundle rows, a type made for the exchange, where the other list commands return the
// ordinary model types.
Result<std::vector<models::TagTranslationBundleRow>> list_dirty_tag_translations(AppState& state,
                                                                                 std::string since) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TagTranslationRepository::list_dirty_since(conn, since);
}

// Personas are the one kind here whose id is also checked. Both checks come before the connection
// is borrowed, so a refused row costs no database work.
Result<models::Persona> upsert_synced_persona(AppState& state, models::Persona row) {
  CORVANA_TRY_VOID(sync_bundle::check_synced_persona_id(row.id));
  // The limit is computed anew for each call, so it is not frozen at start-up. A stamp too far
  // ahead has to be refused, since it could otherwise keep winning over later local edits.
  CORVANA_TRY_VOID(
      sync_bundle::check_synced_stamp(row.local_updated_at, sync_bundle::latest_acceptable_stamp()));
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PersonaRepository::upsert_from_sync(conn, row);
}

// The stored row can differ from the received one, because the merge may keep the local version.
// The steps after the upsert therefore look at what was stored, not just at what arrived.
Result<models::SourceImage> upsert_synced_source_image(AppHandle& app, AppState& state, models::SourceImage row) {
  // The paths come from another device and are later joined onto the data
  // directory here: checked before anything is borrowed or written.
  CORVANA_TRY_VOID(sync_bundle::check_synced_image_paths(row));
  CORVANA_TRY_VOID(
      sync_bundle::check_synced_stamp(row.local_updated_at, sync_bundle::latest_acceptable_stamp()));
  auto conn = CORVANA_TRY(state.db_pool.get());
  auto stored = CORVANA_TRY(SourceImageRepository::upsert_from_sync(conn, row));
  // A delete from another device takes the files with it, as in a bundle.
  if (stored.is_deleted && row.is_deleted && stored.local_updated_at == row.local_updated_at &&
      !app.data_dir().empty()) {
    // Files go only if the delete really took effect. If the received row is deleted but the
    // stored one is live with another stamp, the local version was kept and so are its files. An
    // empty data directory also skips this step, as there is no folder to resolve paths against.
    // An error from the removal is returned in place of the row.
    CORVANA_TRY(sync_bundle::remove_files_of_tombstones(conn, app.data_dir(), {row.id}));
  }
  return stored;
}

// The stamp is checked outside the transaction, so a refused chunk never opens one.
Result<models::PromptChunk> upsert_synced_prompt_chunk(AppState& state, models::PromptChunk row) {
  CORVANA_TRY_VOID(
      sync_bundle::check_synced_stamp(row.local_updated_at, sync_bundle::latest_acceptable_stamp()));
  auto conn = CORVANA_TRY(state.db_pool.get());
  // The chunk and its tag rows are written together or not at all.
  return db::with_transaction(
      conn, [&](db::DbConnection& tx) { return PromptChunkRepository::upsert_from_sync(tx, row); });
}

// A mapping is written with one repository call and no transaction is opened here, unlike the
// chunk above.
Result<models::PersonaSourceImageMapping> upsert_synced_persona_source_image_mapping(
    AppState& state, models::PersonaSourceImageMapping row) {
  CORVANA_TRY_VOID(
      sync_bundle::check_synced_stamp(row.local_updated_at, sync_bundle::latest_acceptable_stamp()));
  auto conn = CORVANA_TRY(state.db_pool.get());
  return PersonaSourceImageMappingRepository::upsert_from_sync(conn, row);
}

// The pool is passed instead of a connection, so the bundle code borrows its own. No row is
// checked at this level, and the returned number is the bundle code's own result.
Result<uint32_t> apply_sync_bundle(AppHandle& app, AppState& state, models::SyncBundleRows rows) {
  // Already on a worker of the runtime, never the main thread. The data
  // directory is where the images the bundle deletes keep their files.
  return sync_bundle::apply_sync_bundle_blocking(state.db_pool, rows, app.data_dir());
}

// Binds the commands defined above and no others. A row's text must be kept equal to the command's
// name by hand, since only the signature type and the function are seen by the compiler as more
// than plain text.
std::vector<catalogue::BodyBinding> sync_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::list_dirty_personas>("list_dirty_personas", &list_dirty_personas),
      bind_body<sig::list_dirty_source_images>("list_dirty_source_images", &list_dirty_source_images),
      bind_body<sig::list_dirty_prompt_chunks>("list_dirty_prompt_chunks", &list_dirty_prompt_chunks),
      bind_body<sig::list_dirty_persona_source_image_mappings>("list_dirty_persona_source_image_mappings",
                                                               &list_dirty_persona_source_image_mappings),
      bind_body<sig::list_dirty_template_folders>("list_dirty_template_folders",
                                                  &list_dirty_template_folders),
      bind_body<sig::list_dirty_prompt_templates>("list_dirty_prompt_templates",
                                                  &list_dirty_prompt_templates),
      bind_body<sig::list_dirty_tag_translations>("list_dirty_tag_translations",
                                                  &list_dirty_tag_translations),
      bind_body<sig::upsert_synced_persona>("upsert_synced_persona", &upsert_synced_persona),
      bind_body<sig::upsert_synced_source_image>("upsert_synced_source_image", &upsert_synced_source_image),
      bind_body<sig::upsert_synced_prompt_chunk>("upsert_synced_prompt_chunk", &upsert_synced_prompt_chunk),
      bind_body<sig::upsert_synced_persona_source_image_mapping>("upsert_synced_persona_source_image_mapping",
                                                                 &upsert_synced_persona_source_image_mapping),
      bind_body<sig::apply_sync_bundle>("apply_sync_bundle", &apply_sync_bundle),
  };
}

}  // namespace corvana::commands
