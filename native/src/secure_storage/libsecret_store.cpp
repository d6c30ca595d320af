/*
 * Stores, looks up and deletes credentials through libsecret's blocking calls. set, get and remove
 * each go through ready() first, which refuses at once after an earlier refusal, and otherwise
 * connects to the service and unlocks the default collection if it is locked. Library errors are
 * collected in a Failure and turned into an AppError by fail(), which also sets declined_ when the
 * user refused. That flag is the state the calls share, and it stays set until unlock(true) clears
 * it.
 */
#include "secure_storage/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace corvana {

namespace {

const SecretSchema* schema() {
  // Static, because callers receive a pointer to it. The entry with the null name ends the
  // attribute list, so a new attribute goes before it, and the names must match those that
  // attributes_for() inserts.
  static const SecretSchema s = {
      kSecretService,
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// The attributes that address the credential of `key`; they borrow `key`.
Attributes attributes_for(const std::string& key) {
  // Created without destroy functions, so the table frees neither names nor values; `key` must
  // stay alive and unchanged while the table is in use.
  Attributes attrs(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attrs.get(), const_cast<char*>("service"), const_cast<char*>(kSecretService));
  g_hash_table_insert(attrs.get(), const_cast<char*>("account"), const_cast<char*>(key.c_str()));
  return attrs;
}

// Owns a GError and tells a refusal (a dismissed prompt, a collection left
// locked) from every other failure.
struct Failure {
  GError* error = nullptr;
  // ready() passes one Failure to several calls in turn, which works because it goes on only while
  // `error` is still null.
  ~Failure() {
    if (error) g_error_free(error);
  }
  // g_error_matches answers false for a null error, so a failure without details does not count as
  // a refusal.
  bool canceled() const {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
           g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
  }
  std::string message() const {
    return error && error->message ? error->message : "unknown Secret Service failure";
  }
};

}  // namespace

// For a refusal the given message is dropped in favour of the fixed text, which is why ready() may
// pass an empty one.
AppError LibsecretStore::fail(bool canceled, std::string message) {
  if (canceled) {
    declined_ = true;
    return AppError::secure_storage_locked(kKeychainCanceled);
  }
  return AppError::secure_storage(std::move(message));
}

Result<void> LibsecretStore::ready() {
  if (declined_) return unexpected(AppError::secure_storage_locked(kKeychainCanceled));
  Failure f;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &f.error);
  // No service at all: say what is missing, so the user can install or start a keyring.
  if (!service) return unexpected(fail(f.canceled(), "no system keyring (Secret Service) is running: " + f.message()));
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &f.error);
  if (!collection) {
    g_object_unref(service);
    // No default collection yet: storing creates one; reading finds nothing.
    if (!f.error) return {};
    return unexpected(fail(f.canceled(), f.message()));
  }
  // Starts as success, which is the answer for a collection that is already unlocked. Failures
  // below are stored here instead of returned, so that both objects are still released.
  Result<void> result;
  if (secret_collection_get_locked(collection)) {
    // A one-node list on the stack that borrows `collection`; there is nothing to free.
    GList objects = {collection, nullptr, nullptr};
    GList* unlocked = nullptr;
    secret_service_unlock_sync(service, &objects, nullptr, &unlocked, &f.error);
    // Noted before the list is freed. No unlocked object and no error together mean the user
    // closed the prompt.
    bool done = unlocked != nullptr;
    g_list_free_full(unlocked, g_object_unref);
    if (f.error)
      result = unexpected(fail(f.canceled(), f.message()));
    else if (!done)
      result = unexpected(fail(true, {}));  // the prompt was dismissed
  }
  g_object_unref(collection);
  g_object_unref(service);
  return result;
}

Result<void> LibsecretStore::set(const std::string& key, const std::string& value) {
  CORVANA_TRY_VOID(ready());
  Attributes attrs = attributes_for(key);
  // The length is passed explicitly, so a value with zero bytes inside is stored whole.
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  std::string label = "Corvana: " + key;
  Failure f;
  gboolean ok = secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                   label.c_str(), secret, nullptr, &f.error);
  // Released before `ok` is looked at, so the failure path does not leak it.
  secret_value_unref(secret);
  if (!ok) return unexpected(fail(f.canceled(), f.message()));
  return {};
}

Result<std::optional<std::string>> LibsecretStore::get(const std::string& key) {
  CORVANA_TRY_VOID(ready());
  Attributes attrs = attributes_for(key);
  Failure f;
  SecretValue* secret = secret_password_lookupv_binary_sync(schema(), attrs.get(), nullptr, &f.error);
  if (f.error) {
    if (secret) secret_value_unref(secret);
    return unexpected(fail(f.canceled(), f.message()));
  }
  if (!secret) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(secret, &length);
  // Copies the bytes before the secret is released. Null data becomes an empty string, which stays
  // distinct from the empty optional for a missing credential.
  std::optional<std::string> text(std::in_place, data ? data : "", data ? length : 0);
  secret_value_unref(secret);
  return text;
}

Result<void> LibsecretStore::remove(const std::string& key) {
  CORVANA_TRY_VOID(ready());
  Attributes attrs = attributes_for(key);
  Failure f;
  // False without an error means there was nothing to delete, which is success.
  secret_password_clearv_sync(schema(), attrs.get(), nullptr, &f.error);
  if (f.error) return unexpected(fail(f.canceled(), f.message()));
  return {};
}

models::SecureStorageStatus LibsecretStore::unlock(bool retry) {
  // Must come before ready(), which would otherwise repeat the old refusal. Without `retry`, an
  // earlier refusal is answered as Canceled and no prompt appears.
  if (retry) declined_ = false;
  auto r = ready();
  if (r) return models::SecureStorageStatus::Unlocked;
  return r.error().kind() == AppError::Kind::SecureStorageLocked ? models::SecureStorageStatus::Canceled
                                                                 : models::SecureStorageStatus::Unavailable;
}

}  // namespace corvana
