#pragma once
// The image work of the one-time start-up repairs: probing a stored picture,
// reading its EXIF orientation and redrawing its thumbnail upright.
#include "storage/startup_backfill.hpp"

namespace corvana::commands {

BackfillTools image_backfill_tools();

}  // namespace corvana::commands
