#include "commands/family_bodies.hpp"

namespace corvana::commands {

std::vector<catalogue::BodyBinding> template_bodies() { return {}; }

}  // namespace corvana::commands
