/*
 * Describes a folder row, the input for a new one and the counts left by a deletion, each with a
 * RecordTraits specialisation that maps its members to camelCase keys. The tree exists only
 * through parent_id: a folder names its parent and holds no list of children or templates. Nothing
 * here checks that a parent exists or that the links are free of cycles.
 */
#pragma once
// Folders of the prompt-template tree, the input that creates one, and what
// deleting one did with its contents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.hpp"

namespace corvana::models {

struct TemplateFolder {
  std::string id;
  // Top level is std::nullopt, not an empty string; the two compare unequal, so "" would name a
  // parent whose id is empty.
  std::optional<std::string> parent_id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  std::string local_updated_at;
  bool is_deleted = false;

  bool operator==(const TemplateFolder&) const = default;
};

// Only the place and the name are supplied; the id, the timestamps and the deletion flag have no
// member here.
struct NewTemplateFolder {
  std::optional<std::string> parent_id;
  std::string name;

  bool operator==(const NewTemplateFolder&) const = default;
};

// For a folder holding 4 templates and the sub-folders "A" and "B", where the top level already
// has an "A", the counts are 4 moved templates, 2 moved folders and 1 renamed folder. A renamed
// folder is also a moved one, so adding the last two would count it twice. An empty folder leaves
// all three at zero.
struct DeletedFolderSummary {
  uint32_t moved_templates = 0;
  uint32_t moved_folders = 0;
  uint32_t renamed_folders = 0;

  bool operator==(const DeletedFolderSummary&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::TemplateFolder> {
  using R = corvana::models::TemplateFolder;
  static constexpr std::string_view name = "TemplateFolder";
  static constexpr std::string_view module = "template_folder";
  static constexpr std::string_view doc =
      " One folder in the prompt-template tree. `parent_id: None` is a top-level folder\n"
      " (the root itself is not a row). Timestamps are UTC `YYYY-MM-DD HH:MM:SS`.";
  static constexpr auto fields = std::make_tuple(
      json::field("id", &R::id), json::field("parentId", &R::parent_id), json::field("name", &R::name),
      json::field("createdAt", &R::created_at), json::field("updatedAt", &R::updated_at),
      json::field("localUpdatedAt", &R::local_updated_at), json::field("isDeleted", &R::is_deleted));
};

template <>
struct corvana::json::RecordTraits<corvana::models::NewTemplateFolder> {
  using R = corvana::models::NewTemplateFolder;
  static constexpr std::string_view name = "NewTemplateFolder";
  static constexpr std::string_view module = "template_folder";
  static constexpr std::string_view doc = "";
  static constexpr auto fields =
      std::make_tuple(json::field("parentId", &R::parent_id), json::field("name", &R::name));
};

template <>
struct corvana::json::RecordTraits<corvana::models::DeletedFolderSummary> {
  using R = corvana::models::DeletedFolderSummary;
  static constexpr std::string_view name = "DeletedFolderSummary";
  static constexpr std::string_view module = "template_folder";
  static constexpr std::string_view doc =
      " What deleting a folder did with what was inside it: its templates and its direct\n"
      " sub-folders (with everything under them) were moved to the top level first.\n"
      " `renamed_folders` counts sub-folders that had to take a \" 2\"-style name because a\n"
      " top-level folder already used theirs.";
  static constexpr auto fields = std::make_tuple(json::field("movedTemplates", &R::moved_templates),
                                                 json::field("movedFolders", &R::moved_folders),
                                                 json::field("renamedFolders", &R::renamed_folders));
};
