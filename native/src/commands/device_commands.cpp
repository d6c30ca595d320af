/*
 * Builds the device's identity from a stored id, a fixed system name and the host name. An
 * unreadable host name only changes the displayed name, while a database failure is returned as an
 * error.
 */
#include "commands/device_commands.hpp"

#include <limits.h>
#include <unistd.h>

#include <string_view>

#include "catalogue/command_signatures.hpp"
#include "repositories/app_settings_repository.hpp"
#include "util/uuid.hpp"

namespace corvana::commands {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::optional<std::string> read_host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so a name cut to fit still ends the string.
  if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace

std::string device_name_from_host(const std::optional<std::string>& host_name, const std::string& os) {
  if (host_name) {
    std::string_view name = trim(*host_name);
    constexpr std::string_view suffix = ".local";
    while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
    // Removing the suffix can bare a space: "studio .local" becomes "studio " and then "studio". A
    // host named just ".local" leaves nothing and ends as "Linux device".
    name = trim(name);
    if (!name.empty()) return std::string(name);
  }
  return os + " device";
}

Result<models::DeviceInfo> device_info(db::DbConnection& conn) {
  models::DeviceInfo info;
  // A fresh id is made on every call but kept only when none is stored yet.
  info.device_id = CORVANA_TRY(AppSettingsRepository::get_or_insert(conn, kDeviceIdKey, new_uuid_v4()));
  info.os = kDeviceOs;
  info.device_name = device_name_from_host(read_host_name(), info.os);
  return info;
}

Result<models::DeviceInfo> get_device_info(AppState& state) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return device_info(conn);
}

std::vector<catalogue::BodyBinding> device_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::get_device_info>("get_device_info", &get_device_info),
  };
}

}  // namespace corvana::commands
