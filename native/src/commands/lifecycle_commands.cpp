#include "commands/lifecycle_commands.hpp"

#include "catalogue/command_signatures.hpp"
#include "db/damage.hpp"
#include "storage/local_reset.hpp"
#include "state/flags.hpp"

namespace corvana::commands {

void set_sync_in_progress(bool active) { SYNC_IN_PROGRESS.exchange(active); }

// The front end's log lines are accepted and dropped on purpose: there is no
// log file, and standard error carries only the back end's own phases.
void dev_log(std::string) {}

void quit_app(AppHandle& app) {
  SYNC_IN_PROGRESS.exchange(false);
  app.exit(0);
}

std::optional<std::string> get_database_damage() { return db::damage_message(); }

Result<void> reset_local_data(AppHandle& app) {
  CORVANA_TRY_VOID(request_reset(app.data_dir()));
  // A restart carries an exit code, so a flagged sync never holds it back.
  app.restart();
  return {};
}

std::vector<catalogue::BodyBinding> lifecycle_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::dev_log>("dev_log", &dev_log),
      bind_body<sig::set_sync_in_progress>("set_sync_in_progress", &set_sync_in_progress),
      bind_body<sig::quit_app>("quit_app", &quit_app),
      bind_body<sig::get_database_damage>("get_database_damage", &get_database_damage),
      bind_body<sig::reset_local_data>("reset_local_data", &reset_local_data),
  };
}

}  // namespace corvana::commands
