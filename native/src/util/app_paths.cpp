/*
 * Works out the data and cache folders from the environment and makes a folder private to its
 * owner. Variables are read through the caller's EnvReader, while the password database is asked
 * directly as the last resort for a home. Resolving creates nothing on disk; ensure_private_dir is
 * the step that does. The umask set at the end of the file belongs to the whole process and leaves
 * existing files as they are.
 */
#include "util/app_paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/version.hpp"

namespace corvana {

namespace fs = std::filesystem;

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

std::optional<fs::path> absolute_env(const EnvReader& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> home_dir(const EnvReader& env) {
  if (auto home = absolute_env(env, "HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system names no limit; 16384 bytes serve then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are tested. pw_dir points into
  // `buf`, hence the copy into a path before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

Result<AppPaths> resolve_app_paths(const EnvReader& env) {
  auto data_base = absolute_env(env, "XDG_DATA_HOME");
  auto cache_base = absolute_env(env, "XDG_CACHE_HOME");
  // Home is looked up only when a base is missing, and each base falls back alone:
  // XDG_DATA_HOME=/d with HOME=/h gives /d and /h/.cache.
  if (!data_base || !cache_base) {
    auto home = home_dir(env);
    if (!home) return unexpected(AppError::background_task(ErrorCause::text("unknown path")));
    if (!data_base) data_base = *home / ".local" / "share";
    if (!cache_base) cache_base = *home / ".cache";
  }
  return AppPaths{*data_base / kIdentifier, *cache_base / kIdentifier};
}

Result<void> ensure_private_dir(const std::filesystem::path& dir, const std::function<void(const std::string&)>& log) {
  std::error_code ec;
  if (dir.has_parent_path() && dir.parent_path() != dir) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return unexpected(AppError::io_errno(ec.value()));
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // mkdir took the umask off the mode; set it as meant.
    if (::chmod(dir.c_str(), 0700) != 0) return unexpected(AppError::io_errno(errno));
    return {};
  }
  if (errno != EEXIST) return unexpected(AppError::io_errno(errno));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return unexpected(AppError::io_errno(errno));
  if (!S_ISDIR(st.st_mode)) return unexpected(AppError::io_errno(ENOTDIR));
  // A folder owned by another user is left as it is and counts as success.
  if ((st.st_mode & 077) == 0 || st.st_uid != ::geteuid()) return {};
  // Group, other and special bits go, the owner's stay: 02755 becomes 0700.
  if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) return unexpected(AppError::io_errno(errno));
  if (log) {
    char before[8];
    std::snprintf(before, sizeof before, "%04o", unsigned(st.st_mode & 07777));
    log("[setup] the library folder " + dir.string() + " was readable by other users (mode " + before +
        "): it is now readable by you only (0700)");
  }
  return {};
}

void keep_new_files_private() {
  // umask can be read only by setting it, so the strict value goes in first; then the old bits are
  // added back: 0177 stays 0177, 022 becomes 077.
  const mode_t current = ::umask(077);
  ::umask(current | 077);
}

}  // namespace corvana
