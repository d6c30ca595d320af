#pragma once
// Secrets of the application (AI provider API keys, sync refresh tokens and
// end-to-end passphrases) live only in the desktop's credential store, one
// entry per key under the application's service name. Nothing is cached here:
// every operation asks the store.
#include <optional>
#include <string>

#include "models/secure_storage_status.hpp"
#include "util/app_error.hpp"

namespace corvana {

// The service name every credential is filed under.
inline constexpr const char* kSecretService = "com.corvana.app";
// The error text of a store operation the user refused to unlock.
inline constexpr const char* kKeychainCanceled = "keychain access was canceled";

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Creates or replaces the secret under `key`; an empty value is stored as such.
  virtual Result<void> set(const std::string& key, const std::string& value) = 0;
  // The secret under `key`, or nothing when none is stored.
  virtual Result<std::optional<std::string>> get(const std::string& key) = 0;
  // Removes the secret; removing an absent one succeeds.
  virtual Result<void> remove(const std::string& key) = 0;
  // Makes the store usable, asking the user when it is locked. `retry` is the
  // user's explicit request to be asked again after declining.
  virtual models::SecureStorageStatus unlock(bool retry) = 0;
};

// Credential keys. Providers are matched exactly (case and blanks included);
// an unknown one fails with InvalidPath before any store is touched.
Result<std::string> api_key_name(const std::string& provider);
Result<std::string> refresh_token_key_name(const std::string& provider);
Result<std::string> e2ee_passphrase_key_name(const std::string& provider);
// The secret of an OAuth client the user registered and entered themselves.
Result<std::string> oauth_client_secret_key_name(const std::string& provider);

}  // namespace corvana
