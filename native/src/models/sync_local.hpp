/*
 * Describes a sync from this installation's side: which device it is, what the scope takes in,
 * what remains to be uploaded and what was uploaded before. The summary gives totals and the
 * pending records name the files behind them; an uploaded file then gets a checkpoint, against
 * whose size and modification time a later run decides whether it is pending again. The pull side
 * uses a separate record that carries the row lists of a whole bundle. The RecordTraits
 * specialisations at the end fix the JSON keys, and byte counts in these records are doubles.
 */
#pragma once
// The local half of synchronisation: this installation's identity, what a
// sync covers and what it would upload, the upload checkpoints, and the rows
// of another device's metadata bundle.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "models/persona.hpp"
#include "models/persona_source_image_mapping.hpp"
#include "models/prompt_chunk.hpp"
#include "models/prompt_template.hpp"
#include "models/source_image.hpp"
#include "models/tag_translation.hpp"
#include "models/template_folder.hpp"

namespace corvana::models {

struct DeviceInfo {
  std::string device_id;
  std::string device_name;
  std::string os;

  bool operator==(const DeviceInfo&) const = default;
};

// Both flags start false, so a default-built scope takes in neither originals nor thumbnails; the
// caller has to set include_originals to get the usual behaviour.
struct SyncScope {
  bool include_originals = false;
  bool include_thumbnails = false;

  bool operator==(const SyncScope&) const = default;
};

// Missing files stand outside the totals. With 5 row blobs, 4 files on disk and 1 missing file,
// total_file_count is 9 and missing_file_count is 1; if 2 of the rows and 1 of the files have
// changed, pending_file_count is 3.
struct SyncLocalSummary {
  uint32_t total_file_count = 0;
  // Whole bytes kept in a double, which is exact for integers up to 2^53, or
  // 9,007,199,254,740,992, so adding file sizes below that loses nothing.
  double total_bytes = 0;
  uint32_t pending_file_count = 0;
  // Includes the 28 bytes added to each item: two pending files of 1000 and 500 bytes add 1028 +
  // 528 = 1556 here. SyncPendingFile::size_bytes leaves them out, so adding up that list gives a
  // smaller figure.
  double pending_bytes = 0;
  uint32_t missing_file_count = 0;

  bool operator==(const SyncLocalSummary&) const = default;
};

struct SyncPendingFile {
  std::string path;
  double size_bytes = 0;
  // Carry the value over to the checkpoint unrounded, since a later run compares the file's time
  // with it: 12 stored for 12.5 could make an unchanged file look changed and send it again.
  std::optional<double> mtime_secs;

  bool operator==(const SyncPendingFile&) const = default;
};

// Stored once a file is up and consulted to judge it later: size_bytes and local_mtime_secs are
// the two values whose mismatch makes it pending again, so both must describe the file as it was
// uploaded, not as it is afterwards.
struct SyncRecordDto {
  std::string path;
  double size_bytes = 0;
  std::string content_sha256;
  std::optional<double> local_mtime_secs;
  // Optional, so a checkpoint can exist without a remote id; check for a value before using it.
  std::optional<std::string> remote_id;

  bool operator==(const SyncRecordDto&) const = default;
};

// Plain lists joined by ids alone, for example a prompt template's folder_id naming a row of
// template_folders; nothing in this struct checks that the named row is present.
struct SyncBundleRows {
  std::vector<Persona> personas;
  std::vector<SourceImage> source_images;
  std::vector<PromptChunk> prompt_chunks;
  std::vector<PersonaSourceImageMapping> persona_source_image_mappings;
  std::vector<TemplateFolder> template_folders;
  std::vector<PromptTemplate> prompt_templates;
  std::vector<TagTranslationBundleRow> tag_translations;

  bool operator==(const SyncBundleRows&) const = default;
};

}  // namespace corvana::models

template <>
struct corvana::json::RecordTraits<corvana::models::DeviceInfo> {
  using R = corvana::models::DeviceInfo;
  static constexpr std::string_view name = "DeviceInfo";
  static constexpr std::string_view module = "sync_local";
  static constexpr std::string_view doc =
      " Which device wrote what: the first thing the sync manifest records.";
  static constexpr auto fields = std::make_tuple(
      json::field("deviceId", &R::device_id,
                  " A UUID made once per installation (`app_settings`, never synced)."),
      json::field("deviceName", &R::device_name,
                  " The computer's host name, tidied; what the user sees as \"this device\"."),
      json::field("os", &R::os,
                  " \"macOS\", \"Windows\" or \"Linux\" (no version: it adds nothing the sync\n"
                  " needs and is one more thing to leak into a cloud file)."));
};

