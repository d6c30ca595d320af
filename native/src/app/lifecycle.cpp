/*
 * Both hooks read one shared sync flag at the moment of the request; each refusal emits the event
 * anew, and no request is remembered.
 */
#include "app/lifecycle.hpp"

#include "state/flags.hpp"

namespace corvana {

namespace {
bool hold_back_for_sync(AppHandle& app) {
  if (!SYNC_IN_PROGRESS.load()) return false;
  app.emit(kSyncCloseRequestedEvent, "null");
  return true;
}
}  // namespace

bool handle_close_request(AppHandle& app) { return !hold_back_for_sync(app); }

bool handle_exit_request(AppHandle& app, std::optional<int> exit_code) {
  if (exit_code) return true;
  return !hold_back_for_sync(app);
}

}  // namespace corvana
