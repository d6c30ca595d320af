#include "commands/family_bodies.hpp"

namespace corvana::commands {

std::vector<catalogue::BodyBinding> tag_translation_bodies() { return {}; }

}  // namespace corvana::commands
