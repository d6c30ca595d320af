#pragma once
// Keeping the application open while a sync runs: the close and exit hooks the
// hosts call, and the commands that set the flag and quit.
#include <optional>

#include "util/app_handle.hpp"

namespace corvana {

inline constexpr const char* kSyncCloseRequestedEvent = "sync-close-requested";

// A window asked to close. False: keep it open (a sync is flagged; the front
// end has been told with "sync-close-requested").
bool handle_close_request(AppHandle& app);

// The event loop was asked to exit. A request carrying an exit code (quit,
// restart) always passes; one without a code is held back like a close.
bool handle_exit_request(AppHandle& app, std::optional<int> exit_code);

}  // namespace corvana
