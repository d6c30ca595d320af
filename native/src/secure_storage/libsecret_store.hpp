#pragma once
// The desktop credential store over the Secret Service (libsecret): one item
// per credential key in the default collection, found by the attributes
// service = "com.corvana.app" and account = key. Never falls back to a file.
//
// A locked collection is unlocked on first use, which may show the desktop's
// unlock prompt. When the user dismisses it, operations fail with
// SecureStorageLocked and nothing prompts again until unlock(retry = true), so
// that one refusal does not turn into a prompt for every secret the views read.
#include <atomic>

#include "secure_storage/secret_store.hpp"

namespace corvana {

class LibsecretStore : public SecretStore {
 public:
  Result<void> set(const std::string& key, const std::string& value) override;
  Result<std::optional<std::string>> get(const std::string& key) override;
  Result<void> remove(const std::string& key) override;
  models::SecureStorageStatus unlock(bool retry) override;

 private:
  // Unlocks the default collection when it is locked (prompting) and maps a
  // refusal to SecureStorageLocked.
  Result<void> ready();
  // Maps a failure of the store; a refusal is remembered until a retry.
  AppError fail(bool canceled, std::string message);

  std::atomic<bool> declined_{false};
};

}  // namespace corvana
