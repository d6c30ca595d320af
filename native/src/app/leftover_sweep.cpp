#include "app/leftover_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "commands/export_commands.hpp"
#include "sync/sync_local.hpp"
#include "util/app_error.hpp"
#include "util/background_priority.hpp"
#include "util/durable_file.hpp"
#include "util/fd.hpp"
#include "util/user_dirs.hpp"

namespace corvana {

namespace fs = std::filesystem;

namespace {

constexpr const char* kImages = "images";
constexpr const char* kThumbnails = "thumbnails";
// The file the clock is read from (file_system_now), with this process's id.
constexpr std::string_view kClockFilePrefix = ".corvana-clock-";
// The front end's download of a pulled original goes through "<name>.partial"
// beside its name (features/sync/appFiles.ts) and is renamed when whole.
constexpr std::string_view kPulledPartialSuffix = ".partial";

FileTime to_file_time(const struct timespec& ts) {
  return FileTime(std::chrono::duration_cast<FileTime::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                 std::chrono::nanoseconds(ts.tv_nsec)));
}

struct Entry {
  std::string name;
  bool folder = false;
  FileTime modified;
};

// The entries of the folder open as `dir`, as they are now: links are entries
// of their own, never followed.
std::vector<Entry> list_folder(int dir) {
  std::vector<Entry> out;
  int copy = ::dup(dir);
  if (copy < 0) return out;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return out;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back(Entry{std::string(name), S_ISDIR(st.st_mode), to_file_time(st.st_mtim)});
  }
  ::closedir(d);
  return out;
}

int open_folder_at(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool is_write_leftover_name(std::string_view name) {
  return durable::is_temp_name(name) ||
         (name.size() > kPulledPartialSuffix.size() && name.ends_with(kPulledPartialSuffix));
}

// The database layer's probe of a failing disk (db/db_connection.cpp) leaves
// one of these when the run dies in it.
constexpr std::string_view kProbeFilePrefix = ".corvana-probe-";

bool is_clock_file_name(std::string_view name) {
  std::string_view prefix = name.starts_with(kProbeFilePrefix) ? kProbeFilePrefix : kClockFilePrefix;
  if (!name.starts_with(prefix)) return false;
  std::string_view pid = name.substr(prefix.size());
  if (pid.empty()) return false;
  for (char c : pid)
    if (c < '0' || c > '9') return false;
  return true;
}

// One folder of the store (images/<id>/ or thumbnails/<id>/) as listed.
struct OwnFolder {
  std::string name;
  FileTime modified;
  std::vector<Entry> files;
};

struct TopListing {
  std::vector<OwnFolder> folders;
  std::vector<Entry> loose;  // files directly in images/ or thumbnails/
};

TopListing list_top(int root, const char* top) {
  TopListing out;
  Fd dir(open_folder_at(root, top));
  if (!dir) return out;
  for (Entry& e : list_folder(dir.get())) {
    if (!e.folder) {
      out.loose.push_back(std::move(e));
      continue;
    }
    Fd own(open_folder_at(dir.get(), e.name.c_str()));
    if (!own) continue;
    OwnFolder f{std::move(e.name), e.modified, {}};
    for (Entry& file : list_folder(own.get()))
      if (!file.folder) f.files.push_back(std::move(file));  // a folder inside is not of our making
    out.folders.push_back(std::move(f));
  }
  return out;
}

// What the rows say, read after the listing.
struct RowSnapshot {
  std::unordered_set<std::string> live_paths;          // every stored path a live row names
  std::unordered_set<std::string> live_image_folders;  // images/<x>/ a live row owns or names
  std::unordered_set<std::string> dead_ids;            // tombstones
  std::unordered_set<std::string> pulled_folders;      // images/<x>/ a sync record names
  std::uint64_t live_images = 0;
};

// The <x> of "images/<x>/..." (or of another top folder), or nothing.
std::optional<std::string> own_folder_of(std::string_view top, std::string_view path) {
  if (path.size() <= top.size() + 1 || !path.starts_with(top) || path[top.size()] != '/') return std::nullopt;
  path.remove_prefix(top.size() + 1);
  auto slash = path.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return std::string(path.substr(0, slash));
}

Result<RowSnapshot> read_rows(const db::DbPool& pool) {
  RowSnapshot rows;
  auto conn = CORVANA_TRY(pool.get());
  // A row counts as deleted only when it says so; an odd value keeps its files.
  auto st =
      CORVANA_TRY(conn.prepare("SELECT id, image_local_path, thumbnail_local_path, "
                               "(is_deleted IS NOT NULL AND is_deleted <> 0) FROM source_images"));
  while (CORVANA_TRY(st.step())) {
    auto id = CORVANA_TRY(st.get_optional_text(0));
    auto image = CORVANA_TRY(st.get_optional_text(1));
    auto thumbnail = CORVANA_TRY(st.get_optional_text(2));
    bool deleted = CORVANA_TRY(st.get_bool(3));
    if (deleted) {
      if (id) rows.dead_ids.insert(*id);
      continue;
    }
    ++rows.live_images;
    if (id) rows.live_image_folders.insert(*id);
    for (const auto* path : {&image, &thumbnail}) {
      if (!*path) continue;
      if (auto folder = own_folder_of(kImages, **path)) rows.live_image_folders.insert(*folder);
      rows.live_paths.insert(**path);
    }
  }
  auto records = CORVANA_TRY(conn.prepare("SELECT path FROM sync_records WHERE path LIKE 'images/%'"));
  while (CORVANA_TRY(records.step())) {
    auto path = CORVANA_TRY(records.get_optional_text(0));
    if (!path) continue;
    if (auto folder = own_folder_of(kImages, *path)) rows.pulled_folders.insert(*folder);
  }
  return rows;
}

class Remover {
 public:
  explicit Remover(FileTime cutoff) : cutoff_(cutoff) {}

  // Removes the file (or link) `name` in the folder open as `dir` when it is
  // still not a folder and still older than the cutoff: looked at again here,
  // as it may have been replaced since the listing.
  void file(int dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode) || to_file_time(st.st_mtim) >= cutoff_) return;
    if (::unlinkat(dir, name.c_str(), 0) != 0) {
      if (errno != ENOENT) fail(errno);
      return;
    }
    ++report.files;
    if (S_ISREG(st.st_mode)) report.bytes += static_cast<std::uint64_t>(st.st_size);
  }

  // Removes the folder when it is empty now (else nothing happens).
  void folder_if_empty(int parent, const std::string& name) {
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) ++report.folders;
  }

  bool old(FileTime t) const { return t < cutoff_; }

  void fail(int err) {
    if (report.failed++ == 0) first_error = ErrorCause::os(err).display;
  }

  LeftoverSweepReport report;
  std::string first_error;

 private:
  FileTime cutoff_;
};

