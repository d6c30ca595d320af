#pragma once
// Stored paths of the image library: the text kept in `source_images` for an
// original (images/<id>/<id>.<ext>) or a thumbnail (thumbnails/<id>/<id>.jpg),
// relative to the application-data directory with "/" separators. Rows may
// come from another device or an older build, so a stored path is outside
// input: it is joined onto the directory only after `validate_storage_path`
// has accepted it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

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

// The extensions an import accepts, compared after ASCII lower-casing.
inline constexpr std::array<std::string_view, 4> ALLOWED_EXTENSIONS = {"jpg", "jpeg", "png", "webp"};

// InvalidPath "failed to compute relative image path".
AppError relative_image_path_error();

// The last segment of a path of this machine (trailing "/" ignored); nothing
// for a path that ends in "." or ".." or has no segment at all.
std::optional<std::string> source_file_name(const std::string& source_path);

// A file name as kept for display (`originalName`): valid UTF-8 (broken
// sequences as U+FFFD), each run of control characters (line breaks, tabs,
// escapes) as one blank, blanks at both ends trimmed; nothing when nothing is
// left. A name comes from outside and is shown in lists, titles and exports,
// where a line break would split it.
std::optional<std::string> display_file_name(const std::string& name);

// True when `id` is a UUID in its hyphenated text form (any letter case).
bool is_uuid(std::string_view id);

// Copies the file at `source_path` (any path of this machine; links followed,
// it is the user's file) to images/<id>/<id>.<ext> under `data_dir` and
// answers that stored path. The name must end in one of ALLOWED_EXTENSIONS,
// but <ext> follows the bytes: the source's extension in lower case when it
// names the format the file starts with, else that format's own extension
// (a PNG named "x.jpg" is stored as .png). A file that starts as no JPEG, PNG
// or WebP is refused (InvalidInput) before anything is written.
// The copy is written beside its final name, flushed to the disk and renamed
// into place with its folder flushed too, so a failed copy leaves no partial
// file; a folder or link in the way of our own path is refused, never
// followed. Only a regular file is copied (a FIFO or device is refused without
// waiting on it), and no more than the size it had when opened. `cancelled`, when given, is asked before every chunk: true
// stops the copy and answers the Cancelled error.
Result<std::string> store_imported_image(const std::filesystem::path& data_dir, std::string_view image_id,
                                         const std::filesystem::path& source_path,
                                         const std::function<bool()>& cancelled = {});

// Writes `bytes` as images/<owner_id>/<file_id>.<extension> under `data_dir`
// with the same checks and replacement rule, and answers the stored path.
Result<std::string> store_image_bytes(const std::filesystem::path& data_dir, std::string_view owner_id,
                                      std::string_view file_id, std::string_view extension,
                                      std::string_view bytes);

// Writes `bytes` as thumbnails/<id>/<id>.jpg and answers its stored path;
// nothing when it cannot be written or would land outside `data_dir`.
std::optional<std::string> store_thumbnail_bytes(const std::filesystem::path& data_dir,
                                                 std::string_view image_id, std::string_view bytes);

// Opens a stored file for reading without following a link anywhere below
// `data_dir`; -1 when the path is not a plain storage path, or the file is
// missing, a folder or reached through a link. The caller closes it.
int open_stored_file(const std::filesystem::path& data_dir, std::string_view stored_path);

// True when the stored path names a regular file under `data_dir` (no links).
bool stored_file_exists(const std::filesystem::path& data_dir, std::string_view stored_path);

// Size of the stored file in bytes; nothing when it cannot be read or is 4 GiB or more.
std::optional<std::uint32_t> file_size_bytes(const std::filesystem::path& data_dir,
                                             std::string_view stored_path);

struct Dimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Dimensions&) const = default;
};

// Width and height of the stored picture as displayed (EXIF quarter turns
// swap them); nothing for a missing, unknown or damaged file.
std::optional<Dimensions> stored_image_dimensions(const std::filesystem::path& data_dir,
                                                  std::string_view stored_path);

// Whether a stored original holds what its name says, to its end.
enum class StoredImageCheck {
  Whole,
  Truncated,   // its bytes stop before the picture's end
  Unreadable,  // missing, not a JPEG, PNG or WebP, or not the type its extension names
};
StoredImageCheck check_stored_image(const std::filesystem::path& data_dir, std::string_view stored_path);

// The EXIF orientation (1..8) of the image file at `path`; 1 when it has
// none or cannot be read. The last segment of `path` is not followed if it is a link.
int read_image_orientation(const std::filesystem::path& path);

}  // namespace corvana::storage
