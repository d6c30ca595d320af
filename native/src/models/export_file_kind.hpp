#pragma once
// The kind of file an export writes; it fixes the save dialog's filter and
// the one extension the written file may have.
#include <array>
#include <string_view>
#include <utility>

#include "json/record.hpp"

namespace corvana::models {

enum class ExportFileKind { Json, Csv };

// The extension (without the dot) a file of this kind must end in.
constexpr std::string_view export_file_extension(ExportFileKind kind) {
  return kind == ExportFileKind::Json ? "json" : "csv";
}

}  // namespace corvana::models

template <>
struct corvana::json::EnumTraits<corvana::models::ExportFileKind> {
  using E = corvana::models::ExportFileKind;
  static constexpr std::string_view name = "ExportFileKind";
  static constexpr std::string_view module = "corvana_lib::commands::export_commands";
  // How variant names become their wire text (the names are already lower case).
  static constexpr std::string_view rename = "camelCase";
  static constexpr std::string_view doc =
      " What kind of file an export writes. Fixes the dialog's filter and the only\n"
      " extension the written file may have.";
  static constexpr std::array<std::pair<E, std::string_view>, 2> variants = {{
      {E::Json, "json"},
      {E::Csv, "csv"},
  }};
  static constexpr std::array<std::string_view, 2> variant_docs = {"", ""};
};
