/*
 * Decides by exact text whether a stored path belongs to a given image, and deletes an image's
 * files together with their emptied folders. The two path checks demand the full
 * <top>/<id>/<id>.<ext> form, while removal takes any plain file name inside the image's own
 * folders. Removal works through folder handles opened one below the other, not through joined
 * paths.
 */
#include "storage/stored_image_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "storage/image_storage.hpp"
#include "util/fd.hpp"

namespace corvana::storage {

namespace {

constexpr std::string_view kImages = "images";
constexpr std::string_view kThumbnails = "thumbnails";

// The file name of `stored_path` when it is exactly <top>/<id>/<name>.
std::optional<std::string_view> name_in_own_folder(std::string_view top, std::string_view image_id,
                                                   std::string_view stored_path) {
  // The 2 stands for the two slashes. For "images" and a 36-character id the limit is 44, exactly
  // the length of "images/<id>/", so a name of at least one character must follow. This also keeps
  // the indexing below in range.
  if (stored_path.size() <= top.size() + image_id.size() + 2) return std::nullopt;
  if (stored_path.substr(0, top.size()) != top || stored_path[top.size()] != '/') return std::nullopt;
  stored_path.remove_prefix(top.size() + 1);
  if (stored_path.substr(0, image_id.size()) != image_id || stored_path[image_id.size()] != '/')
    return std::nullopt;
  return stored_path.substr(image_id.size() + 1);
}

// The extension after "<id>." when `name` is exactly that.
std::optional<std::string_view> own_extension(std::string_view image_id, std::string_view name) {
  // "<id>." is refused for having nothing after the dot. "<id>.a.jpg" yields "a.jpg", which the
  // callers then match against no extension they accept.
  if (name.size() <= image_id.size() + 1 || name.substr(0, image_id.size()) != image_id ||
      name[image_id.size()] != '.')
    return std::nullopt;
  return name.substr(image_id.size() + 1);
}

// O_NOFOLLOW makes the open fail when the folder's name is a link. Later calls relative to the
// returned handle stay in that folder even if its name is changed meanwhile.
int open_folder(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

// 32 hex digits and 4 hyphens make 36 characters. Capitals are refused because ids are compared
// with paths as plain text.
bool is_lower_uuid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool is_own_original_path(std::string_view image_id, std::string_view stored_path) {
  if (!is_lower_uuid(image_id)) return false;
  auto name = name_in_own_folder(kImages, image_id, stored_path);
  if (!name) return false;
  auto ext = own_extension(image_id, *name);
  if (!ext) return false;
  for (auto allowed : ALLOWED_EXTENSIONS)
    if (*ext == allowed) return true;
  return false;
}

bool is_own_thumbnail_path(std::string_view image_id, std::string_view stored_path) {
  if (!is_lower_uuid(image_id)) return false;
  auto name = name_in_own_folder(kThumbnails, image_id, stored_path);
  // An empty result differs from "jpg", so a name of another form gives false.
  return name && own_extension(image_id, *name) == std::optional<std::string_view>("jpg");
}

void remove_image_files(const std::filesystem::path& data_dir, std::string_view image_id,
                        const std::vector<std::string_view>& stored_paths) {
  // An accepted id holds no slash or dot, so it can serve below as a single folder name.
  if (!is_lower_uuid(image_id)) return;
  // Opened without O_NOFOLLOW: the data directory itself may be a link, the folders below it may
  // not.
  Fd root(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return;
  const std::string id(image_id);
  for (std::string_view top : {kImages, kThumbnails}) {
    Fd top_dir(open_folder(root.get(), std::string(top).c_str()));
    // A missing images folder does not keep the thumbnails from being removed.
    if (!top_dir) continue;
    {
      Fd own(open_folder(top_dir.get(), id.c_str()));
      if (!own) continue;
      for (std::string_view path : stored_paths) {
        // A thumbnail path gives no name in the images round and the other way about, so one mixed
        // list serves both folders.
        auto name = name_in_own_folder(top, image_id, path);
        // One plain file name: no deeper folder, nothing that climbs out.
        if (!name || name->find('/') != std::string_view::npos || *name == "." || *name == "..") continue;
        // Without AT_REMOVEDIR this removes a file or a link itself, never a folder.
        (void)::unlinkat(own.get(), std::string(*name).c_str(), 0);
      }
    }
    // Only succeeds when the folder is empty.
    (void)::unlinkat(top_dir.get(), id.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace corvana::storage
