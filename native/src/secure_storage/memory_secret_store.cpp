/*
 * Keeps secrets in a map and can be switched into a refusing or failing state. The public methods
 * take the mutex, and set, get and remove then ask check() whether a simulated error applies
 * before they touch the map.
 */
#include "secure_storage/memory_secret_store.hpp"

namespace corvana {

// The caller must already hold mutex_, which is not recursive, so locking here as well would
// deadlock. A set failure wins over a declined prompt, in the same order as in unlock().
Result<void> MemorySecretStore::check() const {
  if (failure_) return unexpected(AppError::secure_storage(*failure_));
  if (declined_) return unexpected(AppError::secure_storage_locked(kKeychainCanceled));
  return {};
}

Result<void> MemorySecretStore::set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  CORVANA_TRY_VOID(check());
  entries_[key] = value;
  return {};
}

Result<std::optional<std::string>> MemorySecretStore::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  CORVANA_TRY_VOID(check());
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void> MemorySecretStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  CORVANA_TRY_VOID(check());
  entries_.erase(key);
  return {};
}

// The retry argument is ignored: a declined state lasts until set_declined(false), and the call is
// counted whatever the outcome.
models::SecureStorageStatus MemorySecretStore::unlock(bool) {
  std::lock_guard lock(mutex_);
  ++unlock_calls_;
  if (failure_) return models::SecureStorageStatus::Unavailable;
  if (declined_) return models::SecureStorageStatus::Canceled;
  return models::SecureStorageStatus::Unlocked;
}

void MemorySecretStore::set_declined(bool declined) {
  std::lock_guard lock(mutex_);
  declined_ = declined;
}

void MemorySecretStore::set_failure(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

std::map<std::string, std::string> MemorySecretStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

int MemorySecretStore::unlock_calls() const {
  std::lock_guard lock(mutex_);
  return unlock_calls_;
}

}  // namespace corvana
