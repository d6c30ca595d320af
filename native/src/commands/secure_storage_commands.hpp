#pragma once
// Secrets through the credential store held in AppState: API keys of the AI
// providers, refresh tokens, end-to-end passphrases and the user's own OAuth
// client secrets of the sync providers.
// The key is built first, so an unknown provider never reaches the store.
#include <optional>
#include <vector>
#include <string>

#include "catalogue/command_spec.hpp"
#include "models/secure_storage_status.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

Result<void> set_api_key(AppState& state, std::string provider, std::string api_key);
Result<std::optional<std::string>> get_api_key(AppState& state, std::string provider);
Result<void> delete_api_key(AppState& state, std::string provider);
Result<bool> has_api_key(AppState& state, std::string provider);

Result<void> set_sync_refresh_token(AppState& state, std::string provider, std::string refresh_token);
Result<std::optional<std::string>> get_sync_refresh_token(AppState& state, std::string provider);
Result<void> delete_sync_refresh_token(AppState& state, std::string provider);
Result<bool> has_sync_refresh_token(AppState& state, std::string provider);

Result<void> set_sync_e2ee_passphrase(AppState& state, std::string provider, std::string passphrase);
Result<std::optional<std::string>> get_sync_e2ee_passphrase(AppState& state, std::string provider);
Result<void> delete_sync_e2ee_passphrase(AppState& state, std::string provider);

Result<void> set_sync_oauth_client_secret(AppState& state, std::string provider, std::string client_secret);
Result<std::optional<std::string>> get_sync_oauth_client_secret(AppState& state, std::string provider);
Result<void> delete_sync_oauth_client_secret(AppState& state, std::string provider);

models::SecureStorageStatus unlock_secure_storage(AppState& state);
models::SecureStorageStatus retry_secure_storage_unlock(AppState& state);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> secure_storage_bodies();

}  // namespace corvana::commands
