/*
 * Reads, edits and deletes image records, borrowing a database connection from the pool for each
 * command that needs one. Records that go back to the caller first pass through absolutize_paths,
 * which rewrites the copy in memory and leaves the database row as it was. Deletion works the
 * other way round: it takes the stored paths unchanged, marks the rows deleted in a transaction
 * and only then turns to the files. Repository errors end a command early and are returned as they
 * are.
 */
#include "commands/source_image_commands.hpp"

#include "catalogue/command_signatures.hpp"
#include "storage/image_storage.hpp"
#include "storage/stored_image_files.hpp"
#include "db/transaction.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/persona_source_image_mapping_repository.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "repositories/source_image_repository.hpp"

namespace corvana::commands {

namespace {

using models::SourceImage;

// Takes the list by value so that it can rewrite the paths in place and hand the same list back;
// an empty list comes back empty.
std::vector<SourceImage> absolutized(const std::filesystem::path& dir, std::vector<SourceImage> images) {
  for (auto& image : images) absolutize_paths(dir, image);
  return images;
}

// The single-record form, for the update commands, which answer with the changed row.
SourceImage absolutized(const std::filesystem::path& dir, SourceImage image) {
  absolutize_paths(dir, image);
  return image;
}

}  // namespace

// Each path is resolved on its own, so an image can lose its thumbnail path and keep its main one.
// The record must still hold stored paths when it arrives: this is meant to run once per record,
// not on a result it has already rewritten.
void absolutize_paths(const std::filesystem::path& data_dir, SourceImage& image) {
  auto original = storage::resolve_stored_path(data_dir, image.image_local_path);
  image.image_local_path = original ? original->string() : std::string();
  // A record without a thumbnail skips this step and stays null, so null covers both "no
  // thumbnail" and "path not accepted".
  if (image.thumbnail_local_path) {
    auto thumbnail = storage::resolve_stored_path(data_dir, *image.thumbnail_local_path);
    image.thumbnail_local_path = thumbnail ? std::optional<std::string>(thumbnail->string()) : std::nullopt;
  }
}

// An id with no matching row is not an error: the optional stays empty and there are no paths to
// rewrite.
Result<std::optional<SourceImage>> get_source_image(AppHandle& app, AppState& state, std::string id) {
  auto dir = app.data_dir();
  auto conn = CORVANA_TRY(state.db_pool.get());
  auto image = CORVANA_TRY(SourceImageRepository::get(conn, id));
  if (image) absolutize_paths(dir, *image);
  return image;
}

Result<std::vector<SourceImage>> list_source_images(AppHandle& app, AppState& state, std::string persona_id) {
  auto dir = app.data_dir();
  auto conn = CORVANA_TRY(state.db_pool.get());
  // The inner call is evaluated first, so a failed query returns its error before any path is
  // touched.
  return absolutized(dir, CORVANA_TRY(SourceImageRepository::list_by_persona(conn, persona_id)));
}

Result<std::vector<SourceImage>> list_all_source_images(AppHandle& app, AppState& state) {
  auto dir = app.data_dir();
  auto conn = CORVANA_TRY(state.db_pool.get());
  return absolutized(dir, CORVANA_TRY(SourceImageRepository::list_all(conn)));
}

Result<std::vector<SourceImage>> list_unmapped_source_images(AppHandle& app, AppState& state) {
  auto dir = app.data_dir();
  auto conn = CORVANA_TRY(state.db_pool.get());
  return absolutized(dir, CORVANA_TRY(SourceImageRepository::list_unmapped(conn)));
}

// The two optionals go to the repository as they came, so the meaning of a null name or null
// metadata is settled there and not here.
Result<SourceImage> update_source_image(AppHandle& app, AppState& state, std::string id,
                                        std::optional<std::string> original_name,
                                        std::optional<std::string> metadata) {
  auto dir = app.data_dir();
  auto conn = CORVANA_TRY(state.db_pool.get());
  return absolutized(dir, CORVANA_TRY(SourceImageRepository::update(conn, id, original_name, metadata)));
}

Result<SourceImage> update_source_image_subject_type(AppHandle& app, AppState& state, std::string id,
                                                     std::optional<std::string> subject_type,
                                                     std::string source) {
  auto dir = app.data_dir();
  auto conn = CORVANA_TRY(state.db_pool.get());
  return absolutized(dir,
                     CORVANA_TRY(SourceImageRepository::set_subject_type(conn, id, subject_type, source)));
}

// The work runs in a fixed order: read the paths, mark the rows, commit, then remove files.
// Removing files earlier could leave a live row without its image if the transaction failed.
Result<void> delete_source_image(AppHandle& app, AppState& state, std::string id) {
  auto dir = app.data_dir();
  auto conn = CORVANA_TRY(state.db_pool.get());
  struct Files {
    std::optional<std::string> image, thumbnail;
  };
  // The lambda returns the paths so that they outlive the transaction. An error from a step inside
  // it leaves the function here, before any file is removed.
  auto files = CORVANA_TRY(db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<Files> {
    // Read before the tombstone: the read sees live rows only.
    Files kept;
    // If no live row is found, both paths stay empty and the three deletes still run.
    if (auto live = CORVANA_TRY(SourceImageRepository::get(tx, id))) {
      kept.image = live->image_local_path;
      kept.thumbnail = live->thumbnail_local_path;
    }
    // Mappings, chunks and the image are marked through the same tx, so a failure in the third
    // step also undoes the first two.
    CORVANA_TRY(PersonaSourceImageMappingRepository::soft_delete_by_source_image(tx, id));
    CORVANA_TRY(PromptChunkRepository::soft_delete_by_source_image(tx, id));
    CORVANA_TRY(SourceImageRepository::soft_delete(tx, id));
    return kept;
  }));
  // The tombstone, not the file, says whether the image exists: a file that
  // cannot be removed never undoes the delete. The row's paths may have come
  // from another device or an older build, so only files inside the image's
  // own folders are removed.
  std::vector<std::string_view> paths;
  // The views point into the strings held by files, which must therefore stay alive and unchanged
  // until the removal call has finished.
  if (files.image) paths.push_back(*files.image);
  if (files.thumbnail) paths.push_back(*files.thumbnail);
  if (!paths.empty()) storage::remove_image_files(dir, id, paths);
  // Reaching this line means the transaction succeeded; no outcome of the file removal is reported
  // to the caller.
  return {};
}

