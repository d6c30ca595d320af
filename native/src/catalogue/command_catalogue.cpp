/*
 * Holds the one list of commands the front end can call, each with its C++ signature type, name,
 * sync or async flag, parameter names and documentation text. An entry is built from its signature
 * type through a small helper that checks the number of names while compiling, and marks such as
 * read-only or a body limit are then chained onto the result. The list is built once, on the first
 * call, and handed out by reference after that. Nothing here runs a command: the table only
 * describes them, so a change to a command's signature has to be matched by its entry here.
 */
#include "catalogue/command_catalogue.hpp"

#include "catalogue/command_signatures.hpp"

namespace corvana::catalogue {

namespace {

// Typed as std::size_t so that the limits below are multiplied in that type and not in int. 64 *
// kMiB is 67108864 bytes, the limit for save_export_file, and 1024 * kMiB is 1073741824 bytes, the
// limit for apply_sync_bundle. The second stays above twice the measured 465 MB bundle, which is
// 930 MB.
constexpr std::size_t kMiB = std::size_t(1) << 20;

// One entry of the table. The name list must cover the signature one name per
// parameter, injected ones included: a list that falls short would silently
// drop the trailing arguments from the description, so refuse it when compiling.
template <class Sig, size_t N>
CommandSpec entry(std::string_view name, bool async, const std::string_view (&params)[N],
                  std::string_view doc = {}) {
  // N is deduced from the braced list, so create_persona with its five names compiles only while
  // its signature has five parameters; one name too many is refused just like one too few. Only
  // the number is compared. Order and spelling have to be kept in step with the command function
  // by hand, since two swapped names still compile and would describe each other's argument. An
  // empty list cannot be deduced as an array, because N would be 0, which is why
  // get_database_damage, having no parameters, calls command directly with an empty list.
  static_assert(Signature<Sig>::arity == N, "one parameter name per parameter, injected ones included");
  // The names are copied into a vector because params refers to a temporary array that is gone
  // once the entry's full expression ends. The copied string views stay valid, as they point at
  // string literals, which live as long as the program. A name built at run time would break that:
  // its view would dangle as soon as the string is destroyed.
  return command<Sig>(name, async, std::vector<std::string_view>(params, params + N), doc);
}

}  // namespace

// The order here is the registration order, which the front end's `ipcCommands`
// follows; the parameter names are the command functions' own, injected "app"
// and "state" included, and give the arguments' IPC keys in camelCase.
const std::vector<CommandSpec>& command_table() {
  // Built on the first call; C++ makes concurrent first callers wait until it is complete. Names
  // include injected parameters: import_source_image lists five, of which the front end supplies
  // three, as sourcePath, initialPersonaId and importId. Marks are chosen per entry and do not
  // follow from a command's name: get_device_info carries no only_reads, and its text says that
  // the id is created on first use. In the documentation strings adjacent literals join into one
  // text, so each line but the last needs its own \n, and the leading space belongs to the text.
  // The initializer list copies its elements, so CommandSpec must stay copyable.
  static const std::vector<CommandSpec> table = {
      entry<sig::create_persona>("create_persona", kSync,
                                 {"state", "name", "description", "target_categories", "icon"}),
      entry<sig::list_personas>("list_personas", kSync, {"state"}).only_reads(),
      entry<sig::update_persona>("update_persona", kSync,
                                 {"state", "id", "name", "description", "target_categories", "icon"}),
      entry<sig::delete_persona>("delete_persona", kSync, {"state", "id"}),
      entry<sig::import_source_image>(
          "import_source_image", kAsync, {"app", "state", "source_path", "initial_persona_id", "import_id"},
          " `initial_persona_id` is optional (Phase 5b M:N): omitting it imports the\n"
          " image straight into the Inbox with zero persona mappings, which is a\n"
          " first-class supported state, not an error case. When provided, the image\n"
          " row and its one initial mapping are created atomically — a transaction\n"
          " wasn't needed before this (a single insert), but two inserts that must\n"
          " both land or neither do now are."),
      entry<sig::cancel_pending_import>(
          "cancel_pending_import", kSync, {"state", "import_id"},
          " Best-effort notification only: inserting an id into a locked set takes\n"
          " microseconds, so unlike the import itself it needs no hop off the\n"
          " calling thread. If the call itself never makes it to the backend (an IPC\n"
          " hiccup), the import it was meant to cancel just proceeds to completion normally.\n"
          " The flag is only honoured at the import's two check points (see\n"
          " `import_source_image`); after the second check it is all too\n"
          " late."),
      entry<sig::list_source_images>("list_source_images", kSync, {"app", "state", "persona_id"}).only_reads(),
      entry<sig::get_source_image>(
          "get_source_image", kSync, {"app", "state", "id"},
          " The only \"get one\" read for source_images today — every other read is a\n"
          " list query. Returns `None` rather than a `NotFound` error for a\n"
          " missing/soft-deleted id: this is a \"what's the current state\" read (the\n"
          " Inspector modal's live subject_type dropdown), not an action that should\n"
          " fail loudly if the image happens to have been deleted elsewhere in the\n"
          " meantime.").only_reads(),
      entry<sig::update_source_image>(
          "update_source_image", kSync, {"app", "state", "id", "original_name", "metadata"},
          " `metadata` is a raw, opaque JSON string this command doesn't parse or\n"
          " validate the shape of, just passes through — as of 0020, `subject_type`\n"
          " no longer lives in here (see `update_source_image_subject_type`), so the\n"
          " only current caller is the filename-rename UI. `None`/unset for either\n"
          " parameter falls back to the existing value in the repository layer's\n"
          " `update()`, not to clearing the field."),
      entry<sig::update_source_image_subject_type>(
          "update_source_image_subject_type", kSync, {"app", "state", "id", "subject_type", "source"},
          " Sets the genre classification (`subject_type`) — called both by\n"
          " decomposeQueueContext after a successful Decompose (`source: \"model\"`)\n"
          " and by the Inspector's genre dropdown (`source: \"manual\"`). Doesn't\n"
          " validate `subject_type`/`source` against either enum, same \"pass it\n"
          " through opaquely\" precedent `update_source_image` already had for this\n"
          " field back when it lived in `metadata` — see\n"
          " `SourceImageRepository::set_subject_type` for the actual skip rule a\n"
          " model-sourced write is subject to."),
      entry<sig::delete_source_image>(
          "delete_source_image", kSync, {"app", "state", "id"},
          " The file is only removed after the DB transaction commits, and only on a\n"
          " best-effort basis (`storage::delete_stored_image_best_effort` never\n"
          " errors) — the soft-deleted row is the source of truth for \"does this\n"
          " image still exist,\" so a disk-cleanup failure must never block or roll\n"
          " back the DB delete. `image_local_path` is read *before* the cascade\n"
          " runs, since `SourceImageRepository::get` filters `is_deleted = 0` and\n"
          " would no longer find the row afterward."),
      entry<sig::create_persona_source_image_mapping>(
          "create_persona_source_image_mapping", kSync, {"state", "persona_id", "source_image_id"},
          " The \"attach to persona\" action — idempotent (see\n"
          " `PersonaSourceImageMappingRepository::create`'s own comment): attaching\n"
          " an already-linked pair, or one that was previously detached, both\n"
          " succeed quietly instead of erroring. Used to reject an already-linked\n"
          " pair here with an \"already attached\" error before ever reaching the\n"
          " repository — removed once the frontend's own persona-link dropdown started\n"
          " firing this on every selection, including re-selecting the currently\n"
          " active persona, which that pre-check would have wrongly rejected as an\n"
          " error rather than the harmless no-op it actually is."),
      entry<sig::detach_persona_source_image_mapping>(
          "detach_persona_source_image_mapping", kSync, {"state", "persona_id", "source_image_id"},
          " The \"detach from this persona only\" action — never cascades to the image\n"
          " or its chunks, even if this was the image's last mapping. See\n"
          " `cascade::detach_persona_source_image_mapping`."),
      entry<sig::list_persona_source_image_mappings_by_image>(
          "list_persona_source_image_mappings_by_image", kSync, {"state", "source_image_id"},
          " Feeds the image card's hover tooltip / detail modal's mapped-persona list.\n"
          " Returns raw mapping rows rather than a pre-joined persona name list — the\n"
          " frontend already caches the full persona list elsewhere and joins\n"
          " client-side, the same \"fetch once, filter/join client-side\" pattern\n"
          " `list_all_persona_source_image_mappings` below already uses.").only_reads(),
      entry<sig::list_all_persona_source_image_mappings>(
          "list_all_persona_source_image_mappings", kSync, {"state"},
          " Batch replacement for calling `list_persona_source_image_mappings_by_image`\n"
          " once per visible gallery card: the per-card version, gated on hover,\n"
          " still produced a real IPC round-trip for every card the mouse happened\n"
          " to pass over while the cards scrolled underneath a stationary cursor —\n"
          " a genuine mouseenter/mouseleave per card, not a bug in the gating logic\n"
          " itself, but a real waterfall regardless. The gallery now fetches this\n"
          " once per page mount (staleTime: Infinity on the frontend query, relying\n"
          " on this app's established invalidation-driven freshness — see\n"
          " invalidateAllImageViews in source-images/api) and joins it against\n"
          " personas client-side, the same \"fetch once, filter/join client-side\"\n"
          " pattern get_source_image_delete_impact already uses.").only_reads(),
      entry<sig::list_all_source_images>("list_all_source_images", kSync, {"app", "state"},
                                         " \"All Vault\" — every image regardless of persona mapping.").only_reads(),
      entry<sig::list_unmapped_source_images>("list_unmapped_source_images", kSync, {"app", "state"},
                                              " \"Inbox\" — images with zero active persona mappings.").only_reads(),
      entry<sig::search_vault_images_paginated>(
          "search_vault_images_paginated", kSync, {"app", "state", "input"},
          " Phase 2 of the RFC-approved Justified Row Grid migration — the paginated,\n"
          " SQL-filtered replacement for `list_source_images`/`list_all_source_images`/\n"
          " `list_unmapped_source_images` + tagFrequency's full in-memory scan.\n"
          " See `VaultSearchInput`'s own doc comment for each field's exact meaning,\n"
          " and `SourceImageRepository::search_paginated` for the actual query.").only_reads(),
      entry<sig::get_vault_filter_facets>(
          "get_vault_filter_facets", kSync, {"state", "persona_id", "unmapped_only", "with_categories"},
          " The filter panel's tag cloud, suggestions and genre bar, counted from the kept tag\n"
          " aggregates rather than from every chunk and image on the page. `persona_id` left out takes\n"
          " the tags of every live chunk; the genres follow the gallery's scope (`unmapped_only` as in\n"
          " `VaultSearchInput`). `with_categories` adds the per-category entries of the cloud's\n"
          " category view.").only_reads(),
      entry<sig::get_vault_category_tags>(
          "get_vault_category_tags", kSync, {"state", "persona_id", "offset", "limit"},
          " The cloud's category view a stretch at a time: the entries `get_vault_filter_facets`\n"
          " gives with `with_categories`, from `offset` on, about `limit` of them (see\n"
          " `VaultCategoryTagPage`). A large library has a hundred thousand of them, of which the\n"
          " cloud shows a few hundred.").only_reads(),
      entry<sig::get_source_image_delete_impact>(
          "get_source_image_delete_impact", kSync, {"state", "source_image_id"},
          " Feeds the \"delete entirely\" confirmation dialog: which personas this\n"
          " image is mapped to (so a delete from All-Vault/Inbox doesn't silently\n"
          " blindside a persona view the user isn't currently looking at) and how\n"
          " many prompt chunks would go with it. Deliberately doesn't walk further\n"
          " into recipe_item_mappings/recipes — a recipe's assembled_prompt is\n"
          " already baked in and isn't retroactively affected by a chunk's deletion,\n"
          " only further edits from that chunk are, so persona names + chunk count is\n"
          " a sufficient, honest warning without overbuilding a full cascade-graph\n"
          " query for a confirmation dialog.").only_reads(),
      entry<sig::save_prompt_chunks>("save_prompt_chunks", kSync, {"state", "source_image_id", "chunks"}),
      entry<sig::append_prompt_chunks>(
          "append_prompt_chunks", kSync, {"state", "source_image_id", "updates", "creates"},
          " Re-decompose \"append\" policy, the alternative to `save_prompt_chunks`'s replace:\n"
          " keep every existing chunk, grow some in place (`updates`) and add chunks for new\n"
          " categories (`creates`). The frontend computes the merge (dedupe against the\n"
          " image's existing tags); this applies it atomically — one bad id rolls back all of it."),
      entry<sig::create_prompt_chunk>(
          "create_prompt_chunk", kSync, {"state", "source_image_id", "input"},
          " Single-chunk insert — distinct from `save_prompt_chunks`, which replaces\n"
          " the *entire* set for a source image. Used by the \"+ Add custom chunk\"\n"
          " auto-save flow, where wiping every other already-saved chunk would be\n"
          " wrong. No transaction needed (a single insert)."),
      entry<sig::list_prompt_chunks>("list_prompt_chunks", kSync, {"state", "source_image_id"}).only_reads(),
      entry<sig::list_prompt_chunks_by_persona>("list_prompt_chunks_by_persona", kSync,
                                                {"state", "persona_id"}).only_reads(),
      entry<sig::list_all_prompt_chunks>(
          "list_all_prompt_chunks", kSync, {"state"},
          " \"All Vault\" tag cloud — every chunk regardless of persona mapping. Unlike\n"
          " `list_all_source_images`, this needs no AppHandle nor path resolution:\n"
          " `PromptChunk` carries no filesystem path.").only_reads(),
      entry<sig::update_prompt_chunk>("update_prompt_chunk", kSync, {"state", "id", "text_en"}),
      entry<sig::delete_prompt_chunk>("delete_prompt_chunk", kSync, {"state", "id"}),
      entry<sig::create_prompt_template>("create_prompt_template", kSync, {"state", "input"}),
      entry<sig::list_prompt_templates>("list_prompt_templates", kSync, {"state"}).only_reads(),
      entry<sig::update_prompt_template>("update_prompt_template", kSync, {"state", "id", "input"}),
      entry<sig::delete_prompt_template>("delete_prompt_template", kSync, {"state", "id"}),
      entry<sig::move_prompt_template>("move_prompt_template", kSync, {"state", "id", "folder_id"},
          " `folder_id: None` moves the template to the root."),
      entry<sig::set_prompt_template_persona>("set_prompt_template_persona", kSync,
                                              {"state", "id", "persona_id"},
          " `persona_id: None` unlinks the template from its persona."),
      entry<sig::create_template_folder>("create_template_folder", kSync, {"state", "input"}),
      entry<sig::list_template_folders>("list_template_folders", kSync, {"state"}).only_reads(),
      entry<sig::rename_template_folder>("rename_template_folder", kSync, {"state", "id", "name"}),
      entry<sig::move_template_folder>("move_template_folder", kSync, {"state", "id", "parent_id"},
          " `parent_id: None` moves the folder to the root."),
      entry<sig::delete_template_folder>(
          "delete_template_folder", kSync, {"state", "id"},
          " Deletes the folder after moving its templates and sub-folders to the top level\n"
          " (nothing inside is deleted), all in one transaction."),
      entry<sig::get_app_setting>("get_app_setting", kSync, {"state", "key"}).only_reads(),
      entry<sig::set_app_setting>("set_app_setting", kSync, {"state", "key", "value"}),
      entry<sig::delete_app_setting>(
          "delete_app_setting", kSync, {"state", "key"},
          " Deletes a single `app_settings` row by key — e.g. \"forget my saved Ollama\n"
          " model name\" or clearing a stuck sync cursor, distinct from the OS\n"
          " keychain (`delete_api_key`) and from the full local-data reset\n"
          " (`reset_local_data`), which wipes this whole table at once by deleting\n"
          " the database file. Wires up `AppSettingsRepository::delete`, which\n"
          " existed at the repository layer with no command exposing it yet."),
      entry<sig::reset_local_data>(
          "reset_local_data", kSync, {"app"},
          " The Settings \"Danger Zone\" full local-data reset. Only ever writes a marker file\n"
          " (see `danger_zone::request_reset`) and asks for a process restart: the\n"
          " actual deletion runs in the next process's setup step, before that process\n"
          " opens any database connection, because `AppState`'s connection pool cannot\n"
          " be closed safely while this process is still running and holding it. By the\n"
          " time this returns the app is already tearing down for the restart,\n"
          " so there is nothing left for the frontend to await beyond this call resolving.\n"
          " A release build restarts itself; a dev build exits instead and has to be\n"
          " started again by hand (no relaunch from here)."),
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
          " Binds a one-shot local HTTP listener on a random loopback port and\n"
          " returns the port. The frontend builds the OAuth `redirect_uri` from it\n"
          " (`http://127.0.0.1:{port}`), opens the provider's consent screen in the\n"
          " system browser, then listens for the `event_name` event this triggers\n"
          " once the redirect lands (or a `timedOut: true` payload after 120s if the\n"
          " browser was abandoned). `event_name` is caller-chosen (e.g.\n"
          " `oauth-callback-google_drive`) so two providers' connect flows can never\n"
          " have one's redirect mistakenly resolve the other's listener."),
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
          " Deliberately does NOT resolve `image_local_path` to an absolute path like\n"
          " `list_source_images` does — the sync engine uploads this row's JSON as-is\n"
          " to other devices, and an absolute path would be meaningless (or actively\n"
          " wrong, tripping `upsert_synced_source_image`'s relative-path check) on a\n"
          " different machine.\n"
          " The frontend resolves the app-data-relative path to an absolute one itself,\n"
          " through the shell's path interface, only transiently: to read the file's bytes it uploads.").only_reads(),
      entry<sig::upsert_synced_source_image>("upsert_synced_source_image", kSync, {"app", "state", "row"}),
      entry<sig::list_dirty_prompt_chunks>("list_dirty_prompt_chunks", kSync, {"state", "since"}).only_reads(),
      entry<sig::upsert_synced_prompt_chunk>("upsert_synced_prompt_chunk", kSync, {"state", "row"}),
      entry<sig::list_dirty_persona_source_image_mappings>("list_dirty_persona_source_image_mappings", kSync,
                                                           {"state", "since"}).only_reads(),
      entry<sig::upsert_synced_persona_source_image_mapping>("upsert_synced_persona_source_image_mapping",
                                                             kSync, {"state", "row"}),
      entry<sig::list_all_tag_embeddings>(
          "list_all_tag_embeddings", kSync, {"state"},
          " Bulk fetch, no per-key lookup command — matches this app's \"fetch once,\n"
          " filter/join client-side\" convention (list_all_prompt_chunks et al.) at\n"
          " this table's expected scale (a few hundred distinct tags at most).").only_reads(),
      entry<sig::save_tag_embeddings>(
          "save_tag_embeddings", kSync, {"state", "entries"},
          " One transaction for the whole batch, same \"loop repo.save()`inside a tx\"\n"
          " shape as save_prompt_chunks — the frontend calls this once per\n"
          " reconciliation batch (see semanticSearchContext), not once per tag."),
      entry<sig::get_tag_catalog>(
          "get_tag_catalog", kSync, {"state", "persona_id"},
          " `persona_id: None` scopes to every chunk regardless of persona mapping (all\n"
          " personas, Inbox images included) — exactly the same \"all vs.\n"
          " one persona\" convention that `VaultSearchInput.persona_id` already uses.").only_reads(),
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
          " The one place this app writes outside its app-data dir, so paths never\n"
          " come from the webview: the back end opens the native save dialog itself, and\n"
          " writes only to the path the OS dialog returns. The webview sends just the\n"
          " contents and a suggested file name, which is cut down to a bare name.\n"
          " The written file must end in the kind's extension (added when missing).\n"
          "\n"
          " Returns the saved path, or `None` when the user cancels the dialog.").max_body(64 * kMiB),
      entry<sig::get_system_specs>("get_system_specs", kSync, {"app"}),
      entry<sig::clear_app_cache>(
          "clear_app_cache", kAsync, {"app"},
          " Empties the OS cache directory of this application (on macOS, ~/Library/Caches/<identifier>),\n"
          " which is where the webview keeps its HTTP/asset cache. The shell resolves the\n"
          " directory from the app's identifier, and the webview never supplies a path. Runs on a\n"
          " blocking thread, since a long-lived cache holds tens of thousands of small files."),
      entry<sig::get_runtime_info>("get_runtime_info", kSync, {"app"},
          " Build and engine details for error reports (see RuntimeInfo). Never\n"
          " fails: a part the OS won't report is just left out.").leaves_reads_alone(),
      entry<sig::get_available_disk_gb>(
          "get_available_disk_gb", kSync, {"app"},
          " Free disk space only, split out of `get_system_specs` on purpose. The\n"
          " frontend asks for this one figure repeatedly (every time the Settings page\n"
          " remounts, plus a periodic refresh), while it treats CPU, memory, OS and GPU\n"
          " as fetched once per app run (`useSystemSpecs` never goes stale). Serving\n"
          " each of those repeated calls from `get_system_specs` meant redoing the full\n"
          " process and memory enumeration every time and, on macOS, re-spawning the\n"
          " GPU probe's `system_profiler` subprocess, which is well known to take several hundred\n"
          " milliseconds to over a second on its own — much too slow\n"
          " for a number that only needs the disk.\n"
          " This command does only the disk-picking work `get_system_specs` already\n"
          " had, reusing `pick_disk_for_path` and `bytes_to_gb` unchanged: no system\n"
          " enumeration and no GPU detection at all, and so it stays cheap enough to be\n"
          " called as often as the frontend likes without the Settings page stalling\n"
          " on it."),
      entry<sig::get_cached_tag_translations>(
          "get_cached_tag_translations", kSync, {"state", "tags", "language"},
          " Targeted lookup, not \"list all\" (unlike list_all_tag_embeddings) — the\n"
          " frontend only ever asks about tags it couldn't already resolve via the\n"
          " static dictionary + its own in-memory cache. `language` scopes the\n"
          " lookup to the composite (tag_en, language) key added in 0012 — the\n"
          " caller always passes the currently-active app_language, so a cached row\n"
          " from a previously-active language never surfaces as a false hit.").only_reads(),
      entry<sig::get_untranslated_tag_backlog>(
          "get_untranslated_tag_backlog", kSync, {"state", "language", "exclude", "limit"},
          " The background translation queue's next page (translationQueue):\n"
          " up to `limit` untranslated tag keys for `language`, newest first, plus\n"
          " the total still untranslated. See\n"
          " `TagTranslationRepository::get_untranslated_backlog`.").only_reads(),
      entry<sig::purge_invalid_tag_translations>(
          "purge_invalid_tag_translations", kSync, {"state", "language"},
          " Removes `language` rows that can't be a translation into it (blank, or\n"
          " in a script it doesn't use) so those tags are offered again — the\n"
          " background queue runs this once per language per session before its\n"
          " first backlog read. See `TagTranslationRepository::purge_invalid`."),
      entry<sig::list_tag_translation_status>(
          "list_tag_translation_status", kSync,
          {"state", "language", "search", "processing", "offset", "limit"},
          " The background translation page's tag list — see\n"
          " `TagTranslationRepository::list_status`.").only_reads(),
      entry<sig::delete_tag_translation>(
          "delete_tag_translation", kSync, {"state", "tag_en", "language"},
          " \"Reset to AI translation\": drops one tag's row for `language` so it is\n"
          " untranslated again. See `TagTranslationRepository::delete_one`."),
      entry<sig::revert_manual_tag_translation>(
          "revert_manual_tag_translation", kSync, {"state", "tag_en", "language"},
          " \"Restore the original translation\" on a manual edit — see\n"
          " `TagTranslationRepository::revert_manual`. Returns whether anything was\n"
          " restored."),
      entry<sig::save_tag_translations>(
          "save_tag_translations", kSync, {"state", "translations"},
          " One transaction for the whole batch — same shape as save_tag_embeddings.\n"
          " Each entry already carries its own `language` (part of `NewTagTranslation`\n"
          " since 0012), so no separate language parameter is needed here."),
      entry<sig::clear_tag_translations>(
          "clear_tag_translations", kSync, {"state"},
          " A manual/debug utility only, as of the 0012 composite (tag_en, language)\n"
          " key — the frontend no longer calls this automatically on an\n"
          " `app_language` change (each language now keeps its own isolated rows,\n"
          " so a language switch has nothing that needs clearing; see\n"
          " settings/api's `useSetAppLanguageSetting`, which used to call this and\n"
          " no longer does). Wipes every row in every language — see\n"
          " `TagTranslationRepository::delete_all` for the full reasoning. Left\n"
          " wired up (rather than removed) for a possible future manual \"reset all\n"
          " cached translations\" affordance."),
      entry<sig::record_token_usage>(
          "record_token_usage", kSync, {"state", "log"},
          " Called fire-and-forget from the frontend right after a Vision decompose\n"
          " (and now also after a local Ollama translation batch). A plain sync command,\n"
          " no spawn_blocking: a single INSERT is microsecond-scale, the same convention\n"
          " as the other cheap DB write."),
      entry<sig::get_token_usage_summary>(
          "get_token_usage_summary", kSync,
          {"state", "start_date", "end_date", "model", "feature", "providers"}).only_reads(),
      entry<sig::list_recent_token_usage>(
          "list_recent_token_usage", kSync,
          {"state", "start_date", "end_date", "feature", "limit", "providers"},
          " `limit` is u32, not `usize`: usize is 64-bit on every real target this\n"
          " app ships for, so it would hit the bindings generator's bigint-export restriction\n"
          " — the same one `file_size_bytes` and the fields of `TokenUsageSummary`\n"
          " already had to be shaped around.").only_reads(),
      entry<sig::get_latest_token_usage_for_image>(
          "get_latest_token_usage_for_image", kSync, {"state", "source_image_id"},
          " The Inspector's restart-recovery read — see\n"
          " `TokenUsageRepository::get_latest_for_image`'s own doc comment. Returns\n"
          " `None` (not a `NotFound` error) when the image has never been decomposed\n"
          " or has no logged usage yet, matching `get_source_image`'s own \"what's the\n"
          " current state\" convention for a read that shouldn't fail loudly.").only_reads(),
      entry<sig::get_token_usage_feature_breakdown>("get_token_usage_feature_breakdown", kSync,
                                                    {"state", "start_date", "end_date", "providers"}).only_reads(),
      entry<sig::get_token_usage_by_model>("get_token_usage_by_model", kSync,
                                           {"state", "start_date", "end_date", "feature", "providers"}).only_reads(),
      entry<sig::clear_token_usage_logs>(
          "clear_token_usage_logs", kSync, {"state"},
          " \"Clear history\" on the usage dashboard: deletes EVERY usage record on this\n"
          " device (not just the ones the dashboard's filters are showing) and returns\n"
          " how many were removed. It's u32 as explained in `list_recent_token_usage`."),
      entry<sig::get_device_info>(
          "get_device_info", kSync, {"state"},
          " This installation's id, name and OS — what the sync manifest records about the\n"
          " device that wrote it. The id is created on first use and never changes."),
      entry<sig::get_sync_local_summary>(
          "get_sync_local_summary", kAsync, {"app", "state", "provider", "push_since", "scope"},
          " The local half of a sync pre-flight: how many files and bytes a sync with this\n"
          " `scope` would carry, and how much of that is still to upload. `push_since` is\n"
          " the engine's own push cursor (rows changed after it are pending). Reads the\n"
          " database and stats files, never their contents; on the blocking pool because a\n"
          " library of tens of thousands of images is that many stat() calls."),
      entry<sig::list_sync_pending_files>(
          "list_sync_pending_files", kAsync, {"app", "state", "provider", "scope"},
          " The files a sync with this `scope` must upload — the list behind the pre-flight's\n"
          " pending count, with the size and modification time each one has now. Same blocking-pool\n"
          " reasoning as `get_sync_local_summary`."),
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
          " Records a file that was just downloaded, with the size and modification time it has\n"
          " now (see `sync_local::record_pulled_file`). On the blocking pool: it stats the file."),
      entry<sig::regenerate_missing_thumbnails>(
          "regenerate_missing_thumbnails", kAsync, {"app", "state"},
          " Makes, in the background, the thumbnails that synced-in images are missing (see\n"
          " `thumbnail_backfill`). Returns as soon as it has found what is missing — a stat() per image,\n"
          " on the blocking pool — and does the decoding on detached threads, telling the screen in\n"
          " batches as thumbnails appear. Safe to call at any time and as often as wanted: it does nothing\n"
          " when nothing is missing, and nothing at all while another run is going."),
      entry<sig::list_dirty_prompt_templates>("list_dirty_prompt_templates", kSync, {"state", "since"}).only_reads(),
      entry<sig::list_dirty_template_folders>("list_dirty_template_folders", kSync, {"state", "since"}).only_reads(),
      entry<sig::list_dirty_tag_translations>("list_dirty_tag_translations", kSync, {"state", "since"}).only_reads(),
      // A bundle of a 100,000-image library (ten chunks of ten tags per image, a
      // persona mapping each) measures about 465 MB as JSON (serve_bench); twice that leaves room.
      entry<sig::apply_sync_bundle>(
          "apply_sync_bundle", kAsync, {"app", "state", "rows"},
          " Applies one device's metadata snapshot in a single transaction (see sync_bundle),\n"
          " on the blocking pool: a large library is thousands of rows. Returns how many rows\n"
          " changed this device.").max_body(1024 * kMiB),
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
          " First-run only (the onboarding gate): adds the built-in demo card to the library, with\n"
          " the analysis the frontend's `demoSeed` describes. Returns `None` when the card is\n"
          " already there or the user deleted it, so calling this again is always safe."),
  };
  // Each call returns the same object, so a caller may keep the reference, or pointers to entries,
  // until static objects are destroyed at exit. The table is const, so its entries do not move or
  // change after the first call, and reading it from several threads needs no lock.
  return table;
}

}  // namespace corvana::catalogue
