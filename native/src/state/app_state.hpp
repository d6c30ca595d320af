#pragma once
// The one piece of shared state of the back end, created by the setup step once
// the database is ready and handed to every command. Every member can be used
// from several threads at once.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "db/db_pool.hpp"
#include "state/flags.hpp"

namespace corvana {

class SecretStore;  // the credential-store interface

class AppState {
 public:
  AppState(db::DbPool pool, std::shared_ptr<SecretStore> secure_storage)
      : db_pool(std::move(pool)), secure_storage(std::move(secure_storage)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Records that the front end asked to cancel the import with this id.
  void cancel_import(const std::string& id);
  // Consumes a recorded cancellation: true when the id was in the set.
  bool take_cancelled(const std::string& id);

  db::DbPool db_pool;
  // Set by the setup step once the credential store exists; may be null until then.
  std::shared_ptr<SecretStore> secure_storage;

 private:
  std::mutex cancelled_mutex_;
  std::unordered_set<std::string> cancelled_imports_;
};

}  // namespace corvana
