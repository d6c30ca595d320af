#pragma once
// Stored library paths ("images/<id>/<id>.jpg") may come from another device
// or an older build; this rule is the only gate before one is joined onto the
// application-data directory.
#include <filesystem>
#include <string_view>

#include "util/app_error.hpp"

namespace corvana {

// Pure text check: a relative path of simple segments that cannot climb out of
// the directory nor name a reserved device. Gives the same segments joined with
// the platform separator, or InvalidPath naming the first bad segment.
Result<std::filesystem::path> validate_storage_path(std::string_view path);

// The same rule as a plain answer, building nothing: for a look at many paths.
bool is_storage_path(std::string_view path);

}  // namespace corvana
