#include "commands/family_bodies.hpp"

namespace corvana::commands {

std::vector<catalogue::BodyBinding> token_usage_bodies() { return {}; }

}  // namespace corvana::commands
