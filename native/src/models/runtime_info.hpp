/*
 * Describes the running build and its host as one value, with a RecordTraits specialisation that
 * names its JSON keys.
 */
#pragma once
// Build and engine details the front end attaches to an error report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.hpp"

namespace corvana::models {

struct RuntimeInfo {
  std::string platform;
  std::optional<std::string> os_version;
  std::string arch;
  std::string app_version;
  std::optional<std::string> webview_version;
  // Whole gigabytes, so a fraction such as 15.6 has to be rounded or cut by the code that fills
  // it; SystemSpecs keeps its total_ram_gb as a double instead.
  int32_t total_ram_gb = 0;

  bool operator==(const RuntimeInfo&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::RuntimeInfo> {
  using R = corvana::models::RuntimeInfo;
  static constexpr std::string_view name = "RuntimeInfo";
  static constexpr std::string_view module = "runtime_info";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::make_tuple(
      json::field("platform", &R::platform), json::field("osVersion", &R::os_version),
      json::field("arch", &R::arch), json::field("appVersion", &R::app_version),
      json::field("webviewVersion", &R::webview_version), json::field("totalRamGb", &R::total_ram_gb));
};
