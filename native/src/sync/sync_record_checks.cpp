/*
 * Turns a received checkpoint into one that can be stored, or into the first InvalidInput it
 * earns. The checks run in a fixed order (provider, path, hash, size, time), so a record with
 * several faults reports only the earliest. Numbers pass through whole_number_field, which uses
 * plain_decimal only to word its refusal.
 */
#include "sync/sync_record_checks.hpp"

#include <charconv>
#include <cmath>

#include "sync/sync_local.hpp"
#include "util/storage_path.hpp"

namespace corvana::sync_local {

namespace {

constexpr double kMaxWholeNumber = 9007199254740991.0;  // 2^53 - 1: every whole number a float holds exactly

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value in the fewest significant digits that read back as it, written
// out in full without an exponent (1e21 as "1" and 21 zeros).
std::string plain_decimal(double value) {
  // These are answered first because to_chars writes them as words without an exponent, and the
  // split below needs one.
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
  // Three cases by where the point falls: 0.05 has digits "5" and point -1, so one zero goes
  // between "0." and "5"; 1200 has "12" and point 4, so two zeros follow; 125.5 has "1255" and
  // point 3, so it is cut after "125".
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

}  // namespace

Result<void> check_sync_provider(std::string_view provider) {
  if (sync_local::is_blank(provider))
    return unexpected(AppError::invalid_input("sync provider must not be empty"));
  return {};
}

Result<std::int64_t> whole_number_field(std::string_view field, double value) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // range is tested before rounding: -0.4 is refused, while 2.5 passes and becomes 3. It also
  // keeps the cast below within int64.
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
  // Upper-case digits are lowered so that one hash has one spelling in the result: "AB" and "ab"
  // both give "ab".
  for (char c : hash) out.content_sha256 += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  out.remote_id = record.remote_id;
  return out;
}

}  // namespace corvana::sync_local
