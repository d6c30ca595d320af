/*
 * Holds saved prompt templates as plain values and binds them to JSON. The create input lacks the
 * id, timestamps and deletion flag of a stored template, and the update input carries replacements
 * for the content fields alone. Each struct has a RecordTraits specialisation further down whose
 * fields tuple pairs JSON keys with member pointers, so the structs contain no parsing or writing
 * code. A new member therefore needs a matching tuple entry, or it takes part in comparison but
 * has no key on the wire.
 */
#pragma once
// Prompt templates: saved, ordered lists of tags with variables, a folder and
// a persona; their tags, and the inputs that create and update them.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace corvana::models {

// A missing category and an empty one are different values: std::nullopt does not compare equal to
// an optional holding an empty string.
struct PromptTemplateTag {
  std::string text;
  std::optional<std::string> category;
  std::optional<std::string> translation;

  bool operator==(const PromptTemplateTag&) const = default;
};

struct PromptTemplate {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  // Position carries meaning, because vectors are compared element by element: the tags a, b and
  // the tags b, a make two unequal templates.
  std::vector<PromptTemplateTag> tags;
  // Nothing in this struct recomputes the list from tags, so code that changes one has to write
  // the other in the same step.
  std::vector<std::string> variables;
  std::optional<std::string> folder_id;
  std::optional<std::string> persona_id;
  std::string created_at;
  std::string updated_at;
  std::string local_updated_at;
  bool is_deleted = false;

  bool operator==(const PromptTemplate&) const = default;
};

// Lacks id, the three timestamps and is_deleted, so a caller cannot choose them and the code that
// stores the row has to supply them.
struct NewPromptTemplate {
  std::string title;
  std::optional<std::string> description;
  std::vector<PromptTemplateTag> tags;
  std::vector<std::string> variables;
  std::optional<std::string> folder_id;
  std::optional<std::string> persona_id;

  bool operator==(const NewPromptTemplate&) const = default;
};

// Every field is independent: absent (or null) keeps the stored value.
struct UpdatePromptTemplate {
  std::optional<std::string> title;
  std::optional<std::string> description;
  // No value keeps the stored tags, an empty vector replaces them with none, and a filled one
  // replaces the whole list. A single tag cannot be changed on its own, so send the complete new
  // list.
  std::optional<std::vector<PromptTemplateTag>> tags;
  // Being separate from tags, it has to be sent along whenever a tag change adds or removes a
  // placeholder; otherwise the stored list stays as it was.
  std::optional<std::vector<std::string>> variables;

  bool operator==(const UpdatePromptTemplate&) const = default;
};

}  // namespace corvana::models

// Has to be declared before RecordTraits is first used with this type, which keeping it in the
// struct's own header ensures: a specialisation that follows an implicit instantiation is an
// error.
template <>
struct corvana::json::RecordTraits<corvana::models::PromptTemplateTag> {
  using R = corvana::models::PromptTemplateTag;
  static constexpr std::string_view name = "PromptTemplateTag";
  static constexpr std::string_view module = "prompt_template";
  static constexpr std::string_view doc =
      " One tag inside a saved template's `tags` array — a frozen snapshot, not\n"
      " a live reference back into the Prompt Basket or the tag-translation\n"
      " cache. `category` and `translation` are captured at save time, so a\n"
      " template opened months later (after translations were reconciled again,\n"
      " or a category's colour or label changed) still shows exactly what the\n"
      " user saved, as the user's request asked in Korean (\"번역과 정렬 순서는 저장한 그대로\").\n"
      " Order is the array's own order, not a separate field: tags are stored, and shown in that order.\n"
      " `text` doubles as the variable placeholder syntax: a tag whose text\n"
      " contains `{name}` is a variable slot rather than a literal tag, so\n"
      " there is no separate \"is this a\n"
      " variable\" boolean, so a variable can never drift out of sync with its\n"
      " own tag text.";
  // The string is the wire key and the pointer is the C++ side, so renaming a member leaves the
  // format unchanged, while changing a key breaks payloads already written with the old one.
  static constexpr auto fields =
      std::make_tuple(json::field("text", &R::text), json::field("category", &R::category),
                      json::field("translation", &R::translation));
};

template <>
struct corvana::json::RecordTraits<corvana::models::PromptTemplate> {
  using R = corvana::models::PromptTemplate;
  static constexpr std::string_view name = "PromptTemplate";
  static constexpr std::string_view module = "prompt_template";
  static constexpr std::string_view doc = "";
  // folderId and personaId go through field_default, the rest through field. A key added later to
  // rows that other devices already store belongs in the first group, so that rows without it can
  // still be read.
  static constexpr auto fields = std::make_tuple(
      json::field("id", &R::id), json::field("title", &R::title), json::field("description", &R::description),
      json::field("tags", &R::tags),
      json::field("variables", &R::variables,
                  " Distinct `{name}` placeholders found in `tags` at the time this row\n"
                  " was last written — a derived cache (see promptTemplateLogic), not\n"
                  " an independently-editable field, so the frontend can check \"does\n"
                  " this template need variable substitution\" without re-scanning every\n"
                  " tag's text itself."),
      json::field_default(
          "folderId", &R::folder_id, nullptr,
          " The folder this template sits in; `None` = the root. May name a folder that is\n"
          " deleted or unknown on this device (sync) — readers treat that as the root.\n"
          " Has a `default`, so a row from a device that predates the field reads as the root."),
      json::field_default(
          "personaId", &R::persona_id, nullptr,
          " The one persona this template belongs to, or `None`. May name a persona this\n"
          " device does not have (sync) — readers treat that as none. Cleared by\n"
          " `soft_delete_persona_cascade` when the persona is deleted. Has a `default`, so a\n"
          " row without the field reads as none."),
      json::field("createdAt", &R::created_at, " UTC `YYYY-MM-DD HH:MM:SS`, second precision."),
      json::field("updatedAt", &R::updated_at,
                  " When the template's content last changed (not when it was moved)."),
      json::field("localUpdatedAt", &R::local_updated_at), json::field("isDeleted", &R::is_deleted));
};

template <>
struct corvana::json::RecordTraits<corvana::models::NewPromptTemplate> {
  using R = corvana::models::NewPromptTemplate;
  static constexpr std::string_view name = "NewPromptTemplate";
  static constexpr std::string_view module = "prompt_template";
  static constexpr std::string_view doc = "";
  static constexpr auto fields =
      std::make_tuple(json::field("title", &R::title), json::field("description", &R::description),
                      json::field("tags", &R::tags), json::field("variables", &R::variables),
                      json::field("folderId", &R::folder_id, " `None` = the root."),
                      json::field("personaId", &R::persona_id, " `None` = no persona."));
};

template <>
struct corvana::json::RecordTraits<corvana::models::UpdatePromptTemplate> {
  using R = corvana::models::UpdatePromptTemplate;
  static constexpr std::string_view name = "UpdatePromptTemplate";
  static constexpr std::string_view module = "prompt_template";
  static constexpr std::string_view doc =
      " `None` means \"leave this field as it already is,\" matching\n"
      " UpdatePersona/UpdatePromptRecipe's own established convention — there is\n"
      " no dedicated \"clear the description\" command, same limitation those two\n"
      " already accept.";
  // No entry exists for folderId or personaId, so moving a template or changing its persona cannot
  // be expressed through this record.
  static constexpr auto fields =
      std::make_tuple(json::field("title", &R::title), json::field("description", &R::description),
                      json::field("tags", &R::tags), json::field("variables", &R::variables));
};
