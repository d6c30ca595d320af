#pragma once
// Facts about the machine for the settings pages and error reports, and the
// emptying of the application's cache directory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "util/app_handle.hpp"
#include "models/cache_clear_result.hpp"
#include "models/runtime_info.hpp"
#include "models/system_specs.hpp"
#include "util/app_error.hpp"

namespace corvana::commands {

// Bytes in GiB with at most two decimals, halves away from zero.
double bytes_to_gb(uint64_t bytes);
// Bytes in whole GiB, halves away from zero, saturating at the int32 bounds.
int32_t bytes_to_whole_gb(uint64_t bytes);

// The fields of an os-release file that name the system.
struct OsRelease {
  std::optional<std::string> pretty_name, name, version, version_id;
};
OsRelease parse_os_release(std::string_view text);

// The long name of the operating system ("Debian GNU/Linux 12 (bookworm)"),
// or "Unknown".
std::string os_long_name();

// The first graphics adapter, as far as the system tells.
struct GpuInfo {
  std::optional<std::string> name;
  std::optional<double> vram_gb;
  bool operator==(const GpuInfo&) const = default;
};
// Reads the DRM devices under `drm_class_dir` (a PCI adapter's vendor and
// device ids, named through the first readable pci.ids database, and its
// memory where the driver publishes it). Starts no process.
GpuInfo detect_gpu(const std::filesystem::path& drm_class_dir,
                   const std::vector<std::filesystem::path>& pci_ids);
GpuInfo detect_gpu();

// Free bytes for an unprivileged user on the file system holding `path` (or
// its nearest existing ancestor); nothing when no part of it can be measured.
std::optional<uint64_t> available_bytes_at(const std::filesystem::path& path);

// Removes the files below `dir` and tells what that freed. Folders stay,
// files named "salt" stay, symbolic links and other mounts are neither
// followed nor removed. Never fails.
models::CacheClearResult clear_app_cache_blocking(const std::filesystem::path& dir);

Result<models::SystemSpecs> get_system_specs(AppHandle& app);
Result<double> get_available_disk_gb(AppHandle& app);
models::RuntimeInfo get_runtime_info(AppHandle& app);
Result<models::CacheClearResult> clear_app_cache(AppHandle& app);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> system_bodies();

}  // namespace corvana::commands
