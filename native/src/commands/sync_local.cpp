#include "commands/sync_local.hpp"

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

struct BlobTotals {
  std::uint64_t bytes = 0;
  bool any_newer = false;
};

// The rows' JSON length as the command results write them, and whether any
// row changed after `push_since` (stamps compare as text).
template <class Row>
BlobTotals row_blob_totals(const std::vector<Row>& rows, const std::string& push_since) {
  BlobTotals t;
  std::string text;  // one buffer for every row: only its length is wanted
  for (const Row& row : rows) {
    text.clear();
    json::write(text, row);
    t.bytes += text.size();
    if (row.local_updated_at > push_since) t.any_newer = true;
  }
  return t;
}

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

StoredFiles::StoredFiles(std::filesystem::path data_dir)
    : data_dir_(std::move(data_dir)), dir_(::open(data_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

StoredFiles::~StoredFiles() {
  if (dir_ >= 0) ::close(dir_);
}

std::optional<FileStat> StoredFiles::stat(std::string_view stored_path) {
  if (dir_ < 0 || !validate_storage_path(stored_path)) return std::nullopt;
  int fd = -1;
  if (resolve_in_one_call_) {
    // One lookup that refuses a link anywhere on the way (the file itself or
    // a folder above it) and anything outside the directory. O_PATH opens
    // nothing: a FIFO or device is only looked at.
    struct open_how how {};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string path(stored_path);
    fd = static_cast<int>(::syscall(SYS_openat2, dir_, path.c_str(), &how, sizeof how));
    // Kernels before 5.6 (or a sandbox) do not have it: fall back for good.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) resolve_in_one_call_ = false;
  }
  if (!resolve_in_one_call_) fd = storage::open_stored_file(data_dir_, stored_path);
  if (fd < 0) return std::nullopt;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  FileStat out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) out.mtime_secs = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return out;
}

std::optional<FileStat> stat_stored_file(const std::filesystem::path& data_dir,
                                         std::string_view stored_path) {
  return StoredFiles(data_dir).stat(stored_path);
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
  const auto personas = CORVANA_TRY(PersonaRepository::list_dirty_since(conn, all));
  const auto images = CORVANA_TRY(SourceImageRepository::list_dirty_since(conn, all));
  const auto chunks = CORVANA_TRY(PromptChunkRepository::list_dirty_since(conn, all));
  const auto mappings = CORVANA_TRY(PersonaSourceImageMappingRepository::list_dirty_since(conn, all));
  const auto folders = CORVANA_TRY(TemplateFolderRepository::list_dirty_since(conn, all));
  const auto templates = CORVANA_TRY(PromptTemplateRepository::list_dirty_since(conn, all));
  const auto translations = CORVANA_TRY(TagTranslationRepository::list_dirty_since(conn, all));

  models::SyncLocalSummary s;
  const BlobTotals parts[] = {
      row_blob_totals(personas, push_since),    row_blob_totals(images, push_since),
      row_blob_totals(chunks, push_since),      row_blob_totals(mappings, push_since),
      row_blob_totals(folders, push_since),     row_blob_totals(templates, push_since),
      row_blob_totals(translations, push_since)};
  const size_t row_count = personas.size() + images.size() + chunks.size() + mappings.size() +
                           folders.size() + templates.size() + translations.size();
  if (row_count > 0) {
    // The metadata bundle is one object: estimated as the rows' own JSON.
    std::uint64_t bytes = ENVELOPE_OVERHEAD;
    bool newer = false;
    for (const auto& p : parts) {
      bytes += p.bytes;
      newer = newer || p.any_newer;
    }
    s.total_file_count = 1;
    s.total_bytes = static_cast<double>(bytes);
    if (newer) {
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
