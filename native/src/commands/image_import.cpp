#include "commands/image_import.hpp"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "catalogue/command_signatures.hpp"
#include "state/blocking_job.hpp"
#include "storage/image_codec.hpp"
#include "storage/image_storage.hpp"
#include "storage/thumbnails.hpp"
#include "db/transaction.hpp"
#include "repositories/persona_source_image_mapping_repository.hpp"
#include "repositories/source_image_repository.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace corvana::commands {

namespace fs = std::filesystem;

namespace {

struct StoredCopy {
  std::string stored_path;
  std::optional<std::uint32_t> size;
  std::optional<storage::Dimensions> dimensions;
};

// Removes an import's copy and the folder made for it, which then is empty.
void remove_copy(const fs::path& dir, const std::string& id, const std::string& stored_path) {
  storage::delete_stored_image_best_effort(dir, stored_path);
  std::error_code ec;
  fs::remove(dir / "images" / id, ec);  // only when empty
}

}  // namespace

void absolute_reply_paths(const fs::path& data_dir, models::SourceImage& image) {
  auto original = storage::resolve_stored_path(data_dir, image.image_local_path);
  image.image_local_path = original ? utf8::lossy(original->string()) : std::string();
  if (image.thumbnail_local_path) {
    auto thumbnail = storage::resolve_stored_path(data_dir, *image.thumbnail_local_path);
    image.thumbnail_local_path =
        thumbnail ? std::optional<std::string>(utf8::lossy(thumbnail->string())) : std::nullopt;
  }
}

Result<models::SourceImage> import_source_image(AppHandle& app, AppState& state, std::string source_path,
                                                std::optional<std::string> initial_persona_id,
                                                std::string import_id) {
  fs::path dir = app.data_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return unexpected(AppError::io(ErrorCause::os(ec.value())));

  const std::string id = new_uuid_v4();
  std::optional<std::string> original_name;
  if (auto name = storage::source_file_name(source_path)) original_name = storage::display_file_name(*name);

  if (state.take_cancelled(import_id)) return unexpected(AppError::cancelled());

  auto job = run_blocking_job(app, [&]() -> Result<StoredCopy> {
    StoredCopy c;
    // A cancellation that arrives while a large file is copied stops the copy.
    auto stored = storage::store_imported_image(dir, id, source_path,
                                                [&] { return state.cancel_requested(import_id); });
    if (!stored) {
      std::error_code ignored;
      fs::remove(dir / "images" / id, ignored);  // the folder made for the copy, when empty
      return unexpected(std::move(stored).error());
    }
    c.stored_path = std::move(*stored);
    c.size = storage::file_size_bytes(dir, c.stored_path);
    std::string shown = original_name ? *original_name : utf8::lossy(source_path);
    // A cut-off file would import as if whole and show grey or missing rows
    // for ever; its header alone does not tell. Checked first: a file cut
    // inside its header is incomplete too, not just unreadable.
    auto refuse = [&](std::string text) -> Result<StoredCopy> {
      remove_copy(dir, id, c.stored_path);
      return unexpected(AppError::invalid_input(std::move(text)));
    };
    switch (storage::check_stored_image(dir, c.stored_path)) {
      case storage::StoredImageCheck::Whole:
        break;
      case storage::StoredImageCheck::Truncated:
        return refuse(shown +
                      " is incomplete: the file ends before the picture does, as after an interrupted "
                      "download or copy. Import a complete copy of it.");
      case storage::StoredImageCheck::Unreadable:
        return refuse("not a readable JPEG, PNG or WebP image: " + shown);
    }
    c.dimensions = storage::stored_image_dimensions(dir, c.stored_path);
    // A file that is not a readable picture would only ever show as a broken
    // card: refuse it and take the copy back out.
    if (!c.dimensions) return refuse("not a readable JPEG, PNG or WebP image: " + shown);
    return c;
  });
  if (!job) {
    if (job.error().kind() == AppError::Kind::Cancelled) state.take_cancelled(import_id);
    return unexpected(std::move(job).error());
  }
  StoredCopy copy = std::move(*job);

  if (state.take_cancelled(import_id)) {
    remove_copy(dir, id, copy.stored_path);
    return unexpected(AppError::cancelled());
  }

  const bool fits = copy.dimensions && std::max(copy.dimensions->width, copy.dimensions->height) <=
                                          storage::kThumbnailMaxSide;
  auto recorded = [&]() -> Result<models::SourceImage> {
    auto conn = CORVANA_TRY(state.db_pool.get());
    return db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<models::SourceImage> {
      auto image =
          CORVANA_TRY(SourceImageRepository::create(tx, id, copy.stored_path, original_name, std::nullopt));
      if (copy.size) image = CORVANA_TRY(SourceImageRepository::set_file_size(tx, id, *copy.size));
      if (copy.dimensions)
        image = CORVANA_TRY(
            SourceImageRepository::set_dimensions(tx, id, copy.dimensions->width, copy.dimensions->height));
      if (initial_persona_id)
        CORVANA_TRY(PersonaSourceImageMappingRepository::create(tx, *initial_persona_id, id));
      // A picture that fits needs no thumbnail: nothing to look at later.
      if (fits) CORVANA_TRY(forget_thumbnail_check(tx, id));
      return image;
    });
  }();
  if (!recorded) {
    // No row points at the copy: nothing would ever show or remove it.
    remove_copy(dir, id, copy.stored_path);
    return unexpected(std::move(recorded).error());
  }

  if (!fits) queue_thumbnail(app, state.db_pool, dir, id, copy.stored_path);

  models::SourceImage reply = std::move(*recorded);
  absolute_reply_paths(dir, reply);
  return reply;
}

std::vector<catalogue::BodyBinding> image_import_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::import_source_image>("import_source_image", &import_source_image),
  };
}

}  // namespace corvana::commands
