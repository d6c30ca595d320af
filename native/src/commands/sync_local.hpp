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

 private:
  struct Folder {
    int fd = -1;
    std::unordered_set<std::string> dirs;  // entries that are folders, when listed
    bool listed = false;
  };
  // A top folder opened once, refusing a link; null when it is not there.
  Folder* folder(std::string_view name);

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

// The stored files of the live image rows in scope, first appearance kept;
// only paths of the store's own shape for each row's id are listed.
std::vector<std::string> scoped_file_paths(const std::vector<models::SourceImage>& images,
                                           bool include_originals, bool include_thumbnails);

// Registers a downloaded file with the size and time it has on disk.
Result<void> record_pulled_file(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                const std::string& provider, const std::string& path,
                                const std::string& content_sha256,
                                const std::optional<std::string>& remote_id);

Result<models::SyncLocalSummary> local_summary(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                               const std::string& provider, const std::string& push_since,
                                               const models::SyncScope& scope);

Result<std::vector<models::SyncPendingFile>> pending_files(db::DbConnection& conn,
                                                           const std::filesystem::path& data_dir,
                                                           const std::string& provider,
                                                           const models::SyncScope& scope);

}  // namespace corvana::sync_local
