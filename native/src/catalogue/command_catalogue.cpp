#include "catalogue/command_catalogue.hpp"

#include "catalogue/command_signatures.hpp"

namespace corvana::catalogue {

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

// One entry of the table. The name list must cover the signature one name per
// parameter, injected ones included: a list that falls short would silently
// drop the trailing arguments from the description, so refuse it when compiling.
template <class Sig, size_t N>
CommandSpec entry(std::string_view name, bool async, const std::string_view (&params)[N],
                  std::string_view doc = {}) {
  static_assert(Signature<Sig>::arity == N, "one parameter name per parameter, injected ones included");
  return command<Sig>(name, async, std::vector<std::string_view>(params, params + N), doc);
}

}  // namespace

// The order here is the registration order, which the front end's `ipcCommands`
// follows; the parameter names are the command functions' own, injected "app"
// and "state" included, and give the arguments' IPC keys in camelCase.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      entry<sig::create_persona>("create_persona", kSync,
                                 {"state", "name", "description", "target_categories", "icon"}),
      entry<sig::list_personas>("list_personas", kSync, {"state"}).only_reads(),
      entry<sig::update_persona>("update_persona", kSync,
                                 {"state", "id", "name", "description", "target_categories", "icon"}),
      entry<sig::delete_persona>("delete_persona", kSync, {"state", "id"}),
      entry<sig::import_source_image>(
          "import_source_image", kAsync, {"app", "state", "source_path", "initial_persona_id", "import_id"},
          " Copies one image file of this machine into the library, measures it and records it.\n"
          " `initial_persona_id` is optional: without it the image lands in the Inbox with no persona\n"
          " mapping, a normal state rather than an error. With it, the image row and its mapping are\n"
          " written in one transaction, so either both exist or neither does. A large picture gets its\n"
          " thumbnail in the background. `import_id` lets `cancel_pending_import` stop this import."),
      entry<sig::cancel_pending_import>(
          "cancel_pending_import", kSync, {"state", "import_id"},
          " Asks the import with this `import_id` to stop. The flag is only looked at before\n"
          " the copy and right after it (see `import_source_image`); later it is too late and the import\n"
          " completes. Marking the id is instant, so this runs on the calling thread; if the call never\n"
          " arrives, the import simply completes."),
      entry<sig::list_source_images>("list_source_images", kSync, {"app", "state", "persona_id"}).only_reads(),
      entry<sig::get_source_image>(
          "get_source_image", kSync, {"app", "state", "id"},
          " One image by id, or `null` when it is missing or deleted: the live state of an\n"
          " image (as the inspector's genre field shows it), not an action, so an image deleted\n"
          " meanwhile is not an error.").only_reads(),
      entry<sig::update_source_image>(
          "update_source_image", kSync, {"app", "state", "id", "original_name", "metadata"},
          " Renames an image (`original_name`) or replaces its `metadata`, a JSON text kept as\n"
          " given without looking at its shape. A parameter left out keeps the stored value; it does\n"
          " not clear it. The genre has its own command, `update_source_image_subject_type`."),
      entry<sig::update_source_image_subject_type>(
          "update_source_image_subject_type", kSync, {"app", "state", "id", "subject_type", "source"},
          " Sets an image's genre (`subject_type`) and who chose it (`source`: \"model\" after\n"
          " an analysis, \"manual\" from the inspector). Neither value is checked against a list, so the\n"
          " front end can add genres without a back-end change. A model's choice never replaces a\n"
          " manual one (see `SourceImageRepository::set_subject_type`)."),
      entry<sig::delete_source_image>(
          "delete_source_image", kSync, {"app", "state", "id"},
          " Deletes an image with its mappings and chunks. Its files are removed only after the\n"
          " transaction commits, and only on a best-effort basis: the deleted row is what says the\n"
          " image is gone, so a file that cannot be removed never blocks or rolls back the delete."),
      entry<sig::create_persona_source_image_mapping>(
          "create_persona_source_image_mapping", kSync, {"state", "persona_id", "source_image_id"},
          " Attaches an image to a persona. Attaching a pair that is already attached, or\n"
          " was detached before, succeeds quietly: the front end's persona picker sends this on every\n"
          " selection, re-selecting the current persona included."),
      entry<sig::detach_persona_source_image_mapping>(
          "detach_persona_source_image_mapping", kSync, {"state", "persona_id", "source_image_id"},
          " Detaches an image from this one persona. Never deletes the image or its chunks,\n"
          " even when this was its last mapping: it then shows in the Inbox."),
      entry<sig::list_persona_source_image_mappings_by_image>(
          "list_persona_source_image_mappings_by_image", kSync, {"state", "source_image_id"},
          " The mapping rows of one image (for the card's tooltip and the detail view's\n"
          " persona list). Rows rather than persona names: the front end holds the persona list\n"
          " already and joins the two itself.").only_reads(),
      entry<sig::list_all_persona_source_image_mappings>(
          "list_all_persona_source_image_mappings", kSync, {"state"},
          " Every live mapping row, fetched once for a whole gallery page instead of once per\n"
          " card: asking per card on hover made a request for every card the pointer crossed while the\n"
          " page scrolled under it. The front end joins the rows with its persona list.").only_reads(),
      entry<sig::list_all_source_images>("list_all_source_images", kSync, {"app", "state"},
                                         " \"All Vault\" — every image regardless of persona mapping.").only_reads(),
      entry<sig::list_unmapped_source_images>("list_unmapped_source_images", kSync, {"app", "state"},
                                              " \"Inbox\" — images with zero active persona mappings.").only_reads(),
      entry<sig::search_vault_images_paginated>(
          "search_vault_images_paginated", kSync, {"app", "state", "input"},
          " One page of the gallery, filtered and ordered by the database: persona or Inbox scope,\n"
          " text, tags, genre and the sort order, as `VaultSearchInput` describes each field. A page at a\n"
          " time keeps a large library fast, where listing every image and filtering in the page did\n"
          " not (see `VaultSearch::search_paginated` for the query).").only_reads(),
      entry<sig::get_vault_filter_facets>(
          "get_vault_filter_facets", kSync, {"state", "persona_id", "unmapped_only", "with_categories"},
          " The filter panel's tag cloud, suggestions and genre bar, counted from the kept tag\n"
          " aggregates rather than from every chunk and image on the page. `persona_id` left out takes\n"
          " the tags of every live chunk; the genres follow the gallery's scope (`unmapped_only` as in\n"
          " `VaultSearchInput`). `with_categories` adds the per-category entries of the cloud's\n"
          " category view.").only_reads(),
      entry<sig::get_source_image_delete_impact>(
          "get_source_image_delete_impact", kSync, {"state", "source_image_id"},
          " What the \"delete entirely\" confirmation shows: the personas this image is attached to\n"
          " (so deleting from All Vault or the Inbox does not surprise a persona the user is not looking\n"
          " at) and how many prompt chunks go with it. Saved recipes are not counted: their prompt text\n"
          " is already written and does not change when a chunk goes.").only_reads(),
      entry<sig::save_prompt_chunks>("save_prompt_chunks", kSync, {"state", "source_image_id", "chunks"}),
      entry<sig::append_prompt_chunks>(
          "append_prompt_chunks", kSync, {"state", "source_image_id", "updates", "creates"},
          " Adds to an image's chunks instead of replacing them (the alternative to\n"
          " `save_prompt_chunks`): grows some chunks in place (`updates`) and adds chunks for new\n"
          " categories (`creates`). The front end computes the merge; this applies it in one\n"
          " transaction, so one unknown id leaves everything as it was."),
      entry<sig::create_prompt_chunk>(
          "create_prompt_chunk", kSync, {"state", "source_image_id", "input"},
          " Adds one chunk to an image and keeps the others, unlike `save_prompt_chunks`, which\n"
          " replaces the whole set: the \"add custom chunk\" field saves each chunk as it is written."),
      entry<sig::list_prompt_chunks>("list_prompt_chunks", kSync, {"state", "source_image_id"}).only_reads(),
      entry<sig::list_prompt_chunks_by_persona>("list_prompt_chunks_by_persona", kSync,
                                                {"state", "persona_id"}).only_reads(),
      entry<sig::list_all_prompt_chunks>(
          "list_all_prompt_chunks", kSync, {"state"},
          " Every live chunk, whatever its image's personas: the \"All Vault\" tag cloud.").only_reads(),
      entry<sig::update_prompt_chunk>("update_prompt_chunk", kSync, {"state", "id", "text_en"}),
      entry<sig::delete_prompt_chunk>("delete_prompt_chunk", kSync, {"state", "id"}),
      entry<sig::create_prompt_template>("create_prompt_template", kSync, {"state", "input"}),
      entry<sig::list_prompt_templates>("list_prompt_templates", kSync, {"state"}).only_reads(),
      entry<sig::update_prompt_template>("update_prompt_template", kSync, {"state", "id", "input"}),
      entry<sig::delete_prompt_template>("delete_prompt_template", kSync, {"state", "id"}),
      entry<sig::move_prompt_template>("move_prompt_template", kSync, {"state", "id", "folder_id"},
          " Moves a template into a folder; `folder_id` left out moves it to the top level."),
      entry<sig::set_prompt_template_persona>("set_prompt_template_persona", kSync,
                                              {"state", "id", "persona_id"},
          " Links a template to a persona; `persona_id` left out unlinks it."),
      entry<sig::create_template_folder>("create_template_folder", kSync, {"state", "input"}),
      entry<sig::list_template_folders>("list_template_folders", kSync, {"state"}).only_reads(),
      entry<sig::rename_template_folder>("rename_template_folder", kSync, {"state", "id", "name"}),
      entry<sig::move_template_folder>("move_template_folder", kSync, {"state", "id", "parent_id"},
          " Moves a folder under another; `parent_id` left out moves it to the top level."),
      entry<sig::delete_template_folder>(
          "delete_template_folder", kSync, {"state", "id"},
          " Deletes the folder after moving its templates and sub-folders to the top level\n"
          " (nothing inside is deleted), all in one transaction."),
      entry<sig::get_app_setting>("get_app_setting", kSync, {"state", "key"}).only_reads(),
      entry<sig::set_app_setting>("set_app_setting", kSync, {"state", "key", "value"}),
      entry<sig::delete_app_setting>(
          "delete_app_setting", kSync, {"state", "key"},
          " Deletes one setting by key (a saved model name, a stuck sync cursor). Secrets live in\n"
          " the credential store and have their own commands (`delete_api_key`); all settings at once go\n"
          " with `reset_local_data`."),
      entry<sig::reset_local_data>(
          "reset_local_data", kSync, {"app"},
          " Erases all local data: the library, the images and the settings. This only leaves a\n"
          " marker and restarts the application; the next start removes the data before it opens the\n"
          " database, because this process holds connections to the file it would delete. When this\n"
          " answers, the application is already shutting down."),
      entry<sig::set_api_key>("set_api_key", kSync, {"state", "provider", "api_key"}).leaves_reads_alone(),
      entry<sig::get_api_key>("get_api_key", kSync, {"state", "provider"}).leaves_reads_alone(),
      entry<sig::delete_api_key>("delete_api_key", kSync, {"state", "provider"}).leaves_reads_alone(),
      entry<sig::has_api_key>("has_api_key", kSync, {"state", "provider"}).leaves_reads_alone(),
      entry<sig::unlock_secure_storage>(
          "unlock_secure_storage", kSync, {"state"},
          " Called once at app start: reads the keychain now (at most one prompt) so every later\n"
          " secret read is served from memory. Doesn't ask again after a cancel this run.").leaves_reads_alone(),
      entry<sig::retry_secure_storage_unlock>(
          "retry_secure_storage_unlock", kSync, {"state"},
          " The banner's \"retry\": asks the keychain once more after a cancel.").leaves_reads_alone(),
      entry<sig::start_oauth_loopback>(
          "start_oauth_loopback", kSync, {"app", "event_name"},
          " Listens once on a random loopback port and answers the port. The front end builds the\n"
          " OAuth `redirect_uri` from it (`http://127.0.0.1:{port}`), opens the provider's consent page\n"
          " in the system browser and waits for the `event_name` event, sent when the redirect arrives\n"
          " (or with `timedOut: true` after 120 s when the browser was abandoned). The caller names the\n"
          " event (such as `oauth-callback-google_drive`) so that two providers' sign-ins never answer\n"
          " each other."),
      entry<sig::set_sync_refresh_token>("set_sync_refresh_token", kSync,
                                         {"state", "provider", "refresh_token"}).leaves_reads_alone(),
      entry<sig::get_sync_refresh_token>("get_sync_refresh_token", kSync, {"state", "provider"}).leaves_reads_alone(),
      entry<sig::delete_sync_refresh_token>("delete_sync_refresh_token", kSync, {"state", "provider"}).leaves_reads_alone(),
      entry<sig::has_sync_refresh_token>("has_sync_refresh_token", kSync, {"state", "provider"}).leaves_reads_alone(),
      entry<sig::set_sync_e2ee_passphrase>("set_sync_e2ee_passphrase", kSync,
                                           {"state", "provider", "passphrase"}),
      entry<sig::get_sync_e2ee_passphrase>("get_sync_e2ee_passphrase", kSync, {"state", "provider"}),
      entry<sig::delete_sync_e2ee_passphrase>("delete_sync_e2ee_passphrase", kSync, {"state", "provider"}),
      entry<sig::set_sync_oauth_client_secret>(
          "set_sync_oauth_client_secret", kSync, {"state", "provider", "client_secret"},
          " The secret of the OAuth client the user registered themselves, for a\n"
          " build that carries no client of its own; kept in the credential store."),
      entry<sig::get_sync_oauth_client_secret>("get_sync_oauth_client_secret", kSync, {"state", "provider"}),
      entry<sig::delete_sync_oauth_client_secret>("delete_sync_oauth_client_secret", kSync,
                                                  {"state", "provider"}),
      entry<sig::list_dirty_personas>("list_dirty_personas", kSync, {"state", "since"}).only_reads(),
      entry<sig::upsert_synced_persona>("upsert_synced_persona", kSync, {"state", "row"}),
      entry<sig::list_dirty_source_images>(
          "list_dirty_source_images", kSync, {"state", "since"},
          " Image rows changed since `since`, for the sync engine to upload. Their stored paths stay\n"
          " relative to the data folder, unlike `list_source_images`: another device joins them onto its\n"
          " own folder, and `upsert_synced_source_image` refuses an absolute path. The front end makes a\n"
          " path absolute itself when it reads a file to upload.").only_reads(),
      entry<sig::upsert_synced_source_image>("upsert_synced_source_image", kSync, {"state", "row"}),
      entry<sig::list_dirty_prompt_chunks>("list_dirty_prompt_chunks", kSync, {"state", "since"}).only_reads(),
      entry<sig::upsert_synced_prompt_chunk>("upsert_synced_prompt_chunk", kSync, {"state", "row"}),
      entry<sig::list_dirty_persona_source_image_mappings>("list_dirty_persona_source_image_mappings", kSync,
                                                           {"state", "since"}).only_reads(),
      entry<sig::upsert_synced_persona_source_image_mapping>("upsert_synced_persona_source_image_mapping",
                                                             kSync, {"state", "row"}),
      entry<sig::list_all_tag_embeddings>(
          "list_all_tag_embeddings", kSync, {"state"},
          " Every stored tag embedding at once; the front end looks keys up itself, as the table holds\n"
          " a few hundred tags at most.").only_reads(),
      entry<sig::save_tag_embeddings>(
          "save_tag_embeddings", kSync, {"state", "entries"},
          " Stores a batch of tag embeddings in one transaction; the front end sends one batch per\n"
          " reconciliation, not one call per tag."),
      entry<sig::get_tag_catalog>(
          "get_tag_catalog", kSync, {"state", "persona_id"},
          " Every tag with its counts. `persona_id` left out counts the chunks of every image,\n"
          " Inbox images included, as `VaultSearchInput.persona_id` does.").only_reads(),
      entry<sig::get_cooccurring_tags>("get_cooccurring_tags", kSync,
                                       {"state", "tag_key", "persona_id", "limit"}).only_reads(),
      entry<sig::get_tag_insights_export>(
          "get_tag_insights_export", kSync, {"state", "persona_id"},
          " Tag Insights' CSV export rows — the catalog for the same persona scope,\n"
          " with first/last-seen times and persona names added.").only_reads(),
      // A template export or the tag statistics of a large library.
      entry<sig::save_export_file>(
          "save_export_file", kAsync, {"app", "kind", "suggested_name", "contents"},
          " Saves an export (template JSON, Tag Insights CSV) where the user picks.\n"
          "\n"
          " The only place the application writes outside its data folder, so the path never comes\n"
          " from the page: the back end opens the save dialog itself and writes only where the user\n"
          " chose. The page sends the contents and a suggested name, which is cut down to a bare file\n"
          " name; the written file ends in the kind's extension (added when missing).\n"
          "\n"
          " Answers the saved path, or `null` when the user cancels.").max_body(64 * kMiB),
      entry<sig::get_system_specs>("get_system_specs", kSync, {"app"}),
      entry<sig::clear_app_cache>(
          "clear_app_cache", kAsync, {"app"},
          " Empties this application's cache folder, where the web view keeps its HTTP cache. The\n"
          " folder comes from the application's identifier, never from the page. Runs on the blocking\n"
          " pool: a long-used cache holds tens of thousands of small files."),
      entry<sig::get_runtime_info>("get_runtime_info", kSync, {"app"},
          " Build and engine details for error reports (see `RuntimeInfo`). Never fails: a detail\n"
          " the system does not tell is left out.").leaves_reads_alone(),
      entry<sig::get_available_disk_gb>(
          "get_available_disk_gb", kSync, {"app"},
          " Free space on the disk of the data folder, alone. The settings page asks for it often\n"
          " (each time it opens, and on a timer) while processor, memory and graphics details are read\n"
          " once per run with `get_system_specs`; this reads no system details, so it stays cheap."),
      entry<sig::get_cached_tag_translations>(
          "get_cached_tag_translations", kSync, {"state", "tags", "language"},
          " The stored translations of the given tags into `language`. A lookup, not a list: the\n"
          " front end asks only about tags its built-in dictionary and its own cache could not\n"
          " translate. Rows of another language never answer.").only_reads(),
      entry<sig::get_untranslated_tag_backlog>(
          "get_untranslated_tag_backlog", kSync, {"state", "language", "exclude", "limit"},
          " The background translation queue's next page: up to `limit` tag keys not yet\n"
          " translated into `language`, newest first, and how many are left (see\n"
          " `TagTranslationRepository::get_untranslated_backlog`).").only_reads(),
      entry<sig::purge_invalid_tag_translations>(
          "purge_invalid_tag_translations", kSync, {"state", "language"},
          " Removes `language` rows that cannot be a translation into it (blank, or in a script\n"
          " the language does not use), so those tags are offered again. The background queue runs it\n"
          " once per language per session before it first reads the backlog (see\n"
          " `TagTranslationRepository::purge_invalid`)."),
      entry<sig::list_tag_translation_status>(
          "list_tag_translation_status", kSync,
          {"state", "language", "search", "processing", "offset", "limit"},
          " The background translation page's tag list (see\n"
          " `TagTranslationRepository::list_status`).").only_reads(),
      entry<sig::delete_tag_translation>(
          "delete_tag_translation", kSync, {"state", "tag_en", "language"},
          " \"Reset to AI translation\": drops one tag's row for `language`, so the tag is\n"
          " untranslated again (see `TagTranslationRepository::delete_one`)."),
      entry<sig::revert_manual_tag_translation>(
          "revert_manual_tag_translation", kSync, {"state", "tag_en", "language"},
          " \"Restore the original translation\" of a manual edit (see\n"
          " `TagTranslationRepository::revert_manual`). Answers whether anything was restored."),
      entry<sig::save_tag_translations>(
          "save_tag_translations", kSync, {"state", "translations"},
          " Stores a batch of translations in one transaction; each entry names its own `language`."),
      entry<sig::clear_tag_translations>(
          "clear_tag_translations", kSync, {"state"},
          " Deletes every stored translation in every language (see\n"
          " `TagTranslationRepository::delete_all`). Each language keeps its own rows, so changing the\n"
          " application's language needs no clearing; this is for resetting all cached translations by\n"
          " hand."),
      entry<sig::record_token_usage>(
          "record_token_usage", kSync, {"state", "log"},
          " Records the tokens one model call used (an image analysis, a translation batch). Sent\n"
          " without waiting for the answer; a single insert, so it runs on the calling thread."),
      entry<sig::get_token_usage_summary>(
          "get_token_usage_summary", kSync,
          {"state", "start_date", "end_date", "model", "feature", "providers"}).only_reads(),
      entry<sig::list_recent_token_usage>(
          "list_recent_token_usage", kSync,
          {"state", "start_date", "end_date", "feature", "limit", "providers"},
          " The newest usage records in the range and filters, at most `limit` of them.").only_reads(),
      entry<sig::get_latest_token_usage_for_image>(
          "get_latest_token_usage_for_image", kSync, {"state", "source_image_id"},
          " The last recorded usage of an image's analysis, so the inspector can show it again\n"
          " after a restart (see `TokenUsageRepository::get_latest_for_image`). `null`, not an error,\n"
          " when the image was never analysed or nothing was recorded.").only_reads(),
      entry<sig::get_token_usage_feature_breakdown>("get_token_usage_feature_breakdown", kSync,
                                                    {"state", "start_date", "end_date", "providers"}).only_reads(),
      entry<sig::get_token_usage_by_model>("get_token_usage_by_model", kSync,
                                           {"state", "start_date", "end_date", "feature", "providers"}).only_reads(),
      entry<sig::clear_token_usage_logs>(
          "clear_token_usage_logs", kSync, {"state"},
          " \"Clear history\" on the usage dashboard: deletes every usage record on this device\n"
          " (not only those the dashboard's filters show) and answers how many there were."),
      entry<sig::get_device_info>(
          "get_device_info", kSync, {"state"},
          " This installation's id, name and OS — what the sync manifest records about the\n"
          " device that wrote it. The id is created on first use and never changes."),
      entry<sig::get_sync_local_summary>(
          "get_sync_local_summary", kAsync, {"app", "state", "provider", "push_since", "scope"},
          " The local half of a sync pre-flight: how many files and bytes a sync with this `scope`\n"
          " would carry, and how much of that is still to upload. `push_since` is the engine's own push\n"
          " cursor (rows changed after it are pending). Reads the database and the files' sizes, never\n"
          " their contents; on the blocking pool because a library of tens of thousands of images is\n"
          " that many file lookups."),
      entry<sig::list_sync_pending_files>(
          "list_sync_pending_files", kAsync, {"app", "state", "provider", "scope"},
          " The files a sync with this `scope` must upload (the list behind the pre-flight's pending\n"
          " count), each with its size and modification time now. On the blocking pool, like\n"
          " `get_sync_local_summary`."),
      entry<sig::list_sync_records>(
          "list_sync_records", kSync, {"state", "provider"},
          " Every checkpoint for one provider: what this device has already put on that drive.\n"
          " The sync engine reads them all once at the start of a run.").only_reads(),
      entry<sig::upsert_sync_record>(
          "upsert_sync_record", kSync, {"state", "provider", "record"},
          " Written after each file goes up, so an interrupted sync resumes from the last one."),
      entry<sig::delete_sync_records_for_provider>(
          "delete_sync_records_for_provider", kSync, {"state", "provider"},
          " Forgets every checkpoint of one provider (disconnecting it: its remote ids mean\n"
          " nothing any more). Returns how many there were."),
      entry<sig::record_pulled_file>(
          "record_pulled_file", kAsync,
          {"app", "state", "provider", "path", "staged", "content_sha256", "remote_id"},
          " Moves a downloaded original from `staged` (in images/sync-incoming/<provider>/) to `path` and\n"
          " records it with the size and modification time it has there (see `sync_local::place_pulled_file`).\n"
          " False, with nothing written, when no live image is stored at `path`; an error when the file is\n"
          " not the picture of that image's size and dimensions. On the blocking pool: it reads the file."),
      entry<sig::regenerate_missing_thumbnails>(
          "regenerate_missing_thumbnails", kAsync, {"app", "state"},
          " Makes, in the background, the thumbnails that synced-in images lack on this device.\n"
          " Answers as soon as it has found what is missing (one file lookup per image, on the blocking\n"
          " pool) and decodes on threads of its own, telling the page in batches as thumbnails appear.\n"
          " Safe to call at any time: it does nothing when nothing is missing, and nothing while\n"
          " another run is going."),
      entry<sig::list_dirty_prompt_templates>("list_dirty_prompt_templates", kSync, {"state", "since"}).only_reads(),
      entry<sig::list_dirty_template_folders>("list_dirty_template_folders", kSync, {"state", "since"}).only_reads(),
      entry<sig::list_dirty_tag_translations>("list_dirty_tag_translations", kSync, {"state", "since"}).only_reads(),
      // A bundle of a 100,000-image library (ten chunks of ten tags per image, a
      // persona mapping each) measures about 465 MB as JSON (serve_bench); twice that leaves room.
      entry<sig::apply_sync_bundle>(
          "apply_sync_bundle", kAsync, {"state", "rows"},
          " Applies one device's metadata snapshot in a single transaction, on the blocking pool:\n"
          " a large library is thousands of rows. Answers how many rows changed on this device.").max_body(1024 * kMiB),
      entry<sig::set_sync_in_progress>("set_sync_in_progress", kSync, {"active"}).leaves_reads_alone(),
      entry<sig::dev_log>("dev_log", kSync, {"line"}),
      entry<sig::quit_app>(
          "quit_app", kSync, {"app"},
          " \"Quit anyway\" from the dialog. Files already uploaded keep their checkpoints, and the\n"
          " run record left as `running` makes the next launch resume the rest."),
      command<sig::get_database_damage>(
          "get_database_damage", kSync, {},
          " What the user must be told when the library file was found damaged (which file, where\n"
          " its copy is, what to do); `null` while it is sound. Once damaged, every write is refused.\n"
          " Later findings arrive as the `database-damaged` event."),
      entry<sig::seed_demo_image>(
          "seed_demo_image", kAsync, {"app", "state", "input"},
          " First run only (the onboarding): adds the built-in demo card to the library with the\n"
          " analysis the front end's demo seed describes. Answers `null` when the card is there already\n"
          " or the user deleted it, so calling it again is always safe."),
  };
  return table;
}

}  // namespace corvana::catalogue
