#pragma once
// Each command family binds its own bodies, in its own file, so families grow
// without touching each other.
#include <vector>

#include "catalogue/command_signatures.hpp"
#include "catalogue/command_spec.hpp"

namespace corvana::commands {

std::vector<catalogue::BodyBinding> settings_and_lifecycle_bodies();
std::vector<catalogue::BodyBinding> source_image_bodies();
std::vector<catalogue::BodyBinding> persona_bodies();
std::vector<catalogue::BodyBinding> prompt_chunk_bodies();
std::vector<catalogue::BodyBinding> token_usage_bodies();
std::vector<catalogue::BodyBinding> template_bodies();
std::vector<catalogue::BodyBinding> tag_translation_bodies();
std::vector<catalogue::BodyBinding> vault_search_bodies();
std::vector<catalogue::BodyBinding> image_pipeline_bodies();
std::vector<catalogue::BodyBinding> secure_storage_bodies();
std::vector<catalogue::BodyBinding> system_bodies();
std::vector<catalogue::BodyBinding> sync_bodies();

}  // namespace corvana::commands
