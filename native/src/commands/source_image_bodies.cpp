#include "commands/family_bodies.hpp"
#include "commands/source_image_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

std::vector<catalogue::BodyBinding> source_image_bodies() {
  return {
      bind_body<sig::cancel_pending_import>("cancel_pending_import", &cancel_pending_import),
  };
}

}  // namespace corvana::commands
