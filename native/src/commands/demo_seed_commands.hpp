#pragma once
// First-run onboarding: adds the built-in demo card with the analysis the
// front end sends along. Safe to call again: an existing or deleted card
// answers null.
#include <optional>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "util/app_handle.hpp"
#include "models/demo_seed_input.hpp"
#include "models/source_image.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

Result<std::optional<models::SourceImage>> seed_demo_image(AppHandle& app, AppState& state,
                                                           models::DemoSeedInput input);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> demo_seed_bodies();

}  // namespace corvana::commands
