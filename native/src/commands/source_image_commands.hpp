#pragma once
#include <string>

#include "state/app_state.hpp"

namespace corvana::commands {

// Marks an import as cancelled; the import checks the mark before it copies
// and before it commits.
Result<void> cancel_pending_import(AppState& state, std::string import_id);

}  // namespace corvana::commands
