/*
 * Builds the names under which credentials are stored, as a fixed prefix plus the provider. Each
 * public function first checks the provider against a fixed list, so an unlisted name yields an
 * error and no key.
 */
#include "secure_storage/secret_store.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace corvana {

namespace {

constexpr std::array<std::string_view, 5> kVisionProviders = {"custom_translation", "anthropic", "openai",
                                                              "gemini", "custom"};
// A provider added here is accepted by all three sync key functions at once.
constexpr std::array<std::string_view, 2> kSyncProviders = {"onedrive", "google_drive"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& names, const std::string& provider) {
  // Compares whole strings, so "OpenAI" or "openai " is not found.
  return std::find(names.begin(), names.end(), provider) != names.end();
}

// For example, the prefix "oauth_client_secret_" and "onedrive" give
// "oauth_client_secret_onedrive".
Result<std::string> sync_key(const char* prefix, const std::string& provider) {
  if (!listed(kSyncProviders, provider))
    return unexpected(AppError::invalid_path("unknown sync provider: " + provider));
  return std::string(prefix) + provider;
}

}  // namespace

Result<std::string> api_key_name(const std::string& provider) {
  if (!listed(kVisionProviders, provider))
    return unexpected(AppError::invalid_path("unknown vision provider: " + provider));
  return "api_key_" + provider;
}

Result<std::string> refresh_token_key_name(const std::string& provider) {
  return sync_key("oauth_refresh_token_", provider);
}

Result<std::string> e2ee_passphrase_key_name(const std::string& provider) {
  return sync_key("sync_e2ee_passphrase_", provider);
}

Result<std::string> oauth_client_secret_key_name(const std::string& provider) {
  return sync_key("oauth_client_secret_", provider);
}

}  // namespace corvana
