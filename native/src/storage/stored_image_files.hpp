#pragma once
// The image store's own file layout as a rule: every image owns exactly two
// folders, images/<id>/ and thumbnails/<id>/, named after its lower-case
// UUID. Paths that arrive from other devices must have one of the shapes the
// store writes for that very row, and deleting an image touches nothing
// outside its own two folders, whatever its row says.
#include <filesystem>
#include <string_view>
#include <vector>

namespace corvana::storage {

// True for a UUID in lower-case hyphenated form, the only form the store
// names folders and files after.
bool is_lower_uuid(std::string_view id);

// images/<id>/<id>.<ext> with <ext> one of the allowed extensions, written in
// lower case, and <id> the given image id (itself a lower-case UUID).
bool is_own_original_path(std::string_view image_id, std::string_view stored_path);

// thumbnails/<id>/<id>.jpg for the given image id (a lower-case UUID).
bool is_own_thumbnail_path(std::string_view image_id, std::string_view stored_path);

// Removes the files of the image `image_id` named by `stored_paths` that lie
// directly in its own images/<id>/ or thumbnails/<id>/ folder, then those
// folders when they are empty. No link is followed on the way (a link in the
// folder is removed as a link, never its target); a path elsewhere is left
// alone. Never fails: a file that cannot be removed stays.
void remove_image_files(const std::filesystem::path& data_dir, std::string_view image_id,
                        const std::vector<std::string_view>& stored_paths);

}  // namespace corvana::storage
