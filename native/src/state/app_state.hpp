#pragma once
// The one piece of shared state of the back end, created by the setup step once
// the database is ready and handed to every command. Every member can be used
// from several threads at once.
#include <deque>
#include <memory>
#include <mutex>
#include <string>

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

  // Records that the front end asked to cancel the import with this id. A
  // mark that no import ever takes (the import had already finished) would
  // stay forever, so only the newest kMaxCancelledImports marks are kept.
  void cancel_import(const std::string& id);
  // Consumes a recorded cancellation: true when the id was in the set.
  bool take_cancelled(const std::string& id);
  // True when a cancellation is recorded for the id; leaves it in place.
  bool cancel_requested(const std::string& id);
  std::size_t cancelled_import_count();

  static constexpr std::size_t kMaxCancelledImports = 4096;

  db::DbPool db_pool;
  // Set by the setup step once the credential store exists; may be null until then.
  std::shared_ptr<SecretStore> secure_storage;

 private:
  std::mutex cancelled_mutex_;
  std::deque<std::string> cancelled_imports_;  // oldest first, no repeats
};

}  // namespace corvana
