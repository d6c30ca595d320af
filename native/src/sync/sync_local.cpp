/*
 * Works out what a push would send from this device and puts downloaded pictures in place. Scoped
 * image rows yield storage paths, StoredFiles turns those into sizes and modification times, and
 * needs_upload compares these with the provider's checkpoint records; local_summary adds up the
 * outcome while pending_files lists it. In the other direction, place_pulled_file checks a staged
 * download against its image row, stores it and writes the checkpoint that later comparisons read.
 * StoredFiles keeps folder descriptors between lookups, and its folders must be prepared before
 * look runs, since look never opens one itself.
 */
#include "sync/sync_local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include "storage/image_codec.hpp"
#include "storage/image_storage.hpp"
#include "storage/stored_image_files.hpp"
#include "sync/sync_record_checks.hpp"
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
  // Held by reference, so the caller's string must outlive the totals.
  const std::string& push_since;
  std::uint64_t bytes = 0;
  std::size_t rows = 0;
  bool any_newer = false;
  std::string text;  // one buffer for every row: only its length is wanted

  template <class Row>
  void add(const Row& row) {
    // clear() keeps the buffer's capacity in practice, so after the longest row so far no further
    // allocation is needed.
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

// Indexes one provider's checkpoint records by path, so that needs_upload costs one lookup per
// file instead of one query.
Result<CheckpointMap> checkpoint_map(db::DbConnection& conn, const std::string& provider) {
  CheckpointMap map;
  for (auto& r : CORVANA_TRY(SyncRecordRepository::list_for_provider(conn, provider))) {
    // Copied before the record is moved into the map, because the key and the record's own path
    // are both needed afterwards.
    std::string key = r.path;
    map.emplace(std::move(key), std::move(r));
  }
  return map;
}

}  // namespace

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// A directory that cannot be opened is not reported here: dir_ stays negative and look then
// answers nullopt for every path. dir_ is opened from data_dir_, so data_dir_ has to be declared
// before it in the class.
StoredFiles::StoredFiles(std::filesystem::path data_dir, bool many)
    : data_dir_(std::move(data_dir)),
      dir_(::open(data_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      many_(many) {}

StoredFiles::~StoredFiles() {
  // Folders that failed to open are in the map too, with a negative descriptor, and have nothing
  // to close.
  for (const auto& [name, f] : folders_)
    if (f.fd >= 0) ::close(f.fd);
  if (dir_ >= 0) ::close(dir_);
}

// Answers the open top folder of that name, opening it on first use. Null means either that the
// folder cannot be opened or that openat2 is unavailable; only the second case clears
// resolve_in_one_call_.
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
    // A failed open is remembered as well, so a missing folder costs one system call however many
    // paths name it. In return, a folder created later stays unseen for the lifetime of this
    // object.
    it = folders_.emplace(path, Folder{fd, {}, false}).first;
    // Looking at many files: one reading of the folder tells which of its
    // entries are folders and not links, instead of a look at each.
    if (fd >= 0 && many_) {
      // The listing needs a descriptor of its own: fdopendir takes it over and closedir closes it,
      // while fd must stay open for the fstatat calls in look.
      const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        it->second.listed = true;
        while (const dirent* e = ::readdir(d)) {
          if (e->d_type == DT_DIR) {
            // A symbolic link has the type DT_LNK, so a link to a folder does not enter the set
            // and look refuses any path through it.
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

// The step that changes folders_ and resolve_in_one_call_. It is kept apart from look so that
// several threads can run look at once over a map that no longer changes. Paths without a slash
// need no folder and are skipped.
void StoredFiles::prepare(std::string_view stored_path) {
  const std::size_t slash = stored_path.find('/');
  if (dir_ >= 0 && slash != std::string_view::npos && resolve_in_one_call_ && is_storage_path(stored_path))
    folder(stored_path.substr(0, slash));
}

// Answers nullopt alike for an invalid path, a missing file, a link and anything that is not a
// regular file. `scratch` is a work buffer that the caller reuses from path to path; two threads
// must not share one.
std::optional<FileStat> StoredFiles::look(std::string_view stored_path, std::string& scratch) const {
  if (dir_ < 0 || !is_storage_path(stored_path)) return std::nullopt;
  struct stat st;
  const std::size_t slash = stored_path.find('/');
  const Folder* top = nullptr;
  if (slash != std::string_view::npos && resolve_in_one_call_) {
    const auto it = folders_.find(stored_path.substr(0, slash));
    // An unprepared folder is indistinguishable from a missing one here, which is why stat and
    // stat_all call prepare first.
    if (it == folders_.end() || it->second.fd < 0) return std::nullopt;  // no such folder
    top = &it->second;
  }
  if (resolve_in_one_call_) {
    // Every folder on the way below the top folder (opened once) and then
    // the file itself are looked at without following a link.
    const int at_fd = top ? top->fd : dir_;
    // For "images/a/b.jpg" the top folder is "images" and scratch becomes "a/b.jpg", relative to
    // that folder's descriptor. A path without a slash is kept whole and looked up from the data
    // directory.
    scratch.assign(top ? stored_path.substr(slash + 1) : stored_path);
    // AT_SYMLINK_NOFOLLOW guards only the last component of a path, so each prefix must be checked
    // by itself: "a/b/c.jpg" checks "a", then "a/b", and the file after the loop.
    for (std::size_t at = scratch.find('/'); at != std::string::npos; at = scratch.find('/', at + 1)) {
      const std::string_view way(scratch.data(), at);
      // The listing covers only the entries directly inside the top folder, so it can answer for
      // the first component; deeper ones still need fstatat.
      if (top && top->listed && way.find('/') == std::string_view::npos) {
        if (!top->dirs.contains(way)) return std::nullopt;
        continue;
      }
      // The slash is swapped for a terminator so that the prefix can be passed as a C string
      // without a copy, and is put back before the search for the next slash.
      scratch[at] = '\0';
      const bool is_dir = ::fstatat(at_fd, scratch.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      scratch[at] = '/';
      if (!is_dir) return std::nullopt;
    }
    if (::fstatat(at_fd, scratch.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  } else {
    // Without openat2 the storage helper opens the file itself, and fstat then describes exactly
    // what was opened.
    const int fd = storage::open_stored_file(data_dir_, stored_path);
    if (fd < 0) return std::nullopt;
    const bool got = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!got) return std::nullopt;
  }
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  FileStat out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // A time before 1970 is left unset, so it counts as unknown in needs_upload.
  if (st.st_mtim.tv_sec >= 0) out.mtime_secs = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return out;
}

std::optional<FileStat> StoredFiles::stat(std::string_view stored_path) {
  prepare(stored_path);
  std::string scratch;
  return look(stored_path, scratch);
}

// Looks at many files, on up to four threads; out[i] belongs to stored_paths[i], whichever thread
// filled it.
std::vector<std::optional<FileStat>> StoredFiles::stat_all(const std::vector<std::string>& stored_paths) {
  // All folders are opened on this thread before any helper starts, because look reads the map
  // without a lock.
  for (const auto& path : stored_paths) prepare(path);
  const std::size_t n = stored_paths.size();
  std::vector<std::optional<FileStat>> out(n);
  // Each call has its own scratch buffer and writes only its own range of `out`, so the slices
  // need no locking.
  auto run = [&](std::size_t from, std::size_t to) {
    std::string scratch;
    for (std::size_t i = from; i < to; ++i) out[i] = look(stored_paths[i], scratch);
  };
  // Below a few thousand files a thread would cost about what it saves.
  constexpr std::size_t kPerThread = 2048;
  // hardware_concurrency may answer 0 when the count is unknown.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // With four or more cores, 5000 files give 5000 / 2048 = 2 parts of 2500 each, and 10000 files
  // give 4 parts of 2500. Anything below 4096 stays on this thread.
  const std::size_t parts = std::min({std::size_t{4}, cores, std::max<std::size_t>(1, n / kPerThread)});
  const std::size_t slice = (n + parts - 1) / std::max<std::size_t>(parts, 1);
  std::vector<std::thread> helpers;
  std::size_t next = slice;  // the first slice is this thread's
  try {
    // `next` advances only after a thread has started, so when starting one throws it still points
    // at the first slice nobody has taken.
    for (; next < n; next += slice) helpers.emplace_back(run, next, std::min(n, next + slice));
  } catch (const std::system_error&) {
    // No thread to be had: the rest is looked at here.
  }
  run(0, std::min(n, slice));
  // Does nothing when every helper started, since `next` has then reached n.
  for (std::size_t from = next; from < n; from += slice) run(from, std::min(n, from + slice));
  // The helpers write into `out` and use this frame's variables, so they must finish before the
  // return.
  for (auto& t : helpers) t.join();
  return out;
}

// For a single file, `many` is false: reading a whole folder listing would cost more than the one
// look it saves.
std::optional<FileStat> stat_stored_file(const std::filesystem::path& data_dir,
                                         std::string_view stored_path) {
  return StoredFiles(data_dir, false).stat(stored_path);
}

// Compares size and modification time only; the content is not read. A file without a checkpoint
// needs uploading.
bool needs_upload(const CheckpointMap& checkpoints, const std::string& path, std::uint64_t size,
                  std::optional<std::int64_t> mtime_secs) {
  auto it = checkpoints.find(path);
  if (it == checkpoints.end()) return true;
  const SyncRecord& r = it->second;
  // A negative recorded size is caught before the cast, which would turn it into a huge unsigned
  // number.
  if (r.size_bytes < 0 || static_cast<std::uint64_t>(r.size_bytes) != size) return true;
  return r.local_mtime_secs != mtime_secs;  // both unknown counts as equal
}

void add_scoped_file_paths(std::vector<std::string>& paths, const models::SourceImage& image,
                           const models::SyncScope& scope) {
  // A tombstone has no files to push.
  if (image.is_deleted) return;
  // Only the image's own files: a row from an older build or another device
  // naming any other file (the database, another image's original) never
  // makes that file part of a push.
  if (scope.include_originals && storage::is_own_original_path(image.id, image.image_local_path))
    paths.push_back(image.image_local_path);
  if (scope.include_thumbnails && image.thumbnail_local_path &&
      storage::is_own_thumbnail_path(image.id, *image.thumbnail_local_path))
    paths.push_back(*image.thumbnail_local_path);
}

namespace {

// The staged file's bytes, refused unless they are a picture of the size and
// dimensions `row` records for it.
Result<std::string> checked_pulled_bytes(const std::filesystem::path& data_dir, const std::string& staged,
                                         const models::SourceImage& row) {
  // The size, the header and the bytes are all read through this one descriptor, so they describe
  // the same file even if the name is pointed at another one meanwhile.
  const int fd = storage::open_stored_file(data_dir, staged);
  if (fd < 0) return unexpected(AppError::not_found("the downloaded copy of " + row.image_local_path + " is gone"));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return unexpected(AppError::io_errno(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string refused = "The drive's copy of " + row.image_local_path +
                              " is not the picture this library records, so it was not saved: ";
  const std::string what_to_do =
      ". Someone with access to the drive may have changed it; replace what the drive holds with a forced "
      "upload from a device you trust.";
  // A size the row does not record is not checked; the same holds for the dimensions below unless
  // both are recorded.
  if (row.file_size_bytes && size != *row.file_size_bytes) {
    return unexpected(AppError::invalid_input(refused + "it has " + std::to_string(size) + " bytes instead of " +
                                              std::to_string(*row.file_size_bytes) + what_to_do));
  }
  const auto header = storage::read_image_header(fd);
  if (!header) return unexpected(AppError::invalid_input(refused + "it is not a readable JPEG, PNG or WebP image" + what_to_do));
  if (row.width && row.height &&
      (header->displayed_width() != *row.width || header->displayed_height() != *row.height)) {
    return unexpected(AppError::invalid_input(
        refused + "it measures " + std::to_string(header->displayed_width()) + "x" +
        std::to_string(header->displayed_height()) + " instead of " + std::to_string(*row.width) + "x" +
        std::to_string(*row.height) + what_to_do));
  }
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    // pread takes its own offset, so it does not matter where reading the header left the file
    // position.
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(AppError::io_errno(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The loop stops early at the end of the file, so a file that shrank after fstat is refused
  // rather than returned with trailing zero bytes.
  if (got != bytes.size()) return unexpected(AppError::invalid_input(refused + "it changed while it was read"));
  return bytes;
}

}  // namespace

// Answers true once the picture is stored and its checkpoint written, false when no live image row
// owns `path`, and an error when a check or a write fails.
Result<bool> place_pulled_file(db::DbConnection& conn, const std::filesystem::path& data_dir,
                               const std::string& provider, const std::string& path, const std::string& staged,
                               const std::string& content_sha256, const std::optional<std::string>& remote_id) {
  CORVANA_TRY_VOID(check_sync_provider(provider));
  const std::string staging = std::string(PULL_STAGING_DIR) + "/" + provider + "/";
  // The staged file must lie directly in the provider's staging folder, with no further slash
  // after the prefix. This comes before Cleanup exists, so a path outside that folder is never
  // deleted.
  if (!staged.starts_with(staging) || staged.find('/', staging.size()) != std::string::npos ||
      !is_storage_path(staged)) {
    return unexpected(AppError::invalid_path("a downloaded file must wait in " + staging + ", not at " + staged));
  }
  // From here on every way out, success included, deletes the staged copy.
  struct Cleanup {
    const std::filesystem::path& dir;
    const std::string& staged;
    ~Cleanup() { storage::delete_stored_image_best_effort(dir, staged); }
  } cleanup{data_dir, staged};
  models::SyncRecordDto dto;
  dto.path = path;
  dto.content_sha256 = content_sha256;
  dto.remote_id = remote_id;
  CORVANA_TRY_VOID(validate_sync_record(provider, dto));  // before anything is written

  // images/<id>/<id>.<ext> of a live row, to the byte: the id comes from the
  // path and the row must name that very path.
  constexpr std::string_view images = "images/";
  if (!path.starts_with(images)) return false;
  // For "images/<id>/<id>.png" this takes what lies between the first two slashes. Without a
  // second slash it takes the whole remainder, which the next check refuses.
  const std::string id = path.substr(images.size(), path.find('/', images.size()) - images.size());
  if (!storage::is_own_original_path(id, path)) return false;
  const auto row = CORVANA_TRY(SourceImageRepository::get(conn, id));
  if (!row || row->is_deleted || row->image_local_path != path) return false;

  const std::string bytes = CORVANA_TRY(checked_pulled_bytes(data_dir, staged, *row));
  const std::string ext = path.substr(path.rfind('.') + 1);
  const std::string written = CORVANA_TRY(storage::store_image_bytes(data_dir, id, id, ext, bytes));
  // The checkpoint is stored under `path`, so the picture must have landed exactly there.
  if (written != path) return unexpected(AppError::invalid_path("the downloaded picture landed at " + written));

  // Read back after the write, because the checkpoint needs the size and time of the file now on
  // disk; otherwise needs_upload would report the picture just pulled as changed.
  auto stat = stat_stored_file(data_dir, path);
  if (!stat) return unexpected(AppError::not_found("pulled file " + path + " is not on disk"));
  dto.size_bytes = static_cast<double>(stat->size);
  if (stat->mtime_secs) dto.local_mtime_secs = static_cast<double>(*stat->mtime_secs);
  // Validated a second time because the size and time were not yet known at the first check.
  auto record = CORVANA_TRY(validate_sync_record(provider, dto));
  CORVANA_TRY_VOID(SyncRecordRepository::upsert(conn, record));
  return true;
}

namespace {

// The job keeps references to both arguments, so they must outlive the future, and `paths` must
// not change until the result has been fetched.
std::future<std::vector<std::optional<FileStat>>> stat_all_meanwhile(const std::filesystem::path& data_dir,
                                                                    const std::vector<std::string>& paths) {
  auto job = [&data_dir, &paths] { return StoredFiles(data_dir).stat_all(paths); };
  try {
    return std::async(std::launch::async, job);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, job);  // no thread to be had: when asked
  }
}

}  // namespace

// Totals cover everything in scope, pending only what differs from the checkpoints or, for the
// metadata, changed after `push_since`.
Result<models::SyncLocalSummary> local_summary(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                               const std::string& provider, const std::string& push_since,
                                               const models::SyncScope& scope) {
  const CheckpointMap checkpoints = CORVANA_TRY(checkpoint_map(conn, provider));
  const std::string all;  // the empty cursor lists every row
  // Only sums are wanted: the images and chunks, the most rows by far, are
  // read in table order one at a time, and each table is let go before the
  // next. The image rows give their files on the way.
  constexpr bool by_stamp = false;
  BlobTotals metadata{push_since};
  metadata.add_all(CORVANA_TRY(PersonaRepository::list_dirty_since(conn, all)));
  std::vector<std::string> paths;
  CORVANA_TRY_VOID(SourceImageRepository::for_each_dirty_since(
      conn, all,
      [&](const models::SourceImage& row) {
        metadata.add(row);
        add_scoped_file_paths(paths, row, scope);
      },
      by_stamp));
  // The files are looked at meanwhile: system calls that need nothing from
  // the database reads below.
  auto stats_later = stat_all_meanwhile(data_dir, paths);
  // If this or a later read fails, the early return destroys the future before `paths`, and the
  // future of an async task waits for it, so the job never reads a destroyed vector.
  CORVANA_TRY_VOID(PromptChunkRepository::for_each_dirty_since(
      conn, all, [&](const models::PromptChunk& row) { metadata.add(row); }, by_stamp));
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
    // One newer row makes the whole bundle pending: with 500 rows of which one changed, pending
    // still grows by one file and by the bytes of all 500.
    if (metadata.any_newer) {
      s.pending_file_count = 1;
      s.pending_bytes = static_cast<double>(bytes);
    }
  }

  const auto stats = stats_later.get();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& stat = stats[i];
    if (!stat) {
      ++s.missing_file_count;
      continue;
    }
    // Each file carries its own envelope, so the overhead is added per file; needs_upload below
    // gets the bare size, as the checkpoint records it.
    const double bytes = static_cast<double>(stat->size + ENVELOPE_OVERHEAD);
    ++s.total_file_count;
    s.total_bytes += bytes;
    if (needs_upload(checkpoints, paths[i], stat->size, stat->mtime_secs)) {
      ++s.pending_file_count;
      s.pending_bytes += bytes;
    }
  }
  return s;
}

// Uses the same comparison as local_summary, but leaves out the metadata bundle and passes over
// missing files without counting them.
Result<std::vector<models::SyncPendingFile>> pending_files(db::DbConnection& conn,
                                                           const std::filesystem::path& data_dir,
                                                           const std::string& provider,
                                                           const models::SyncScope& scope) {
  const CheckpointMap checkpoints = CORVANA_TRY(checkpoint_map(conn, provider));
  // Listed in the order the images last changed.
  std::vector<std::string> paths;
  CORVANA_TRY_VOID(SourceImageRepository::for_each_dirty_since(
      conn, std::string(), [&](const models::SourceImage& row) { add_scoped_file_paths(paths, row, scope); }));
  const auto stats = StoredFiles(data_dir).stat_all(paths);
  std::vector<models::SyncPendingFile> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& stat = stats[i];
    if (!stat || !needs_upload(checkpoints, paths[i], stat->size, stat->mtime_secs)) continue;
    models::SyncPendingFile f;
    // Moved out only after needs_upload has read it; this entry of `paths` is not used again.
    f.path = std::move(paths[i]);
    // The bare file size, without the envelope overhead that local_summary adds.
    f.size_bytes = static_cast<double>(stat->size);
    if (stat->mtime_secs) f.mtime_secs = static_cast<double>(*stat->mtime_secs);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace corvana::sync_local
