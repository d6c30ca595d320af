#pragma once
// Process-wide flags that need no state object. Both start false.
#include <atomic>

namespace corvana {

// The front end has declared that a sync is running: closing the window or
// quitting without an exit code is held back while it is set.
inline std::atomic<bool> SYNC_IN_PROGRESS{false};

// A thumbnail-regeneration run is going; a second run is refused. Claim it with
// compare_exchange_strong(false, true) and store false when the run ends.
inline std::atomic<bool> THUMBNAIL_BACKFILL_RUNNING{false};

}  // namespace corvana
