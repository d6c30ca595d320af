#pragma once
// Attaches one source image to one persona; an image may belong to several
// personas or to none (the inbox).
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.hpp"

namespace corvana::models {

struct PersonaSourceImageMapping {
  std::string id;
  std::string persona_id;
  std::string source_image_id;
  std::string local_updated_at;
  bool is_deleted = false;

  bool operator==(const PersonaSourceImageMapping&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::PersonaSourceImageMapping> {
  using R = corvana::models::PersonaSourceImageMapping;
  static constexpr std::string_view name = "PersonaSourceImageMapping";
  static constexpr std::string_view module = "persona_source_image_mapping";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::make_tuple(
      json::field("id", &R::id), json::field("personaId", &R::persona_id),
      json::field("sourceImageId", &R::source_image_id), json::field("localUpdatedAt", &R::local_updated_at),
      json::field("isDeleted", &R::is_deleted));
};
