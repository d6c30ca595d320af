#include "commands/source_image_commands.hpp"

namespace corvana::commands {

Result<void> cancel_pending_import(AppState& state, std::string import_id) {
  state.cancel_import(import_id);
  return {};
}

}  // namespace corvana::commands
