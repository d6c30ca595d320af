/*
 * Gathers processor, memory, graphics and disk figures into one value and gives each its JSON key.
 */
#pragma once
// The machine's figures that the settings pages show.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.hpp"

namespace corvana::models {

struct SystemSpecs {
  std::string os;
  int32_t cpu_cores = 0;
  double total_ram_gb = 0;
  std::optional<std::string> gpu_name;
  // Separate from gpu_name, so either can be absent while the other is known, and a missing figure
  // is not the same as 0 GB; test for a value before showing or comparing it.
  std::optional<double> gpu_vram_gb;
  double available_disk_gb = 0;

  bool operator==(const SystemSpecs&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::SystemSpecs> {
  using R = corvana::models::SystemSpecs;
  static constexpr std::string_view name = "SystemSpecs";
  static constexpr std::string_view module = "system_specs";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::make_tuple(
      json::field("os", &R::os), json::field("cpuCores", &R::cpu_cores),
      json::field("totalRamGb", &R::total_ram_gb), json::field("gpuName", &R::gpu_name),
      json::field("gpuVramGb", &R::gpu_vram_gb), json::field("availableDiskGb", &R::available_disk_gb));
};
