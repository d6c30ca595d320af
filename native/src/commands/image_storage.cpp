#include "commands/image_storage.hpp"

#include <system_error>

#include "util/storage_path.hpp"

namespace corvana::storage {

namespace fs = std::filesystem;

namespace {

// True when `inner` equals `outer` or lies below it, compared segment by segment.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator of `outer`
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> resolve_stored_path(const fs::path& data_dir, std::string_view stored_path) {
  auto relative = validate_storage_path(stored_path);
  if (!relative) return std::nullopt;
  return data_dir / *relative;
}

void delete_stored_image_best_effort(const fs::path& data_dir, std::string_view stored_path) {
  auto path = resolve_stored_path(data_dir, stored_path);
  if (!path) return;
  std::error_code ec;
  auto st = fs::status(*path, ec);
  if (ec || !fs::exists(st)) return;
  // Only single files: a folder stays, like an unlink on it would fail.
  if (fs::is_directory(st)) return;
  auto dir = fs::canonical(data_dir, ec);
  if (ec) return;
  auto file = fs::canonical(*path, ec);
  if (ec) return;
  if (!lies_inside(file, dir) || file == dir) return;
  fs::remove(file, ec);
}

}  // namespace corvana::storage
