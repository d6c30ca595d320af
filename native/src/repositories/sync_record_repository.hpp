#pragma once
// Sync checkpoints: one row per object a provider holds for this device, so
// that an interrupted sync resumes and a pre-flight can tell without hashing
// which files still need sending. Local bookkeeping; never synchronised.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db_connection.hpp"

namespace corvana {

struct SyncRecord {
  std::string provider;
  std::string path;             // the object's remote name and its key
  std::int64_t size_bytes = 0;  // plaintext size
  std::string content_sha256;   // of the plaintext, 64 lower-case hex digits
  std::optional<std::int64_t> local_mtime_secs;
  std::optional<std::string> remote_id;
  std::string uploaded_at;  // ignored when writing: every write stamps the current time

  bool operator==(const SyncRecord&) const = default;
};

struct SyncRecordRepository {
  // "provider, path, size_bytes, content_sha256, local_mtime_secs, remote_id, uploaded_at"
  static Result<SyncRecord> from_row(const db::Statement& st);
  // Every record of the provider (compared exactly), by path in byte order.
  static Result<std::vector<SyncRecord>> list_for_provider(db::DbConnection& conn,
                                                           const std::string& provider);
  static Result<void> upsert(db::DbConnection& conn, const SyncRecord& record);
  static Result<std::uint64_t> delete_for_provider(db::DbConnection& conn, const std::string& provider);
};

}  // namespace corvana
