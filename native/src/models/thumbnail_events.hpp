/*
 * Defines two event names and the payload struct that belongs to each, with RecordTraits
 * specialisations that give the payloads their JSON keys. The pairing of name and payload is by
 * convention only, since no type links a constant to its struct.
 */
#pragma once
// Payloads of the events that tell the front end a thumbnail is ready:
// "source-image-thumbnail-ready" (one image just imported or seeded) and
// "source-image-thumbnails-ready" (a batch of a regeneration run).
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace corvana::models {

// The two names differ by a single "s", as do the payload keys sourceImageId and sourceImageIds. A
// mix-up compiles, because both constants are string views; a listener would then look for a key
// that is not in the payload.
inline constexpr std::string_view kThumbnailReadyEvent = "source-image-thumbnail-ready";
inline constexpr std::string_view kThumbnailsReadyEvent = "source-image-thumbnails-ready";

struct ThumbnailReadyEvent {
  std::string source_image_id;

  bool operator==(const ThumbnailReadyEvent&) const = default;
};

struct ThumbnailsReadyEvent {
  // A default-constructed event has an empty list, so the sender is what keeps the never-empty
  // rule. Order counts in comparisons.
  std::vector<std::string> source_image_ids;

  bool operator==(const ThumbnailsReadyEvent&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::ThumbnailReadyEvent> {
  using R = corvana::models::ThumbnailReadyEvent;
  static constexpr std::string_view name = "ThumbnailReadyEvent";
  static constexpr std::string_view module = "thumbnail_events";
  static constexpr std::string_view doc =
      " Payload of \"source-image-thumbnail-ready\": the thumbnail of an image just\n"
      " imported or seeded has been made and its path recorded.";
  static constexpr auto fields = std::make_tuple(json::field("sourceImageId", &R::source_image_id));
};

template <>
struct corvana::json::RecordTraits<corvana::models::ThumbnailsReadyEvent> {
  using R = corvana::models::ThumbnailsReadyEvent;
  static constexpr std::string_view name = "ThumbnailsReadyEvent";
  static constexpr std::string_view module = "thumbnail_events";
  static constexpr std::string_view doc =
      " Payload of \"source-image-thumbnails-ready\": the images whose thumbnails a\n"
      " regeneration run made since its previous event, in the order finished; never empty.";
  static constexpr auto fields = std::make_tuple(json::field("sourceImageIds", &R::source_image_ids));
};
