#pragma once
// The file side of the local sync work: what a stored file looks like on disk,
// which files a push would send, and the estimate of what it would upload.
// Only sizes and modification times are compared with the checkpoints; no
// file is hashed.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/db_connection.hpp"
#include "models/source_image.hpp"
#include "models/sync_local.hpp"
#include "repositories/sync_record_repository.hpp"

namespace corvana::sync_local {

// Every object on the drive is its plaintext plus the encryption envelope.
inline constexpr std::uint64_t ENVELOPE_OVERHEAD = 28;

// True when the text is empty or only white space (any Unicode white space,
// as the front end's trim sees it).
bool is_blank(std::string_view text);

struct FileStat {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_secs;  // nothing when before 1970 or unknown
};

// A regular file at the stored path under `data_dir`, reached without
// following any link; nothing when the path is not a plain relative storage
// path or the entry is missing, unreadable, a folder or a link.
std::optional<FileStat> stat_stored_file(const std::filesystem::path& data_dir, std::string_view stored_path);

// The same look at many stored files below one directory, which is opened
// once: the pre-flight looks at every image file of the library. With `many`,
// each top folder ("images") is read once to learn which of its entries are
// real folders, so that a file in one costs a single look. An entry that
// turns into a link after that reading is still looked at without following
// a link at its last step; only sizes and times are read here, and the
// upload opens each file again on its own.
class StoredFiles {
 public:
  explicit StoredFiles(std::filesystem::path data_dir, bool many = true);
  StoredFiles(const StoredFiles&) = delete;
  StoredFiles& operator=(const StoredFiles&) = delete;
  ~StoredFiles();
  std::optional<FileStat> stat(std::string_view stored_path);
  // The look at each path, in order. Each look is a system call of a few
  // microseconds, so a long list is shared out among a few threads.
  std::vector<std::optional<FileStat>> stat_all(const std::vector<std::string>& stored_paths);

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Folder {
    int fd = -1;
    // Entries that are folders, when listed.
    std::unordered_set<std::string, NameHash, std::equal_to<>> dirs;
    bool listed = false;
  };
  // A top folder opened once, refusing a link; null when it is not there.
  Folder* folder(std::string_view name);
  // Opens the top folder the path goes through, if any.
  void prepare(std::string_view stored_path);
  // The look at a prepared path; it changes nothing here, so several threads
  // may look at once. `scratch` is the caller's buffer for the name.
  std::optional<FileStat> look(std::string_view stored_path, std::string& scratch) const;

  std::filesystem::path data_dir_;
  int dir_ = -1;
  bool many_ = true;
  std::map<std::string, Folder, std::less<>> folders_;
  bool resolve_in_one_call_ = true;
};

using CheckpointMap = std::map<std::string, SyncRecord>;

// True when the checkpoint is missing or its size or modification time no
// longer matches the file's.
bool needs_upload(const CheckpointMap& checkpoints, const std::string& path, std::uint64_t size,
                  std::optional<std::int64_t> mtime_secs);

// Adds the stored files of a live image row in scope. Only paths of the
// store's own shape for the row's id are listed, so no two rows list the same
// file.
void add_scoped_file_paths(std::vector<std::string>& paths, const models::SourceImage& image,
                           const models::SyncScope& scope);

// Where the pull leaves a downloaded file before it is checked: the folder
// for one provider's downloads, below the data directory.
inline constexpr std::string_view PULL_STAGING_DIR = "images/sync-incoming";

// Places a downloaded original, left by the pull at `staged` (a file directly
// in PULL_STAGING_DIR/<provider>/), at `path` and registers it with the size
// and time it has on disk. Anyone who can write to the drive can put any
// object under any name, so the name alone never decides where bytes go:
// `path` must be exactly the stored path of a live image row (false, nothing
// written, when no row names it), and the file's size and pictured
// dimensions must be the ones that row records (InvalidInput otherwise,
// nothing written). The staged file is removed in every case.
Result<bool> place_pulled_file(db::DbConnection& conn, const std::filesystem::path& data_dir,
                               const std::string& provider, const std::string& path, const std::string& staged,
                               const std::string& content_sha256, const std::optional<std::string>& remote_id);

Result<models::SyncLocalSummary> local_summary(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                               const std::string& provider, const std::string& push_since,
                                               const models::SyncScope& scope);

Result<std::vector<models::SyncPendingFile>> pending_files(db::DbConnection& conn,
                                                           const std::filesystem::path& data_dir,
                                                           const std::string& provider,
                                                           const models::SyncScope& scope);

}  // namespace corvana::sync_local
