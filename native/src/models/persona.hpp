/*
 * Defines the persona record and its JSON form. The struct holds the values, and the traits tie
 * each member to a camelCase key; two of the keys also carry a default, so that rows written
 * without them can still be read.
 */
#pragma once
// A persona: a named group of reference images with an icon and the tag
// categories its images are analysed for.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace corvana::models {

struct Persona {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  // The times are plain strings, so operator== compares their spelling: one instant written in two
  // formats makes two personas unequal.
  std::string created_at;
  std::string updated_at;
  std::string local_updated_at;
  bool is_deleted = false;
  // No value means every category. The type itself would allow an empty list, so code that fills
  // this member directly must keep to the rule that a list, when present, has entries.
  std::optional<std::vector<std::string>> target_categories;
  // Must match the default given for the "icon" key below, or a persona built in code and one read
  // without that key would start with different icons.
  std::string icon = "user";

  bool operator==(const Persona&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::Persona> {
  using R = corvana::models::Persona;
  static constexpr std::string_view name = "Persona";
  static constexpr std::string_view module = "persona";
  static constexpr std::string_view doc = "";
  // The unary plus turns the captureless lambda into a plain function pointer. The icon default is
  // made by a function because it is a std::string to be built, while an empty optional needs only
  // nullptr.
  static constexpr auto fields = std::make_tuple(
      json::field("id", &R::id), json::field("name", &R::name), json::field("description", &R::description),
      json::field("createdAt", &R::created_at), json::field("updatedAt", &R::updated_at),
      json::field("localUpdatedAt", &R::local_updated_at), json::field("isDeleted", &R::is_deleted),
      json::field_default("targetCategories", &R::target_categories, nullptr,
                          " The tag categories this persona's images are analysed for, as upper-case ids:\n"
                          " the same ones that `prompt_chunks.category` uses. `None` means every category,\n"
                          " which is also what every persona created before the column existed has.\n"
                          " Normalised on the way in (see `normalize_target_categories`): `Some` is\n"
                          " never an empty list.\n"
                          " `default` so that a persona row pulled from a device that predates the field\n"
                          " still reads, as `None` (all), instead of failing."),
      json::field_default(
          "icon", &R::icon, +[] { return std::string("user"); },
          " A preset icon id drawn next to the persona's name (\"user\", \"camera\", ...);\n"
          " the glyphs live in the front end (see `normalize_persona_icon`).\n"
          " `default` so that a row from a device that predates the field reads as the\n"
          " default icon."));
};
