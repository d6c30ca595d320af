#include "commands/sync_record_commands.hpp"

#include <charconv>
#include <cmath>

#include "state/blocking_job.hpp"
#include "sync/sync_local.hpp"
#include "util/storage_path.hpp"

namespace corvana::commands {

namespace {

constexpr double kMaxWholeNumber = 9007199254740991.0;  // 2^53 - 1: every whole number a float holds exactly

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value in the fewest significant digits that read back as it, written
// out in full without an exponent (1e21 as "1" and 21 zeros).
std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return std::to_string(value);
  const std::string sci(buf, end);  // "-1.25e+02"
  const size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string sign;
  if (mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // The decimal point goes after digit number `exponent + 1`.
  const int point = exponent + 1;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return sign + out;
}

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

Result<void> check_sync_provider(std::string_view provider) {
  if (sync_local::is_blank(provider))
    return unexpected(AppError::invalid_input("sync provider must not be empty"));
  return {};
}

Result<std::int64_t> whole_number_field(std::string_view field, double value) {
  if (!(value >= 0.0 && value <= kMaxWholeNumber)) {
    return unexpected(AppError::invalid_input(
        std::string(field) + " must be a non-negative whole number, got " + plain_decimal(value)));
  }
  return static_cast<std::int64_t>(std::round(value));
}

Result<SyncRecord> validate_sync_record(const std::string& provider, const models::SyncRecordDto& record) {
  CORVANA_TRY_VOID(check_sync_provider(provider));
  if (record.path.empty()) return unexpected(AppError::invalid_input("sync record path must not be empty"));
  CORVANA_TRY_VOID(validate_storage_path(record.path));
  const auto& hash = record.content_sha256;
  bool hex = hash.size() == 64;
  for (char c : hash) hex = hex && is_hex_digit(c);
  if (!hex)
    return unexpected(AppError::invalid_input("sync record content_sha256 must be 64 hex characters"));

  SyncRecord out;
  out.size_bytes = CORVANA_TRY(whole_number_field("size_bytes", record.size_bytes));
  if (record.local_mtime_secs)
    out.local_mtime_secs = CORVANA_TRY(whole_number_field("local_mtime_secs", *record.local_mtime_secs));
  out.provider = provider;
  out.path = record.path;
  out.content_sha256.reserve(hash.size());
  for (char c : hash) out.content_sha256 += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  out.remote_id = record.remote_id;
  return out;
}

Result<std::vector<models::SyncRecordDto>> list_sync_records(AppState& state, std::string provider) {
  CORVANA_TRY_VOID(check_sync_provider(provider));
  auto conn = CORVANA_TRY(state.db_pool.get());
  std::vector<models::SyncRecordDto> out;
  for (const auto& r : CORVANA_TRY(SyncRecordRepository::list_for_provider(conn, provider)))
    out.push_back(to_dto(r));
  return out;
}

Result<void> upsert_sync_record(AppState& state, std::string provider, models::SyncRecordDto record) {
  auto checked = CORVANA_TRY(validate_sync_record(provider, record));
  auto conn = CORVANA_TRY(state.db_pool.get());
  return SyncRecordRepository::upsert(conn, checked);
}

Result<uint32_t> delete_sync_records_for_provider(AppState& state, std::string provider) {
  CORVANA_TRY_VOID(check_sync_provider(provider));
  auto conn = CORVANA_TRY(state.db_pool.get());
  const std::uint64_t removed = CORVANA_TRY(SyncRecordRepository::delete_for_provider(conn, provider));
  return removed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(removed);
}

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

}  // namespace corvana::commands
