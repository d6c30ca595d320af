#include "app/database_damage.hpp"

#include <ctime>
#include <thread>

#include "db/damage.hpp"
#include "json/writer.hpp"

namespace corvana {

namespace fs = std::filesystem;

fs::path damaged_copy_path(const fs::path& db_file) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path copy = db_file;
  copy += std::string(".damaged-") + stamp;
  // Two findings within one second (a restart) keep both copies.
  for (int n = 2; fs::exists(copy); ++n) {
    copy = db_file;
    copy += std::string(".damaged-") + stamp + "-" + std::to_string(n);
  }
  return copy;
}

Result<void> copy_damaged_file(const fs::path& db_file, const fs::path& copy) {
  std::error_code ec;
  fs::copy_file(db_file, copy, fs::copy_options::none, ec);
  if (!ec) {
    fs::path wal = db_file;
    wal += "-wal";
    if (fs::exists(wal, ec) && fs::file_size(wal, ec) > 0 && !ec) {
      fs::path copy_wal = copy;
      copy_wal += "-wal";
      fs::copy_file(wal, copy_wal, fs::copy_options::none, ec);
      std::error_code ignored;
      if (ec) fs::remove(copy_wal, ignored);
    }
    ec.clear();
  }
  if (ec) {
    // A copy that was begun is removed; a file that was there already is not ours.
    std::error_code ignored;
    if (ec != std::errc::file_exists) fs::remove(copy, ignored);
    return unexpected(AppError::io_errno(ec.value()));
  }
  return {};
}

std::string damage_text(const fs::path& db_file, const fs::path& copy, const std::string& copy_failure) {
  std::string text = "The library file " + db_file.string() +
                     " is damaged. Corvana has stopped saving changes to it so that nothing more is lost";
  if (copy_failure.empty()) {
    text += ", and has kept a copy of it as it is at " + copy.string() + ".";
  } else {
    text += ". It could not keep a copy of it (" + copy_failure + ").";
  }
  text += " To get your library back: quit Corvana, move " + db_file.filename().string() +
          " out of its folder, start Corvana again and sync from another device that has your library.";
  return text;
}

void install_damage_response(AppHandle* app, LogSink log) {
  db::set_damage_handler([app, log](const fs::path& file, const AppError& error) {
    const fs::path copy = damaged_copy_path(file);
    log("[database] " + file.string() + " is damaged (" + error.message() +
        "); writes stopped, copying it to " + copy.string());
    db::set_damage_message(damage_text(file, copy));
    // Copying a large file takes a while; the statement that found the damage
    // must not wait for it.
    std::thread([app, log, file, copy] {
      if (auto copied = copy_damaged_file(file, copy); !copied) {
        log("[database] could not copy the damaged file: " + copied.error().message());
        db::set_damage_message(damage_text(file, copy, copied.error().message()));
      }
      if (app) app->emit(kDatabaseDamagedEvent, "{\"message\":" + json::quote(*db::damage_message()) + "}");
    }).detach();
  });
}

}  // namespace corvana
