#pragma once
// Stored paths of the image library: the text kept in `source_images` for an
// original (images/<id>/<id>.<ext>) or a thumbnail (thumbnails/<id>/<id>.jpg),
// relative to the application-data directory with "/" separators. Rows may
// come from another device or an older build, so a stored path is outside
// input: it is joined onto the directory only after `validate_storage_path`
// has accepted it.
#include <filesystem>
#include <optional>
#include <string_view>

namespace corvana::storage {

// The absolute path of a stored path under `data_dir`, or nothing when the text
// is not a plain relative storage path (absolute, "..", backslashes, odd
// characters): such a path is treated as a missing file, never joined.
std::optional<std::filesystem::path> resolve_stored_path(const std::filesystem::path& data_dir,
                                                         std::string_view stored_path);

// Removes the stored file when it exists and, with links resolved, lies inside
// `data_dir`. Never fails and reports nothing: a missing file, a folder, a
// path that does not resolve or leads outside is left alone.
void delete_stored_image_best_effort(const std::filesystem::path& data_dir, std::string_view stored_path);

}  // namespace corvana::storage
