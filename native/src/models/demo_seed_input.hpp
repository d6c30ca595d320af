/*
 * Groups one image's descriptive fields with the chunks to be created for it, and describes the
 * group to the JSON layer. The chunks are NewPromptChunk records, which have their own traits in
 * models/prompt_chunk.hpp, so a change to that type's keys also changes what is accepted here.
 */
#pragma once
// What the front end hands to the demo seeding: the analysis that goes with
// the built-in demo picture.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "models/prompt_chunk.hpp"

namespace corvana::models {

struct DemoSeedInput {
  std::string id;
  std::string original_name;
  // Held as unparsed text: this type does not check that it is well-formed JSON.
  std::string metadata;
  // An absent value stays distinct from an empty string, also under operator==.
  std::optional<std::string> subject_type;
  std::vector<NewPromptChunk> chunks;

  bool operator==(const DemoSeedInput&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::DemoSeedInput> {
  using R = corvana::models::DemoSeedInput;
  static constexpr std::string_view name = "DemoSeedInput";
  static constexpr std::string_view module = "corvana_lib::demo_seed";
  static constexpr std::string_view doc =
      " What the frontend's `src/data/demoSeed` hands over: the analysis that goes with the\n"
      " built-in picture. `id` is the fixed id that keeps the seed from ever being added twice.";
  static constexpr auto fields = std::make_tuple(
      json::field("id", &R::id), json::field("originalName", &R::original_name),
      json::field("metadata", &R::metadata,
                  " JSON text stored in `source_images.metadata` (analysis model, time, tips)."),
      json::field("subjectType", &R::subject_type), json::field("chunks", &R::chunks));
};
