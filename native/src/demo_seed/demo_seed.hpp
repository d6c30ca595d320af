#pragma once
// The built-in demo card: a picture carried inside the executable and the
// analysis the front end sends with it, added to the library once. The card
// is marked as demo so that sync never carries it, and a card the user has
// deleted is never brought back.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/db_connection.hpp"
#include "models/demo_seed_input.hpp"
#include "models/source_image.hpp"

namespace corvana::demo_seed {

inline constexpr std::size_t kMaxChunks = 24;
inline constexpr std::size_t kMaxMetadataBytes = 16384;

// The PNG bytes of the demo picture (1920 by 1080, RGB, no metadata chunks).
std::string_view demo_png();

// The demo picture's thumbnail, as the thumbnailer makes it from demo_png():
// carried along so that a first start shows the card's picture without
// loading the image codec.
std::string_view demo_thumbnail_jpeg();

// True when a row with the id exists, live or tombstoned.
Result<bool> source_image_exists(db::DbConnection& conn, const std::string& id);

// Writes images/<id>/<id>.png with its thumbnail and records the card with
// its chunks in one transaction. Nothing when the card exists already (or was deleted, or a
// concurrent seed won); the image with relative stored paths otherwise.
Result<std::optional<models::SourceImage>> seed(const std::filesystem::path& data_dir, db::DbConnection& conn,
                                                const models::DemoSeedInput& input);

}  // namespace corvana::demo_seed
