#include "commands/family_bodies.hpp"

namespace corvana::commands {

std::vector<catalogue::BodyBinding> persona_bodies() { return {}; }

}  // namespace corvana::commands
