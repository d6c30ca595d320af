/*
 * Stores and reads rows of sync_records, keyed by provider and path, on the connection the caller
 * passes in; nothing is kept between calls. The listing selects kColumns and hands each row to
 * from_row, which picks values by position, while upsert spells out its own column list. A new
 * column therefore has to be added in all three places.
 */
#include "repositories/sync_record_repository.hpp"

namespace corvana {

namespace {
// from_row reads these by index, 0 to 6, so reordering a name here without its index fills the
// wrong field.
constexpr std::string_view kColumns =
    "provider, path, size_bytes, content_sha256, local_mtime_secs, remote_id, uploaded_at";
}  // namespace

Result<SyncRecord> SyncRecordRepository::from_row(const db::Statement& st) {
  SyncRecord r;
  r.provider = CORVANA_TRY(st.get_text(0));
  r.path = CORVANA_TRY(st.get_text(1));
  r.size_bytes = CORVANA_TRY(st.get_int64(2));
  r.content_sha256 = CORVANA_TRY(st.get_text(3));
  r.local_mtime_secs = CORVANA_TRY(st.get_optional_int64(4));
  r.remote_id = CORVANA_TRY(st.get_optional_text(5));
  r.uploaded_at = CORVANA_TRY(st.get_text(6));
  return r;
}

Result<std::vector<SyncRecord>> SyncRecordRepository::list_for_provider(db::DbConnection& conn,
                                                                        const std::string& provider) {
  auto st = CORVANA_TRY(conn.prepare("SELECT " + std::string(kColumns) +
                                     " FROM sync_records WHERE provider = ?1 ORDER BY path"));
  st.bind(1, provider);
  std::vector<SyncRecord> out;
  while (CORVANA_TRY(st.step())) out.push_back(CORVANA_TRY(from_row(st)));
  return out;
}

Result<void> SyncRecordRepository::upsert(db::DbConnection& conn, const SyncRecord& record) {
  // The conflict clause needs a unique key on exactly (provider, path). On a conflict nothing of
  // the old row's data survives: a record without a remote_id also overwrites one stored earlier.
  CORVANA_TRY(conn.execute(
      "INSERT INTO sync_records (provider, path, size_bytes, content_sha256, local_mtime_secs, remote_id, "
      "uploaded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP) ON CONFLICT(provider, path) DO UPDATE "
      "SET "
      "size_bytes = excluded.size_bytes, content_sha256 = excluded.content_sha256, local_mtime_secs = "
      "excluded.local_mtime_secs, remote_id = excluded.remote_id, uploaded_at = CURRENT_TIMESTAMP",
      record.provider, record.path, record.size_bytes, record.content_sha256, record.local_mtime_secs,
      record.remote_id));
  return {};
}

Result<std::uint64_t> SyncRecordRepository::delete_for_provider(db::DbConnection& conn,
                                                                const std::string& provider) {
  // A provider without rows is no error: the statement succeeds having deleted nothing.
  return static_cast<std::uint64_t>(
      CORVANA_TRY(conn.execute("DELETE FROM sync_records WHERE provider = ?1", provider)));
}

}  // namespace corvana
