#include "commands/family_bodies.hpp"

namespace corvana::commands {

std::vector<catalogue::BodyBinding> prompt_chunk_bodies() { return {}; }

}  // namespace corvana::commands
