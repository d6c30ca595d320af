#include "state/app_state.hpp"

namespace corvana {

void AppState::cancel_import(const std::string& id) {
  std::lock_guard lock(cancelled_mutex_);
  cancelled_imports_.insert(id);
}

bool AppState::take_cancelled(const std::string& id) {
  std::lock_guard lock(cancelled_mutex_);
  return cancelled_imports_.erase(id) > 0;
}

}  // namespace corvana
