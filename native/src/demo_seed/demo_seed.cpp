#include "demo_seed/demo_seed.hpp"

#include <nlohmann/json.hpp>

#include "storage/image_storage.hpp"
#include "db/transaction.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "repositories/source_image_repository.hpp"

namespace corvana::demo_seed {

namespace {

Result<void> check_input(const models::DemoSeedInput& input) {
  if (!storage::is_uuid(input.id))
    return unexpected(AppError::invalid_input("demo id is not a valid identifier"));
  if (input.chunks.empty() || input.chunks.size() > kMaxChunks)
    return unexpected(AppError::invalid_input("demo seed needs 1-" + std::to_string(kMaxChunks) + " chunks"));
  // The size first: a huge text is refused without being parsed.
  if (input.metadata.size() > kMaxMetadataBytes)
    return unexpected(AppError::invalid_input("demo metadata is too large"));
  if (!nlohmann::json::accept(input.metadata))
    return unexpected(AppError::invalid_input("demo metadata is not valid JSON"));
  return {};
}

// Width and height from the PNG's header chunk, which comes first in every
// PNG file; the demo picture is ours and carries no orientation.
storage::Dimensions demo_png_dimensions() {
  const std::string_view png = demo_png();
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  return {be32(16), be32(20)};
}

// Everything known of the files is found before the transaction, so the
// write lock is never held while files are read.
Result<models::SourceImage> record(db::DbConnection& conn, const models::DemoSeedInput& input,
                                   const std::string& stored_path, const std::optional<std::string>& thumbnail) {
  const storage::Dimensions dims = demo_png_dimensions();
  return db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<models::SourceImage> {
    CORVANA_TRY(
        SourceImageRepository::create(tx, input.id, stored_path, input.original_name, input.metadata));
    // The demo flag is local bookkeeping, not an edit: the stamp stays.
    CORVANA_TRY(tx.execute("UPDATE source_images SET is_demo = 1 WHERE id = ?1", input.id));
    CORVANA_TRY(SourceImageRepository::set_file_size(tx, input.id, static_cast<std::uint32_t>(demo_png().size())));
    CORVANA_TRY(SourceImageRepository::set_dimensions(tx, input.id, dims.width, dims.height));
    if (thumbnail) CORVANA_TRY(SourceImageRepository::set_thumbnail_path(tx, input.id, *thumbnail));
    if (input.subject_type)
      CORVANA_TRY(SourceImageRepository::set_subject_type(tx, input.id, input.subject_type, "model"));
    for (const auto& chunk : input.chunks) CORVANA_TRY(PromptChunkRepository::create(tx, input.id, chunk));
    auto image = CORVANA_TRY(SourceImageRepository::get(tx, input.id));
    if (!image)
      return unexpected(AppError::not_found("source_image " + input.id + " not found after seeding"));
    return std::move(*image);
  });
}

}  // namespace

Result<bool> source_image_exists(db::DbConnection& conn, const std::string& id) {
  auto found = CORVANA_TRY(conn.query_int64("SELECT EXISTS(SELECT 1 FROM source_images WHERE id = ?1)", id));
  return found.value_or(0) != 0;
}

Result<std::optional<models::SourceImage>> seed(const std::filesystem::path& data_dir, db::DbConnection& conn,
                                                const models::DemoSeedInput& input) {
  CORVANA_TRY_VOID(check_input(input));
  if (CORVANA_TRY(source_image_exists(conn, input.id))) return std::nullopt;

  auto stored_path = CORVANA_TRY(storage::store_image_bytes(data_dir, input.id, input.id, "png", demo_png()));
  // Without its thumbnail the card is still seeded; the thumbnailer makes one then.
  auto thumbnail = storage::store_thumbnail_bytes(data_dir, input.id, demo_thumbnail_jpeg());
  auto recorded = record(conn, input, stored_path, thumbnail);
  if (recorded) return std::optional<models::SourceImage>(std::move(*recorded));

  // Another seed may have inserted the card meanwhile: then the file is its
  // file too (same path, same bytes) and the answer is "already there".
  auto exists = source_image_exists(conn, input.id);
  if (exists && *exists) return std::nullopt;
  storage::delete_stored_image_best_effort(data_dir, stored_path);
  if (thumbnail) storage::delete_stored_image_best_effort(data_dir, *thumbnail);
  return unexpected(std::move(recorded).error());
}

}  // namespace corvana::demo_seed
