/*
 * Checkpoints are listed, stored and deleted per provider here, and a downloaded file is put in
 * place and recorded. The provider is checked before a connection is taken, on its own or as part
 * of checking a whole record. Listing, storing and deleting work directly on the calling thread,
 * while the pulled file, which also touches the disk, goes through a blocking job.
 */
#include "commands/sync_record_commands.hpp"

#include "catalogue/command_signatures.hpp"
#include "state/blocking_job.hpp"
#include "sync/sync_local.hpp"

namespace corvana::commands {

using sync_local::check_sync_provider;
using sync_local::validate_sync_record;

namespace {

// Sizes and times leave as doubles, which hold whole numbers exactly up to 2^53. An unknown
// modification time stays unset instead of becoming 0, which would read as a real time in 1970.
models::SyncRecordDto to_dto(const SyncRecord& r) {
  models::SyncRecordDto d;
  d.path = r.path;
  d.size_bytes = static_cast<double>(r.size_bytes);
  d.content_sha256 = r.content_sha256;
  if (r.local_mtime_secs) d.local_mtime_secs = static_cast<double>(*r.local_mtime_secs);
  d.remote_id = r.remote_id;
  return d;
}

}  // namespace

Result<std::vector<models::SyncRecordDto>> list_sync_records(AppState& state, std::string provider) {
  CORVANA_TRY_VOID(check_sync_provider(provider));
  auto conn = CORVANA_TRY(state.db_pool.get());
  std::vector<models::SyncRecordDto> out;
  for (const auto& r : CORVANA_TRY(SyncRecordRepository::list_for_provider(conn, provider)))
    out.push_back(to_dto(r));
  return out;
}

Result<void> upsert_sync_record(AppState& state, std::string provider, models::SyncRecordDto record) {
  // The provider goes in with the record, so no separate check is made, and what gets stored is
  // the checked record and not the one passed in.
  auto checked = CORVANA_TRY(validate_sync_record(provider, record));
  auto conn = CORVANA_TRY(state.db_pool.get());
  return SyncRecordRepository::upsert(conn, checked);
}

Result<uint32_t> delete_sync_records_for_provider(AppState& state, std::string provider) {
  CORVANA_TRY_VOID(check_sync_provider(provider));
  auto conn = CORVANA_TRY(state.db_pool.get());
  const std::uint64_t removed = CORVANA_TRY(SyncRecordRepository::delete_for_provider(conn, provider));
  // The count is capped and not cut: 4294967296 removed rows would become 0 in 32 bits, but are
  // answered as 4294967295.
  return removed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(removed);
}

// Runs on the thread that calls it and needs only a pool and a directory, no app handle. It makes
// no checks of its own: the command below looks at the provider and the data directory first.
Result<bool> record_pulled_file_blocking(const db::DbPool& pool, const std::filesystem::path& data_dir,
                                         const std::string& provider, const std::string& path,
                                         const std::string& staged, const std::string& content_sha256,
                                         const std::optional<std::string>& remote_id) {
  auto conn = CORVANA_TRY(pool.get());
  return sync_local::place_pulled_file(conn, data_dir, provider, path, staged, content_sha256, remote_id);
}

Result<bool> record_pulled_file(AppHandle& app, AppState& state, std::string provider, std::string path,
                                std::string staged, std::string content_sha256,
                                std::optional<std::string> remote_id) {
  CORVANA_TRY_VOID(check_sync_provider(provider));
  const std::filesystem::path data_dir = app.data_dir();
  if (data_dir.empty()) return unexpected(AppError::invalid_path("no application data directory"));
  return run_blocking_job(app, [&]() -> Result<bool> {
    return record_pulled_file_blocking(state.db_pool, data_dir, provider, path, staged, content_sha256, remote_id);
  });
}

std::vector<catalogue::BodyBinding> sync_record_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::list_sync_records>("list_sync_records", &list_sync_records),
      bind_body<sig::upsert_sync_record>("upsert_sync_record", &upsert_sync_record),
      bind_body<sig::delete_sync_records_for_provider>("delete_sync_records_for_provider",
                                                       &delete_sync_records_for_provider),
      bind_body<sig::record_pulled_file>("record_pulled_file", &record_pulled_file),
  };
}

}  // namespace corvana::commands