// A pulled original waits in images/sync-incoming/<provider>/ only while the
// pull checks it; whatever a killed pull left there is never placed later.
void sweep_pull_staging(int images_dir, Remover& remove) {
  const std::string staging(std::string_view(sync_local::PULL_STAGING_DIR).substr(std::string_view(kImages).size() + 1));
  Fd dir(open_folder_at(images_dir, staging.c_str()));
  if (!dir) return;
  for (const Entry& provider : list_folder(dir.get())) {
    if (!provider.folder) continue;
    Fd own(open_folder_at(dir.get(), provider.name.c_str()));
    if (!own) continue;
    for (const Entry& file : list_folder(own.get()))
      if (!file.folder) remove.file(own.get(), file.name);
  }
}

// Originals are never removed here: a picture without a live row may be one
// whose row a power cut dropped, or one of a library whose file was moved
// away or lost; a sync or a new import of it finds it where it is. Only the
// rest of a delete the user made (its row is a tombstone) and the temporary
// files of writes that never finished go.
void sweep_images(int root, const TopListing& listing, const RowSnapshot& rows, bool library_known,
                  Remover& remove) {
  Fd top(open_folder_at(root, kImages));
  if (!top) return;
  for (const Entry& e : listing.loose)
    if (is_write_leftover_name(e.name)) remove.file(top.get(), e.name);
  sweep_pull_staging(top.get(), remove);
  for (const OwnFolder& f : listing.folders) {
    const bool live = rows.live_image_folders.count(f.name) > 0;
    const bool deleted = library_known && !live && rows.dead_ids.count(f.name) > 0;
    const bool pulled = !deleted && rows.pulled_folders.count(f.name) > 0;
    Fd own(open_folder_at(top.get(), f.name.c_str()));
    if (!own) continue;
    bool kept_any = false;
    for (const Entry& file : f.files) {
      if (is_write_leftover_name(file.name) || deleted) {
        remove.file(own.get(), file.name);
      } else {
        kept_any = true;
        if (!live && !pulled && remove.old(file.modified)) ++remove.report.kept_originals;
      }
    }
    // A folder made since the pass began may be about to get its file.
    if (!live && !kept_any && remove.old(f.modified)) remove.folder_if_empty(top.get(), f.name);
  }
}

