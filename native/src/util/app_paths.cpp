#include "util/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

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
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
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
  if (!data_base || !cache_base) {
    auto home = home_dir(env);
    if (!home) return unexpected(AppError::background_task(ErrorCause::text("unknown path")));
    if (!data_base) data_base = *home / ".local" / "share";
    if (!cache_base) cache_base = *home / ".cache";
  }
  return AppPaths{*data_base / kIdentifier, *cache_base / kIdentifier};
}

}  // namespace corvana
