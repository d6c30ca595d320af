/*
 * Keeps a mutex-guarded queue of cancelled import ids that callers can peek at or consume; beyond
 * the limit the oldest are forgotten.
 */
#include "state/app_state.hpp"

#include <algorithm>

namespace corvana {

void AppState::cancel_import(const std::string& id) {
  std::lock_guard lock(cancelled_mutex_);
  // Storing an id once lets the single erase in take_cancelled clear it; a repeated cancel keeps
  // its old place.
  if (std::find(cancelled_imports_.begin(), cancelled_imports_.end(), id) != cancelled_imports_.end()) return;
  cancelled_imports_.push_back(id);
  while (cancelled_imports_.size() > kMaxCancelledImports) cancelled_imports_.pop_front();
}

bool AppState::take_cancelled(const std::string& id) {
  std::lock_guard lock(cancelled_mutex_);
  auto it = std::find(cancelled_imports_.begin(), cancelled_imports_.end(), id);
  if (it == cancelled_imports_.end()) return false;
  cancelled_imports_.erase(it);
  return true;
}

// Leaves the entry queued, so take_cancelled can still consume it.
bool AppState::cancel_requested(const std::string& id) {
  std::lock_guard lock(cancelled_mutex_);
  return std::find(cancelled_imports_.begin(), cancelled_imports_.end(), id) != cancelled_imports_.end();
}

std::size_t AppState::cancelled_import_count() {
  std::lock_guard lock(cancelled_mutex_);
  return cancelled_imports_.size();
}

}  // namespace corvana
