#include "app/database_damage.hpp"

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>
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

fs::path damage_record_path(const fs::path& db_file) {
  return db_file.parent_path() / ("." + db_file.filename().string() + ".damage");
}

namespace {

fs::path wal_of(const fs::path& db_file) {
  fs::path wal = db_file;
  wal += "-wal";
  return wal;
}

// A file as it is now: which file it is, how long, when it was last written.
// "-" for a file that is not there (or an empty log, which holds nothing).
std::string identity(const fs::path& file, bool empty_is_none) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || (empty_is_none && st.st_size == 0)) return "-";
  std::ostringstream out;
  out << st.st_dev << ':' << st.st_ino << ':' << st.st_size << ':' << st.st_mtim.tv_sec << '.'
      << st.st_mtim.tv_nsec;
  return out.str();
}

std::string identity_of(const fs::path& db_file) {
  return identity(db_file, false) + " " + identity(wal_of(db_file), true);
}

}  // namespace

std::optional<fs::path> known_damaged_copy(const fs::path& db_file) {
  std::ifstream in(damage_record_path(db_file));
  std::string copy, file;
  if (!std::getline(in, copy) || !std::getline(in, file) || copy.empty()) return std::nullopt;
  if (file != identity_of(db_file)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(copy, ec)) return std::nullopt;
  return fs::path(copy);
}

KeptCopy keep_damaged_copy(const fs::path& db_file) {
  KeptCopy kept;
  if (auto known = known_damaged_copy(db_file)) {
    kept.copy = *known;
    kept.reused = true;
    return kept;
  }
  kept.copy = damaged_copy_path(db_file);
  // Taken before the copy: should the file change while it is copied, the
  // record no longer matches and the next finding copies it again.
  const std::string before = identity_of(db_file);
  if (auto copied = copy_damaged_file(db_file, kept.copy); !copied) {
    kept.failure = copied.error().message();
    return kept;
  }
  const fs::path record = damage_record_path(db_file);
  fs::path temp = record;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << kept.copy.string() << '\n' << before << '\n';
  }
  std::error_code ec;
  fs::rename(temp, record, ec);
  if (ec) fs::remove(temp, ec);
  return kept;
}

std::string damage_text(const fs::path& db_file, const fs::path& copy, const std::string& copy_failure) {
  std::string text = "The library file " + db_file.string() +
                     " is damaged. Corvana has stopped saving changes to it so that nothing more is lost";
  if (copy_failure.empty()) {
    text += ", and has kept a copy of it as it is at " + copy.string() + ".";
  } else {
    text += ". It could not keep a copy of it (" + copy_failure + ").";
  }
  text += " To get your library back: " + damage_advice(db_file, true);
  return text;
}

std::string damage_advice(const fs::path& db_file, bool running) {
  const std::string name = db_file.filename().string();
  std::string text = running ? "quit Corvana, move " : "move ";
  text += name + " (with " + name + "-wal and " + name +
          "-shm when they are there) out of its folder, start Corvana again (it starts with an empty "
          "library; your pictures stay where they are) and sync from another device that has your library.";
  return text;
}

void install_damage_response(AppHandle* app, LogSink log) {
  db::set_damage_handler([app, log](const fs::path& file, const AppError& error) {
    log("[database] " + file.string() + " is damaged (" + error.message() + "); writes stopped");
    // Copying a large file takes a while; the statement that found the damage
    // must not wait for it.
    std::thread([app, log, file] {
      KeptCopy kept = keep_damaged_copy(file);
      if (!kept.failure.empty()) {
        log("[database] could not copy the damaged file: " + kept.failure);
      } else {
        log(std::string("[database] ") + (kept.reused ? "the copy kept of this damage is " : "copied it to ") +
            kept.copy.string());
      }
      db::set_damage_message(damage_text(file, kept.copy, kept.failure));
      if (app) app->emit(kDatabaseDamagedEvent, "{\"message\":" + json::quote(*db::damage_message()) + "}");
    }).detach();
  });
}

}  // namespace corvana