// Thumbnails can be drawn again, so those no live row records go; except
// while the rows know no picture at all (a new or emptied file), when only
// the temporary files do: the rows may yet come back by a sync.
void sweep_thumbnails(int root, const TopListing& listing, const RowSnapshot& rows, bool library_known,
                      Remover& remove) {
  Fd top(open_folder_at(root, kThumbnails));
  if (!top) return;
  for (const Entry& e : listing.loose)
    if (is_write_leftover_name(e.name)) remove.file(top.get(), e.name);
  for (const OwnFolder& f : listing.folders) {
    if (!library_known) {
      Fd own(open_folder_at(top.get(), f.name.c_str()));
      if (!own) continue;
      for (const Entry& file : f.files)
        if (is_write_leftover_name(file.name)) remove.file(own.get(), file.name);
      continue;
    }
    Fd own(open_folder_at(top.get(), f.name.c_str()));
    if (!own) continue;
    bool kept_any = false;
    for (const Entry& file : f.files) {
      const std::string path = std::string(kThumbnails) + "/" + f.name + "/" + file.name;
      if (!is_write_leftover_name(file.name) && rows.live_paths.count(path) > 0) {
        kept_any = true;
        continue;
      }
      remove.file(own.get(), file.name);
    }
    if (!kept_any && remove.old(f.modified)) remove.folder_if_empty(top.get(), f.name);
  }
}

void sweep_downloads(const std::optional<fs::path>& downloads, Remover& remove) {
  if (!downloads) return;
  Fd dir(::open(downloads->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  for (const Entry& e : list_folder(dir.get()))
    if (!e.folder && commands::is_export_temp_name(e.name)) remove.file(dir.get(), e.name);
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  if (bytes >= MiB) return std::to_string((bytes + MiB / 2) / MiB) + " MB";
  return std::to_string((bytes + 1023) / 1024) + " KB";
}

}  // namespace

std::optional<FileTime> file_system_now(const fs::path& data_dir) {
  Fd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  const std::string name = std::string(kClockFilePrefix) + std::to_string(::getpid());
  Fd file(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::nullopt;
  struct stat st;
  const bool known = ::fstat(file.get(), &st) == 0;
  ::unlinkat(dir.get(), name.c_str(), 0);
  if (!known) return std::nullopt;
  return to_file_time(st.st_mtim);
}

Result<LeftoverSweepReport> sweep_leftovers(const db::DbPool& pool, const fs::path& data_dir, FileTime cutoff,
                                            const LeftoverSweepOptions& options) {
  Fd root(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return LeftoverSweepReport{};
  // The files first, then the rows: a row that commits in between names a
  // file that was already listed (and is young), never the other way round.
  std::vector<Entry> top_files = list_folder(root.get());
  TopListing images = list_top(root.get(), kImages);
  TopListing thumbnails = list_top(root.get(), kThumbnails);
  RowSnapshot rows = CORVANA_TRY(read_rows(pool));

  // A file created in this start, or one whose rows know no picture at all,
  // says nothing about the pictures on the disk.
  const bool library_known = !options.database_new && rows.live_images > 0;

  Remover remove(cutoff);
  for (const Entry& e : top_files)
    if (!e.folder && is_clock_file_name(e.name)) remove.file(root.get(), e.name);
  sweep_images(root.get(), images, rows, library_known, remove);
  sweep_thumbnails(root.get(), thumbnails, rows, library_known, remove);
  sweep_downloads(options.downloads_dir ? options.downloads_dir : user_dirs::download_dir(), remove);

  const LeftoverSweepReport& r = remove.report;
  if ((r.files > 0 || r.folders > 0) && options.log) {
    options.log("[startup] removed what an earlier run left behind: " + std::to_string(r.files) +
                " file(s) (" + size_text(r.bytes) + ") and " + std::to_string(r.folders) +
                " empty folder(s)");
  }
  if (r.kept_originals > 0 && options.log) {
    options.log("[startup] " + std::to_string(r.kept_originals) + " picture(s) in " +
                (data_dir / kImages).string() +
                " belong to no image of the library; they were kept where they are, where a sync or a new "
                "import of them finds them");
  }
  if (r.failed > 0 && options.log) {
    options.log("[startup] " + std::to_string(r.failed) +
                " file(s) left behind by an earlier run could not be removed: " + remove.first_error);
  }
  return r;
}

void start_leftover_sweep(const db::DbPool& pool, const fs::path& data_dir, LeftoverSweepOptions options) {
  const LogSink log = options.log;
  std::optional<FileTime> cutoff = file_system_now(data_dir);
  if (!cutoff) {
    // Nothing can be written there either, so nothing can be removed.
    if (options.log) options.log("[startup] the data folder is not writable; no leftovers were looked for");
    if (options.done) options.done(LeftoverSweepReport{});
    return;
  }
  auto pass = [pool, data_dir, cutoff = *cutoff, options = std::move(options)] {
    lower_this_thread_priority();
    auto report = sweep_leftovers(pool, data_dir, cutoff, options);
    if (!report && options.log)
      options.log("[startup] leftovers of an earlier run were not looked for: " + report.error().display());
    if (options.done) options.done(report ? *report : LeftoverSweepReport{});
  };
  try {
    std::thread(std::move(pass)).detach();
  } catch (const std::system_error& e) {
    if (log) log(std::string("[startup] could not start the leftover sweep: ") + e.what());
  }
}

}  // namespace corvana
