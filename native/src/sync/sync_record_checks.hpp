#pragma once
// The checks every sync checkpoint passes before it is stored: a refused one
// writes nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "models/sync_local.hpp"
#include "repositories/sync_record_repository.hpp"
#include "util/app_error.hpp"

namespace corvana::sync_local {

// InvalidInput "sync provider must not be empty" for a provider that is blank
// after trimming; the provider itself is used as received.
Result<void> check_sync_provider(std::string_view provider);

// The value rounded to a whole number (halves away from zero) when it lies in
// 0 ..= 2^53 - 1; otherwise InvalidInput naming the field and the value.
Result<std::int64_t> whole_number_field(std::string_view field, double value);

// The checkpoint ready to store, or the first check that failed.
Result<SyncRecord> validate_sync_record(const std::string& provider, const models::SyncRecordDto& record);

}  // namespace corvana::sync_local
