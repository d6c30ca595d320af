/*
 * Holds compile-time types and no running code: each alias is a plain function type, neither a
 * function nor a pointer to one, so code that wants a pointer to a command body adds the star
 * itself. The aliases share their commands' names and sit in their own namespace, so they do not
 * clash with functions of those names declared elsewhere. The injected references come first, then
 * the decoded arguments, then the result type says which outcomes a caller must handle. With
 * Result<std::optional<T>>, as in get_source_image, there are three: an error, a success holding
 * nothing, and a success holding a value.
 */
#pragma once
// The typed signature of every command: its parameters in declaration order,
// the injected AppHandle& / AppState& included where they stand, and its result.
// `Result<T>` is a command that can fail, a plain type one that cannot, and
// `void` one that answers nothing at all. Each command body is bound against
// the alias of its name, so a body whose type drifts from the table does not
// compile. Parameters are taken by value: the body owns what was decoded.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/cache_clear_result.hpp"
#include "models/demo_seed_input.hpp"
#include "models/export_file_kind.hpp"
#include "models/persona.hpp"
#include "models/persona_source_image_mapping.hpp"
#include "models/prompt_chunk.hpp"
#include "models/prompt_template.hpp"
#include "models/runtime_info.hpp"
#include "models/secure_storage_status.hpp"
#include "models/source_image.hpp"
#include "models/sync_local.hpp"
#include "models/system_specs.hpp"
#include "models/tag_embedding.hpp"
#include "models/tag_translation.hpp"
#include "models/template_folder.hpp"
#include "models/thumbnail_backfill_report.hpp"
#include "models/token_usage.hpp"
#include "util/app_error.hpp"

namespace corvana {
// A forward declaration is enough because the aliases name this class only by reference, so this
// header need not pull in its definition; a body that uses its members must include that itself.
// It has to stand in corvana, not in corvana::sig, or the aliases would name a different,
// unrelated class and no body would match them. The type check sees types, not meanings:
// set_app_setting takes two std::string in a row and record_pulled_file four, so swapping two of
// them in a body still compiles, and their order must be kept by hand.
class AppState;
// Also used only by reference. Where a command takes both, as import_source_image does, AppHandle&
// stands before AppState&, and since parameter order is part of a function type, a body with the
// two reversed does not match. Some commands take just one of them, and set_sync_in_progress,
// dev_log and get_database_damage take neither, so a body that starts to need one must change
// together with its alias. A const on a by-value parameter is not part of the type, so a body may
// take const std::string where the alias says std::string, but const std::string& is a mismatch.
class AppHandle;
}  // namespace corvana

