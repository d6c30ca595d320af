#pragma once
// A credential store held in memory, for tests. It can act out a user who
// declines the unlock prompt and a store that fails.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "secure_storage/secret_store.hpp"

namespace corvana {

class MemorySecretStore : public SecretStore {
 public:
  Result<void> set(const std::string& key, const std::string& value) override;
  Result<std::optional<std::string>> get(const std::string& key) override;
  Result<void> remove(const std::string& key) override;
  models::SecureStorageStatus unlock(bool retry) override;

  // While set, every operation fails as a declined prompt does and unlock answers "canceled".
  void set_declined(bool declined);
  // While set, every operation fails with this message and unlock answers "unavailable".
  void set_failure(std::optional<std::string> message);
  // Every stored key and value, for checking what a command left behind.
  std::map<std::string, std::string> entries() const;
  int unlock_calls() const;

 private:
  Result<void> check() const;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  bool declined_ = false;
  std::optional<std::string> failure_;
  int unlock_calls_ = 0;
};

}  // namespace corvana
