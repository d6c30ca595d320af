#pragma once
// Sync checkpoints: which object a provider holds for this device, with its
// plaintext size, hash, local modification time and remote id. Every
// checkpoint is checked before it is stored; a refused one writes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "db/db_pool.hpp"
#include "util/app_handle.hpp"
#include "models/sync_local.hpp"
#include "repositories/sync_record_repository.hpp"
#include "state/app_state.hpp"
#include "sync/sync_record_checks.hpp"

namespace corvana::commands {

Result<std::vector<models::SyncRecordDto>> list_sync_records(AppState& state, std::string provider);
Result<void> upsert_sync_record(AppState& state, std::string provider, models::SyncRecordDto record);
Result<uint32_t> delete_sync_records_for_provider(AppState& state, std::string provider);
Result<bool> record_pulled_file(AppHandle& app, AppState& state, std::string provider, std::string path,
                                std::string staged, std::string content_sha256,
                                std::optional<std::string> remote_id);

Result<bool> record_pulled_file_blocking(const db::DbPool& pool, const std::filesystem::path& data_dir,
                                         const std::string& provider, const std::string& path,
                                         const std::string& staged, const std::string& content_sha256,
                                         const std::optional<std::string>& remote_id);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> sync_record_bodies();

}  // namespace corvana::commands