namespace corvana::sig {

using create_persona = Result<models::Persona>(AppState&, std::string, std::optional<std::string>,
                                               std::optional<std::vector<std::string>>,
                                               std::optional<std::string>);
using list_personas = Result<std::vector<models::Persona>>(AppState&);
using update_persona = Result<models::Persona>(AppState&, std::string, std::optional<std::string>,
                                               std::optional<std::string>,
                                               std::optional<std::vector<std::string>>,
                                               std::optional<std::string>);
using delete_persona = Result<void>(AppState&, std::string);
using import_source_image = Result<models::SourceImage>(AppHandle&, AppState&, std::string,
                                                        std::optional<std::string>, std::string);
using cancel_pending_import = Result<void>(AppState&, std::string);
using list_source_images = Result<std::vector<models::SourceImage>>(AppHandle&, AppState&, std::string);
using get_source_image = Result<std::optional<models::SourceImage>>(AppHandle&, AppState&, std::string);
using update_source_image = Result<models::SourceImage>(AppHandle&, AppState&, std::string,
                                                        std::optional<std::string>,
                                                        std::optional<std::string>);
using update_source_image_subject_type = Result<models::SourceImage>(AppHandle&, AppState&, std::string,
                                                                     std::optional<std::string>, std::string);
using delete_source_image = Result<void>(AppHandle&, AppState&, std::string);
using create_persona_source_image_mapping = Result<models::PersonaSourceImageMapping>(AppState&, std::string,
                                                                                      std::string);
using detach_persona_source_image_mapping = Result<void>(AppState&, std::string, std::string);
using list_persona_source_image_mappings_by_image =
    Result<std::vector<models::PersonaSourceImageMapping>>(AppState&, std::string);
using list_all_persona_source_image_mappings =
    Result<std::vector<models::PersonaSourceImageMapping>>(AppState&);
using list_all_source_images = Result<std::vector<models::SourceImage>>(AppHandle&, AppState&);
using list_unmapped_source_images = Result<std::vector<models::SourceImage>>(AppHandle&, AppState&);
using search_vault_images_paginated = Result<models::VaultSearchPage>(AppHandle&, AppState&,
                                                                      models::VaultSearchInput);
using get_vault_filter_facets = Result<models::VaultFilterFacets>(AppState&, std::optional<std::string>, bool,
                                                                 bool);
using get_vault_category_tags = Result<models::VaultCategoryTagPage>(AppState&, std::optional<std::string>,
                                                                     uint32_t, uint32_t);
using get_source_image_delete_impact = Result<models::SourceImageDeleteImpact>(AppState&, std::string);
using save_prompt_chunks = Result<std::vector<models::PromptChunk>>(AppState&, std::string,
                                                                    std::vector<models::NewPromptChunk>);
using append_prompt_chunks = Result<std::vector<models::PromptChunk>>(
    AppState&, std::string, std::vector<models::PromptChunkTextUpdate>, std::vector<models::NewPromptChunk>);
using create_prompt_chunk = Result<models::PromptChunk>(AppState&, std::string, models::NewPromptChunk);
using list_prompt_chunks = Result<std::vector<models::PromptChunk>>(AppState&, std::string);
using list_prompt_chunks_by_persona = Result<std::vector<models::PromptChunk>>(AppState&, std::string);
using list_all_prompt_chunks = Result<std::vector<models::PromptChunk>>(AppState&);
using update_prompt_chunk = Result<models::PromptChunk>(AppState&, std::string, std::string);
using delete_prompt_chunk = Result<void>(AppState&, std::string);
using create_prompt_template = Result<models::PromptTemplate>(AppState&, models::NewPromptTemplate);
using list_prompt_templates = Result<std::vector<models::PromptTemplate>>(AppState&);
using update_prompt_template = Result<models::PromptTemplate>(AppState&, std::string,
                                                              models::UpdatePromptTemplate);
using delete_prompt_template = Result<void>(AppState&, std::string);
using move_prompt_template = Result<models::PromptTemplate>(AppState&, std::string,
                                                            std::optional<std::string>);
using set_prompt_template_persona = Result<models::PromptTemplate>(AppState&, std::string,
                                                                   std::optional<std::string>);
using create_template_folder = Result<models::TemplateFolder>(AppState&, models::NewTemplateFolder);
using list_template_folders = Result<std::vector<models::TemplateFolder>>(AppState&);
using rename_template_folder = Result<models::TemplateFolder>(AppState&, std::string, std::string);
using move_template_folder = Result<models::TemplateFolder>(AppState&, std::string,
                                                            std::optional<std::string>);
using delete_template_folder = Result<models::DeletedFolderSummary>(AppState&, std::string);
using get_app_setting = Result<std::optional<std::string>>(AppState&, std::string);
using set_app_setting = Result<void>(AppState&, std::string, std::string);
using delete_app_setting = Result<void>(AppState&, std::string);
using reset_local_data = Result<void>(AppHandle&);
using set_api_key = Result<void>(AppState&, std::string, std::string);
using get_api_key = Result<std::optional<std::string>>(AppState&, std::string);
using delete_api_key = Result<void>(AppState&, std::string);
using has_api_key = Result<bool>(AppState&, std::string);
using unlock_secure_storage = models::SecureStorageStatus(AppState&);
using retry_secure_storage_unlock = models::SecureStorageStatus(AppState&);
using start_oauth_loopback = Result<uint16_t>(AppHandle&, std::string);
using set_sync_refresh_token = Result<void>(AppState&, std::string, std::string);
using get_sync_refresh_token = Result<std::optional<std::string>>(AppState&, std::string);
using delete_sync_refresh_token = Result<void>(AppState&, std::string);
using has_sync_refresh_token = Result<bool>(AppState&, std::string);
using set_sync_e2ee_passphrase = Result<void>(AppState&, std::string, std::string);
using get_sync_e2ee_passphrase = Result<std::optional<std::string>>(AppState&, std::string);
using delete_sync_e2ee_passphrase = Result<void>(AppState&, std::string);
using set_sync_oauth_client_secret = Result<void>(AppState&, std::string, std::string);
using get_sync_oauth_client_secret = Result<std::optional<std::string>>(AppState&, std::string);
using delete_sync_oauth_client_secret = Result<void>(AppState&, std::string);
using list_dirty_personas = Result<std::vector<models::Persona>>(AppState&, std::string);
using upsert_synced_persona = Result<models::Persona>(AppState&, models::Persona);
using list_dirty_source_images = Result<std::vector<models::SourceImage>>(AppState&, std::string);
using upsert_synced_source_image = Result<models::SourceImage>(AppHandle&, AppState&, models::SourceImage);
using list_dirty_prompt_chunks = Result<std::vector<models::PromptChunk>>(AppState&, std::string);
using upsert_synced_prompt_chunk = Result<models::PromptChunk>(AppState&, models::PromptChunk);
using list_dirty_persona_source_image_mappings =
    Result<std::vector<models::PersonaSourceImageMapping>>(AppState&, std::string);
using upsert_synced_persona_source_image_mapping =
    Result<models::PersonaSourceImageMapping>(AppState&, models::PersonaSourceImageMapping);
using list_all_tag_embeddings = Result<std::vector<models::TagEmbedding>>(AppState&);
using save_tag_embeddings = Result<std::vector<models::TagEmbedding>>(AppState&,
                                                                      std::vector<models::NewTagEmbedding>);
using get_tag_catalog = Result<std::vector<models::TagCatalogEntry>>(AppState&, std::optional<std::string>);
using get_cooccurring_tags = Result<std::vector<models::CooccurringTagEntry>>(AppState&, std::string,
                                                                              std::optional<std::string>,
                                                                              uint32_t);
using get_tag_insights_export = Result<std::vector<models::TagInsightsExportRow>>(AppState&,
                                                                                  std::optional<std::string>);
using save_export_file = Result<std::optional<std::string>>(AppHandle&, models::ExportFileKind, std::string,
                                                            std::string);
using get_system_specs = Result<models::SystemSpecs>(AppHandle&);
using clear_app_cache = Result<models::CacheClearResult>(AppHandle&);
using get_runtime_info = models::RuntimeInfo(AppHandle&);
using get_available_disk_gb = Result<double>(AppHandle&);
using get_cached_tag_translations = Result<std::vector<models::TagTranslation>>(AppState&,
                                                                                std::vector<std::string>,
                                                                                std::string);
using get_untranslated_tag_backlog = Result<models::UntranslatedTagBacklog>(AppState&, std::string,
                                                                            std::vector<std::string>,
                                                                            uint32_t);
using purge_invalid_tag_translations = Result<uint32_t>(AppState&, std::string);
using list_tag_translation_status = Result<models::TagTranslationStatusPage>(AppState&, std::string,
                                                                             std::string,
                                                                             std::vector<std::string>,
                                                                             uint32_t, uint32_t);
using delete_tag_translation = Result<void>(AppState&, std::string, std::string);
using revert_manual_tag_translation = Result<bool>(AppState&, std::string, std::string);
using save_tag_translations =
    Result<std::vector<models::TagTranslation>>(AppState&, std::vector<models::NewTagTranslation>);
using clear_tag_translations = Result<void>(AppState&);
using record_token_usage = Result<models::TokenUsageLog>(AppState&, models::NewTokenUsageLog);
using get_token_usage_summary = Result<models::TokenUsageSummary>(AppState&, std::optional<std::string>,
                                                                  std::optional<std::string>,
                                                                  std::optional<std::string>,
                                                                  std::optional<std::string>,
                                                                  std::optional<std::vector<std::string>>);
using list_recent_token_usage = Result<std::vector<models::TokenUsageLog>>(
    AppState&, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
    std::optional<uint32_t>, std::optional<std::vector<std::string>>);
using get_latest_token_usage_for_image = Result<std::optional<models::TokenUsageLog>>(AppState&, std::string);
using get_token_usage_feature_breakdown = Result<std::vector<models::FeatureUsageSummary>>(
    AppState&, std::optional<std::string>, std::optional<std::string>,
    std::optional<std::vector<std::string>>);
using get_token_usage_by_model = Result<std::vector<models::ModelUsageBreakdown>>(
    AppState&, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
    std::optional<std::vector<std::string>>);
using clear_token_usage_logs = Result<uint32_t>(AppState&);
using get_device_info = Result<models::DeviceInfo>(AppState&);
using get_sync_local_summary = Result<models::SyncLocalSummary>(AppHandle&, AppState&, std::string,
                                                                std::string, models::SyncScope);
using list_sync_pending_files = Result<std::vector<models::SyncPendingFile>>(AppHandle&, AppState&,
                                                                             std::string, models::SyncScope);
using list_sync_records = Result<std::vector<models::SyncRecordDto>>(AppState&, std::string);
using upsert_sync_record = Result<void>(AppState&, std::string, models::SyncRecordDto);
using delete_sync_records_for_provider = Result<uint32_t>(AppState&, std::string);
using record_pulled_file = Result<bool>(AppHandle&, AppState&, std::string, std::string, std::string,
                                        std::string, std::optional<std::string>);
using regenerate_missing_thumbnails = Result<models::ThumbnailBackfillReport>(AppHandle&, AppState&);
using list_dirty_prompt_templates = Result<std::vector<models::PromptTemplate>>(AppState&, std::string);
using list_dirty_template_folders = Result<std::vector<models::TemplateFolder>>(AppState&, std::string);
using list_dirty_tag_translations = Result<std::vector<models::TagTranslationBundleRow>>(AppState&,
                                                                                         std::string);
using apply_sync_bundle = Result<uint32_t>(AppHandle&, AppState&, models::SyncBundleRows);
using set_sync_in_progress = void(bool);
using dev_log = void(std::string);
using quit_app = void(AppHandle&);
using get_database_damage = std::optional<std::string>();
using seed_demo_image = Result<std::optional<models::SourceImage>>(AppHandle&, AppState&,
                                                                   models::DemoSeedInput);

}  // namespace corvana::sig