template <>
struct corvana::json::RecordTraits<corvana::models::SyncScope> {
  using R = corvana::models::SyncScope;
  static constexpr std::string_view name = "SyncScope";
  static constexpr std::string_view module = "sync_local";
  static constexpr std::string_view doc =
      " What a sync would carry. Both default to the engine's current behaviour at the\n"
      " call site (originals yes, thumbnails no); the structure exists so the option\n"
      " to sync thumbnails instead does not change this command's signature later.";
  static constexpr auto fields = std::make_tuple(json::field("includeOriginals", &R::include_originals),
                                                 json::field("includeThumbnails", &R::include_thumbnails));
};

template <>
struct corvana::json::RecordTraits<corvana::models::SyncLocalSummary> {
  using R = corvana::models::SyncLocalSummary;
  static constexpr std::string_view name = "SyncLocalSummary";
  static constexpr std::string_view module = "sync_local";
  static constexpr std::string_view doc =
      " The pre-flight's local half. Byte figures are `f64`: the bindings generator\n"
      " refuses 64-bit integers, a library of originals passes 4 GB (beyond `u32`),\n"
      " and the frontend's number is a 64-bit float too, exact up to 9 PB.\n"
      " Sizes are what lands on the provider: file bytes plus the 28 bytes of\n"
      " encryption per file; row blobs are the serialized row plus the same 28.";
  static constexpr auto fields = std::make_tuple(
      json::field("totalFileCount", &R::total_file_count,
                  " Everything in scope: row blobs (including deletion tombstones) and files."),
      json::field("totalBytes", &R::total_bytes),
      json::field("pendingFileCount", &R::pending_file_count,
                  " What a sync would actually upload now: rows changed since the last push,\n"
                  " and files with no checkpoint, or whose size or modification time no\n"
                  " longer matches theirs."),
      json::field("pendingBytes", &R::pending_bytes),
      json::field("missingFileCount", &R::missing_file_count,
                  " Files a row points at that are not (or no longer) on disk, or whose\n"
                  " path is not a plain relative one. They are not counted anywhere above."));
};

template <>
struct corvana::json::RecordTraits<corvana::models::SyncPendingFile> {
  using R = corvana::models::SyncPendingFile;
  static constexpr std::string_view name = "SyncPendingFile";
  static constexpr std::string_view module = "sync_local";
  static constexpr std::string_view doc =
      " A file a sync still has to upload (see `sync_local::pending_files`), as the\n"
      " engine needs it to build its plan: where it is, how big, and its modification\n"
      " time to store in the checkpoint once it is up. The same files the pre-flight's\n"
      " `pendingFileCount` counts: both come from one function.";
  static constexpr auto fields = std::make_tuple(
      json::field("path", &R::path),
      json::field("sizeBytes", &R::size_bytes,
                  " Plaintext size on disk (`f64` for the reason given on `SyncLocalSummary`)."),
      json::field("mtimeSecs", &R::mtime_secs,
                  " Seconds since the epoch; `None` where the filesystem does not say."));
};

template <>
struct corvana::json::RecordTraits<corvana::models::SyncRecordDto> {
  using R = corvana::models::SyncRecordDto;
  static constexpr std::string_view name = "SyncRecordDto";
  static constexpr std::string_view module = "sync_local";
  static constexpr std::string_view doc =
      " A checkpoint as it crosses IPC (migration 0017). The provider is passed next to\n"
      " it, not inside it, and `uploaded_at` is the database's to set.";
  static constexpr auto fields = std::make_tuple(
      json::field("path", &R::path), json::field("sizeBytes", &R::size_bytes),
      json::field("contentSha256", &R::content_sha256), json::field("localMtimeSecs", &R::local_mtime_secs),
      json::field("remoteId", &R::remote_id));
};

template <>
struct corvana::json::RecordTraits<corvana::models::SyncBundleRows> {
  using R = corvana::models::SyncBundleRows;
  static constexpr std::string_view name = "SyncBundleRows";
  static constexpr std::string_view module = "sync_local";
  static constexpr std::string_view doc =
      " Every syncable row a metadata bundle carries (see src/features/sync/metadataBundle):\n"
      " one device's whole snapshot, applied in one go on the pull side.";
  // tagTranslations alone has a default, so the other six keys are expected in a bundle. A list
  // added in future needs field_default as well if bundles written before it are still to apply.
  static constexpr auto fields = std::make_tuple(
      json::field("personas", &R::personas), json::field("sourceImages", &R::source_images),
      json::field("promptChunks", &R::prompt_chunks),
      json::field("personaSourceImageMappings", &R::persona_source_image_mappings),
      json::field("templateFolders", &R::template_folders,
                  " Applied before `prompt_templates`, which point at them."),
      json::field("promptTemplates", &R::prompt_templates),
      json::field_default(
          "tagTranslations", &R::tag_translations, nullptr,
          " Tag translations, with default: a bundle written by a build that did not sync them has\n"
          " no such key, and must still apply."));
};