// Gathers what a delete would affect without changing anything: the names of the mapped personas
// and the number of chunks.
Result<models::SourceImageDeleteImpact> get_source_image_delete_impact(AppState& state,
                                                                       std::string source_image_id) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  models::SourceImageDeleteImpact impact;
  for (const auto& mapping :
       CORVANA_TRY(PersonaSourceImageMappingRepository::list_by_source_image(conn, source_image_id))) {
    // A mapping whose persona is not found is skipped, so three mappings with one such persona
    // give two names. The names are not made unique: two personas with the same name appear as two
    // entries.
    if (auto persona = CORVANA_TRY(PersonaRepository::get(conn, mapping.persona_id))) {
      impact.mapped_persona_names.push_back(std::move(persona->name));
    }
  }
  auto chunks = CORVANA_TRY(PromptChunkRepository::list_by_source_image(conn, source_image_id));
  impact.chunk_count = static_cast<int32_t>(chunks.size());
  return impact;
}

// Succeeds whatever the id is: the mark is left in the shared state, and no database connection is
// needed.
Result<void> cancel_pending_import(AppState& state, std::string import_id) {
  state.cancel_import(import_id);
  return {};
}

// Each row needs its signature type, text and function to name the same command; a new command in
// this family needs a row here to be bound.
std::vector<catalogue::BodyBinding> source_image_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::cancel_pending_import>("cancel_pending_import", &cancel_pending_import),
      bind_body<sig::get_source_image>("get_source_image", &get_source_image),
      bind_body<sig::list_source_images>("list_source_images", &list_source_images),
      bind_body<sig::list_all_source_images>("list_all_source_images", &list_all_source_images),
      bind_body<sig::list_unmapped_source_images>("list_unmapped_source_images",
                                                  &list_unmapped_source_images),
      bind_body<sig::update_source_image>("update_source_image", &update_source_image),
      bind_body<sig::update_source_image_subject_type>("update_source_image_subject_type",
                                                       &update_source_image_subject_type),
      bind_body<sig::delete_source_image>("delete_source_image", &delete_source_image),
      bind_body<sig::get_source_image_delete_impact>("get_source_image_delete_impact",
                                                     &get_source_image_delete_impact),
  };
}

}  // namespace corvana::commands
