#include "commands/sync_local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "commands/image_storage.hpp"
#include "commands/stored_image_files.hpp"
#include "commands/sync_record_commands.hpp"
#include "json/record.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/persona_source_image_mapping_repository.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "repositories/prompt_template_repository.hpp"
#include "repositories/source_image_repository.hpp"
#include "repositories/tag_translation_repository.hpp"
#include "repositories/template_folder_repository.hpp"
#include "util/storage_path.hpp"

namespace corvana::sync_local {

namespace {

// The rows' JSON length as the command results write them, and whether any
// row changed after `push_since` (stamps compare as text).
struct BlobTotals {
  const std::string& push_since;
  std::uint64_t bytes = 0;
  std::size_t rows = 0;
  bool any_newer = false;
  std::string text;  // one buffer for every row: only its length is wanted

  template <class Row>
  void add(const Row& row) {
    text.clear();
    json::write(text, row);
    bytes += text.size();
    ++rows;
    if (row.local_updated_at > push_since) any_newer = true;
  }
  template <class Row>
  void add_all(const std::vector<Row>& rows_in) {
    for (const Row& row : rows_in) add(row);
  }
};

Result<CheckpointMap> checkpoint_map(db::DbConnection& conn, const std::string& provider) {
  CheckpointMap map;
  for (auto& r : CORVANA_TRY(SyncRecordRepository::list_for_provider(conn, provider))) {
    std::string key = r.path;
    map.emplace(std::move(key), std::move(r));
  }
  return map;
}

}  // namespace

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

StoredFiles::StoredFiles(std::filesystem::path data_dir, bool many)
    : data_dir_(std::move(data_dir)),
      dir_(::open(data_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      many_(many) {}

StoredFiles::~StoredFiles() {
  for (const auto& [name, f] : folders_)
    if (f.fd >= 0) ::close(f.fd);
  if (dir_ >= 0) ::close(dir_);
}

StoredFiles::Folder* StoredFiles::folder(std::string_view name) {
  auto it = folders_.find(name);
  if (it == folders_.end()) {
    // One lookup that refuses a link and anything outside the directory.
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string path(name);
    const int fd = static_cast<int>(::syscall(SYS_openat2, dir_, path.c_str(), &how, sizeof how));
    // Kernels before 5.6 (or a sandbox) do not have it: fall back for good.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
      resolve_in_one_call_ = false;
      return nullptr;
    }
    it = folders_.emplace(path, Folder{fd, {}, false}).first;
    // Looking at many files: one reading of the folder tells which of its
    // entries are folders and not links, instead of a look at each.
    if (fd >= 0 && many_) {
      const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        it->second.listed = true;
        while (const dirent* e = ::readdir(d)) {
          if (e->d_type == DT_DIR) {
            it->second.dirs.emplace(e->d_name);
          } else if (e->d_type == DT_UNKNOWN) {
            it->second.listed = false;  // the file system does not say: look at each
            break;
          }
        }
        ::closedir(d);
      } else if (listing >= 0) {
        ::close(listing);
      }
    }
  }
  return it->second.fd >= 0 ? &it->second : nullptr;
}

std::optional<FileStat> StoredFiles::stat(std::string_view stored_path) {
  if (dir_ < 0 || !validate_storage_path(stored_path)) return std::nullopt;
  struct stat st;
  const std::size_t slash = stored_path.find('/');
  Folder* top = nullptr;
  if (slash != std::string_view::npos && resolve_in_one_call_) {
    top = folder(stored_path.substr(0, slash));
    if (!top && resolve_in_one_call_) return std::nullopt;  // no such folder
  }
  if (resolve_in_one_call_) {
    // Every folder on the way below the top folder (opened once) and then
    // the file itself are looked at without following a link.
    const int at_fd = top ? top->fd : dir_;
    const std::string rest(top ? stored_path.substr(slash + 1) : stored_path);
    for (std::size_t at = rest.find('/'); at != std::string::npos; at = rest.find('/', at + 1)) {
      const std::string way = rest.substr(0, at);
      if (top && top->listed && way.find('/') == std::string::npos) {
        if (!top->dirs.contains(way)) return std::nullopt;
        continue;
      }
      if (::fstatat(at_fd, way.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    }
    if (::fstatat(at_fd, rest.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  } else {
    const int fd = storage::open_stored_file(data_dir_, stored_path);
    if (fd < 0) return std::nullopt;
    const bool got = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!got) return std::nullopt;
  }
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  FileStat out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) out.mtime_secs = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return out;
}

std::optional<FileStat> stat_stored_file(const std::filesystem::path& data_dir,
                                         std::string_view stored_path) {
  return StoredFiles(data_dir, false).stat(stored_path);
}

bool needs_upload(const CheckpointMap& checkpoints, const std::string& path, std::uint64_t size,
                  std::optional<std::int64_t> mtime_secs) {
  auto it = checkpoints.find(path);
  if (it == checkpoints.end()) return true;
  const SyncRecord& r = it->second;
  if (r.size_bytes < 0 || static_cast<std::uint64_t>(r.size_bytes) != size) return true;
  return r.local_mtime_secs != mtime_secs;  // both unknown counts as equal
}

std::vector<std::string> scoped_file_paths(const std::vector<models::SourceImage>& images,
                                           bool include_originals, bool include_thumbnails) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& p) {
    if (seen.insert(p).second) out.push_back(p);
  };
  for (const auto& image : images) {
    if (image.is_deleted) continue;
    // Only the image's own files: a row from an older build or another device
    // naming any other file (the database, another image's original) never
    // makes that file part of a push.
    if (include_originals && storage::is_own_original_path(image.id, image.image_local_path))
      add(image.image_local_path);
    if (include_thumbnails && image.thumbnail_local_path &&
        storage::is_own_thumbnail_path(image.id, *image.thumbnail_local_path))
      add(*image.thumbnail_local_path);
  }
  return out;
}

Result<void> record_pulled_file(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                const std::string& provider, const std::string& path,
                                const std::string& content_sha256,
                                const std::optional<std::string>& remote_id) {
  auto stat = stat_stored_file(data_dir, path);
  if (!stat) return unexpected(AppError::not_found("pulled file " + path + " is not on disk"));
  models::SyncRecordDto dto;
  dto.path = path;
  dto.size_bytes = static_cast<double>(stat->size);
  dto.content_sha256 = content_sha256;
  if (stat->mtime_secs) dto.local_mtime_secs = static_cast<double>(*stat->mtime_secs);
  dto.remote_id = remote_id;
  auto record = CORVANA_TRY(commands::validate_sync_record(provider, dto));
  return SyncRecordRepository::upsert(conn, record);
}

Result<models::SyncLocalSummary> local_summary(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                               const std::string& provider, const std::string& push_since,
                                               const models::SyncScope& scope) {
  const CheckpointMap checkpoints = CORVANA_TRY(checkpoint_map(conn, provider));
  const std::string all;  // the empty cursor lists every row
  // Each table measured and let go before the next; chunks, the most rows by
  // far, one row at a time. Only the image rows are kept, for their files.
  BlobTotals metadata{push_since};
  metadata.add_all(CORVANA_TRY(PersonaRepository::list_dirty_since(conn, all)));
  const auto images = CORVANA_TRY(SourceImageRepository::list_dirty_since(conn, all));
  metadata.add_all(images);
  CORVANA_TRY_VOID(PromptChunkRepository::for_each_dirty_since(
      conn, all, [&](const models::PromptChunk& row) { metadata.add(row); }));
  metadata.add_all(CORVANA_TRY(PersonaSourceImageMappingRepository::list_dirty_since(conn, all)));
  metadata.add_all(CORVANA_TRY(TemplateFolderRepository::list_dirty_since(conn, all)));
  metadata.add_all(CORVANA_TRY(PromptTemplateRepository::list_dirty_since(conn, all)));
  metadata.add_all(CORVANA_TRY(TagTranslationRepository::list_dirty_since(conn, all)));

  models::SyncLocalSummary s;
  if (metadata.rows > 0) {
    // The metadata bundle is one object: estimated as the rows' own JSON.
    const std::uint64_t bytes = ENVELOPE_OVERHEAD + metadata.bytes;
    s.total_file_count = 1;
    s.total_bytes = static_cast<double>(bytes);
    if (metadata.any_newer) {
      s.pending_file_count = 1;
      s.pending_bytes = static_cast<double>(bytes);
    }
  }

  StoredFiles files(data_dir);
  for (const auto& path : scoped_file_paths(images, scope.include_originals, scope.include_thumbnails)) {
    auto stat = files.stat(path);
    if (!stat) {
      ++s.missing_file_count;
      continue;
    }
    const double bytes = static_cast<double>(stat->size + ENVELOPE_OVERHEAD);
    ++s.total_file_count;
    s.total_bytes += bytes;
    if (needs_upload(checkpoints, path, stat->size, stat->mtime_secs)) {
      ++s.pending_file_count;
      s.pending_bytes += bytes;
    }
  }
  return s;
}

Result<std::vector<models::SyncPendingFile>> pending_files(db::DbConnection& conn,
                                                           const std::filesystem::path& data_dir,
                                                           const std::string& provider,
                                                           const models::SyncScope& scope) {
  const CheckpointMap checkpoints = CORVANA_TRY(checkpoint_map(conn, provider));
  const auto images = CORVANA_TRY(SourceImageRepository::list_dirty_since(conn, std::string()));
  std::vector<models::SyncPendingFile> out;
  StoredFiles files(data_dir);
  for (const auto& path : scoped_file_paths(images, scope.include_originals, scope.include_thumbnails)) {
    auto stat = files.stat(path);
    if (!stat || !needs_upload(checkpoints, path, stat->size, stat->mtime_secs)) continue;
    models::SyncPendingFile f;
    f.path = path;
    f.size_bytes = static_cast<double>(stat->size);
    if (stat->mtime_secs) f.mtime_secs = static_cast<double>(*stat->mtime_secs);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace corvana::sync_local
