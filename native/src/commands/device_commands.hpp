#pragma once
// This installation's identity for sync: a random id made on first use and
// kept in the per-device settings, a readable device name and the system.
#include <optional>
#include <vector>
#include <string>

#include "catalogue/command_spec.hpp"
#include "db/db_connection.hpp"
#include "models/sync_local.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

inline constexpr const char* kDeviceOs = "Linux";

// The host name trimmed, with every trailing ".local" removed; `os` + " device"
// when nothing is left or the host name could not be read.
std::string device_name_from_host(const std::optional<std::string>& host_name, const std::string& os);

Result<models::DeviceInfo> device_info(db::DbConnection& conn);

Result<models::DeviceInfo> get_device_info(AppState& state);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> device_bodies();

}  // namespace corvana::commands
