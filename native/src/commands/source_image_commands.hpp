#pragma once
// The commands through which the front end reads, edits and deletes library
// images. Replies carry the stored paths made absolute under the
// application-data directory (the web view loads files by absolute path);
// the database keeps them relative.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "util/app_handle.hpp"
#include "models/source_image.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

// Makes the record's stored paths absolute under `data_dir`. A stored path
// that is not a plain relative storage path is never joined: the image path
// becomes empty and the thumbnail path null, as for a missing file.
void absolutize_paths(const std::filesystem::path& data_dir, models::SourceImage& image);

Result<std::optional<models::SourceImage>> get_source_image(AppHandle& app, AppState& state, std::string id);
Result<std::vector<models::SourceImage>> list_source_images(AppHandle& app, AppState& state,
                                                            std::string persona_id);
Result<std::vector<models::SourceImage>> list_all_source_images(AppHandle& app, AppState& state);
Result<std::vector<models::SourceImage>> list_unmapped_source_images(AppHandle& app, AppState& state);
Result<models::SourceImage> update_source_image(AppHandle& app, AppState& state, std::string id,
                                                std::optional<std::string> original_name,
                                                std::optional<std::string> metadata);
Result<models::SourceImage> update_source_image_subject_type(AppHandle& app, AppState& state, std::string id,
                                                             std::optional<std::string> subject_type,
                                                             std::string source);
// Tombstones the image with its mappings and chunks in one transaction, then
// removes its files (best effort, after the commit only).
Result<void> delete_source_image(AppHandle& app, AppState& state, std::string id);
Result<models::SourceImageDeleteImpact> get_source_image_delete_impact(AppState& state,
                                                                       std::string source_image_id);

// Marks an import as cancelled; the import checks the mark before it copies
// and before it commits.
Result<void> cancel_pending_import(AppState& state, std::string import_id);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> source_image_bodies();

}  // namespace corvana::commands
