/*
 * Stores, reads, deletes and tests secrets for several kinds of credential through one set of
 * helpers. Each public command passes its provider and a key-name function to a helper, which
 * turns the provider into a storage key, fetches the store from AppState and makes a single store
 * call. The key-name function is the only thing that separates one kind of secret from another.
 * Unlocking takes a shorter path that needs no key and reports a status instead of an error.
 */
#include "commands/secure_storage_commands.hpp"

#include "catalogue/command_signatures.hpp"
#include "secure_storage/secret_store.hpp"

namespace corvana::commands {

namespace {

using KeyName = Result<std::string> (*)(const std::string&);

// Turns a missing store into an error, so the helpers below can use the pointer without testing
// it. The pointer is borrowed: AppState keeps ownership, and it must not be deleted or kept beyond
// the state's life.
Result<SecretStore*> store(AppState& state) {
  if (!state.secure_storage) return unexpected(AppError::secure_storage("no credential store is available"));
  return state.secure_storage.get();
}

// The provider is resolved before the store is looked up, which also decides the error: with an
// unknown provider and no store at all, the caller hears about the provider.
Result<void> set_secret(AppState& state, KeyName key_name, const std::string& provider,
                        const std::string& value) {
  std::string key = CORVANA_TRY(key_name(provider));
  SecretStore* s = CORVANA_TRY(store(state));
  return s->set(key, value);
}

// There are three outcomes to keep apart: an error when the key or the store fails, an empty
// optional when the store answers without a value, and the secret itself.
Result<std::optional<std::string>> get_secret(AppState& state, KeyName key_name,
                                              const std::string& provider) {
  std::string key = CORVANA_TRY(key_name(provider));
  SecretStore* s = CORVANA_TRY(store(state));
  return s->get(key);
}

// What deleting an absent key does is decided by the store's remove, whose result is passed on
// unchanged.
Result<void> delete_secret(AppState& state, KeyName key_name, const std::string& provider) {
  std::string key = CORVANA_TRY(key_name(provider));
  SecretStore* s = CORVANA_TRY(store(state));
  return s->remove(key);
}

// Answers by reading the secret through get_secret and dropping the value, so it costs a full
// read. A failed read stays an error and is not turned into false, which lets a caller tell "no
// secret" from "could not look".
Result<bool> has_secret(AppState& state, KeyName key_name, const std::string& provider) {
  auto value = CORVANA_TRY(get_secret(state, key_name, provider));
  return value.has_value();
}

// A missing store is an ordinary answer here, Unavailable, not an error as in store(). That is why
// this tests the pointer itself and returns a plain status.
models::SecureStorageStatus unlock(AppState& state, bool retry) {
  if (!state.secure_storage) return models::SecureStorageStatus::Unavailable;
  return state.secure_storage->unlock(retry);
}

}  // namespace

// The API key commands differ from the sync ones below only in api_key_name; changing that
// function would change where existing keys are looked up. Set, get, delete and has must all pass
// the same one, or a stored key could not be found again.
Result<void> set_api_key(AppState& state, std::string provider, std::string api_key) {
  return set_secret(state, &api_key_name, provider, api_key);
}
Result<std::optional<std::string>> get_api_key(AppState& state, std::string provider) {
  return get_secret(state, &api_key_name, provider);
}
Result<void> delete_api_key(AppState& state, std::string provider) {
  return delete_secret(state, &api_key_name, provider);
}
Result<bool> has_api_key(AppState& state, std::string provider) {
  return has_secret(state, &api_key_name, provider);
}

// Refresh tokens use their own key-name function, so the same provider text is resolved separately
// from the API keys above.
Result<void> set_sync_refresh_token(AppState& state, std::string provider, std::string refresh_token) {
  return set_secret(state, &refresh_token_key_name, provider, refresh_token);
}
Result<std::optional<std::string>> get_sync_refresh_token(AppState& state, std::string provider) {
  return get_secret(state, &refresh_token_key_name, provider);
}
Result<void> delete_sync_refresh_token(AppState& state, std::string provider) {
  return delete_secret(state, &refresh_token_key_name, provider);
}
Result<bool> has_sync_refresh_token(AppState& state, std::string provider) {
  return has_secret(state, &refresh_token_key_name, provider);
}

// Passphrases have no has command; a caller learns whether one exists from the empty or filled
// optional of the get command.
Result<void> set_sync_e2ee_passphrase(AppState& state, std::string provider, std::string passphrase) {
  return set_secret(state, &e2ee_passphrase_key_name, provider, passphrase);
}
Result<std::optional<std::string>> get_sync_e2ee_passphrase(AppState& state, std::string provider) {
  return get_secret(state, &e2ee_passphrase_key_name, provider);
}
Result<void> delete_sync_e2ee_passphrase(AppState& state, std::string provider) {
  return delete_secret(state, &e2ee_passphrase_key_name, provider);
}

// The client secret is kept per provider like the others, and also has no has command.
Result<void> set_sync_oauth_client_secret(AppState& state, std::string provider, std::string client_secret) {
  return set_secret(state, &oauth_client_secret_key_name, provider, client_secret);
}
Result<std::optional<std::string>> get_sync_oauth_client_secret(AppState& state, std::string provider) {
  return get_secret(state, &oauth_client_secret_key_name, provider);
}
Result<void> delete_sync_oauth_client_secret(AppState& state, std::string provider) {
  return delete_secret(state, &oauth_client_secret_key_name, provider);
}

// The two unlock commands share one path and differ only in the retry flag handed to the store.
models::SecureStorageStatus unlock_secure_storage(AppState& state) { return unlock(state, false); }
models::SecureStorageStatus retry_secure_storage_unlock(AppState& state) { return unlock(state, true); }

// This table covers just the commands defined above. Each row's text must match its signature type
// and function, since the compiler does not check the text.
std::vector<catalogue::BodyBinding> secure_storage_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::set_api_key>("set_api_key", &set_api_key),
      bind_body<sig::get_api_key>("get_api_key", &get_api_key),
      bind_body<sig::delete_api_key>("delete_api_key", &delete_api_key),
      bind_body<sig::has_api_key>("has_api_key", &has_api_key),
      bind_body<sig::unlock_secure_storage>("unlock_secure_storage", &unlock_secure_storage),
      bind_body<sig::retry_secure_storage_unlock>("retry_secure_storage_unlock",
                                                  &retry_secure_storage_unlock),
      bind_body<sig::set_sync_refresh_token>("set_sync_refresh_token", &set_sync_refresh_token),
      bind_body<sig::get_sync_refresh_token>("get_sync_refresh_token", &get_sync_refresh_token),
      bind_body<sig::delete_sync_refresh_token>("delete_sync_refresh_token", &delete_sync_refresh_token),
      bind_body<sig::has_sync_refresh_token>("has_sync_refresh_token", &has_sync_refresh_token),
      bind_body<sig::set_sync_e2ee_passphrase>("set_sync_e2ee_passphrase", &set_sync_e2ee_passphrase),
      bind_body<sig::get_sync_e2ee_passphrase>("get_sync_e2ee_passphrase", &get_sync_e2ee_passphrase),
      bind_body<sig::delete_sync_e2ee_passphrase>("delete_sync_e2ee_passphrase",
                                                  &delete_sync_e2ee_passphrase),
      bind_body<sig::set_sync_oauth_client_secret>("set_sync_oauth_client_secret",
                                                   &set_sync_oauth_client_secret),
      bind_body<sig::get_sync_oauth_client_secret>("get_sync_oauth_client_secret",
                                                   &get_sync_oauth_client_secret),
      bind_body<sig::delete_sync_oauth_client_secret>("delete_sync_oauth_client_secret",
                                                      &delete_sync_oauth_client_secret),
  };
}

}  // namespace corvana::commands
