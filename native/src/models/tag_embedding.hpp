/*
 * Two plain value structs describe an embedding with and without its creation time, and a
 * RecordTraits specialisation for each lists the members under camelCase keys at compile time. The
 * lists are written apart from the structs, so a member added to a struct stays out of its record
 * until a field entry is added as well.
 */
#pragma once
// Tag embeddings: one vector per tag key, made on this device and never
// synchronised. The vector crosses as its stored bytes (little-endian 32-bit
// floats); the front end packs and unpacks them.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace corvana::models {

struct TagEmbedding {
  std::string tag_key;
  std::string tag_text;
  std::string model_id;
  int32_t dim = 0;
  // Raw bytes, four to a float, so a vector of 384 floats takes 1536 bytes here. The struct does
  // not compare this size with dim.
  std::vector<uint8_t> embedding;
  std::string created_at;

  bool operator==(const TagEmbedding&) const = default;
};

// Has no created_at, so a caller cannot supply a creation time through it.
struct NewTagEmbedding {
  std::string tag_key;
  std::string tag_text;
  std::string model_id;
  int32_t dim = 0;
  std::vector<uint8_t> embedding;

  bool operator==(const NewTagEmbedding&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::TagEmbedding> {
  using R = corvana::models::TagEmbedding;
  static constexpr std::string_view name = "TagEmbedding";
  static constexpr std::string_view module = "tag_embedding";
  static constexpr std::string_view doc = "";
  static constexpr auto fields =
      std::make_tuple(json::field("tagKey", &R::tag_key), json::field("tagText", &R::tag_text),
                      json::field("modelId", &R::model_id), json::field("dim", &R::dim),
                      json::field("embedding", &R::embedding), json::field("createdAt", &R::created_at));
};

template <>
struct corvana::json::RecordTraits<corvana::models::NewTagEmbedding> {
  using R = corvana::models::NewTagEmbedding;
  static constexpr std::string_view name = "NewTagEmbedding";
  static constexpr std::string_view module = "tag_embedding";
  static constexpr std::string_view doc = "";
  static constexpr auto fields =
      std::make_tuple(json::field("tagKey", &R::tag_key), json::field("tagText", &R::tag_text),
                      json::field("modelId", &R::model_id), json::field("dim", &R::dim),
                      json::field("embedding", &R::embedding));
};
