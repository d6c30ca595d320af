#pragma once
// Saving an export the front end has composed (templates as JSON, the tag
// table as CSV). The only place the application writes outside its own data
// directory, so the target always comes from the native save dialog, never
// from the web view.
#include <cstdint>
#include <vector>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/command_spec.hpp"
#include "util/app_handle.hpp"
#include "models/export_file_kind.hpp"
#include "util/app_error.hpp"

namespace corvana::commands {

// An export is written under a hidden temporary name beside its target,
// ".corvana-export-<uuid>.tmp", then moved to its name.
inline constexpr std::string_view kExportTempPrefix = ".corvana-export-";
inline constexpr std::string_view kExportTempSuffix = ".tmp";

// True for a temporary name of an export (any export, of any run).
bool is_export_temp_name(std::string_view name);

// The label of the dialog's one filter: "JSON" or "CSV".
std::string_view export_filter_label(models::ExportFileKind kind);

// The file name the dialog offers: the suggestion cut down to a bare, safe
// name that ends in the kind's extension.
std::string export_file_name(std::string_view suggested_name, models::ExportFileKind kind);

// The path written for the dialog's answer: the kind's extension added when
// the name has none; InvalidPath for another extension or a folder.
Result<std::filesystem::path> export_target_path(const std::filesystem::path& chosen,
                                                 models::ExportFileKind kind);

// Writes `contents` at `path` all at once: into a temporary file beside it,
// flushed, then moved to its name and the folder flushed, so a failure leaves
// the old file (or none) and never a half-written one. A symbolic link is
// written through. An existing file is replaced, unless another export of this
// process created it after the dialog with `dialog_ticket` opened; a name that
// is taken, or taken meanwhile, moves the export to the first free
// "name (n).ext". Answers the path written.
Result<std::filesystem::path> write_export_file(const std::filesystem::path& path, std::string_view contents,
                                                std::optional<std::uint64_t> dialog_ticket);

// Asks for the target, checks it and writes. Null when the user cancelled.
Result<std::optional<std::string>> save_export_file(AppHandle& app, models::ExportFileKind kind,
                                                    std::string suggested_name, std::string contents);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> export_bodies();

}  // namespace corvana::commands
