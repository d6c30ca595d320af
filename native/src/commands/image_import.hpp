#pragma once
// Adding one image file of the user's machine to the library: copied into the
// image store, measured, recorded (with its first persona mapping) in one
// transaction, and thumbnailed in the background when it is large.
#include <filesystem>
#include <vector>
#include <optional>
#include <string>

#include "catalogue/command_spec.hpp"
#include "util/app_handle.hpp"
#include "models/source_image.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

// The record with its stored paths made absolute under `data_dir` for a reply.
void absolute_reply_paths(const std::filesystem::path& data_dir, models::SourceImage& image);

// `import_id` is the front end's token: a cancel_pending_import with it takes
// effect before the copy or right after it, and nowhere else.
Result<models::SourceImage> import_source_image(AppHandle& app, AppState& state, std::string source_path,
                                                std::optional<std::string> initial_persona_id,
                                                std::string import_id);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> image_import_bodies();

}  // namespace corvana::commands
