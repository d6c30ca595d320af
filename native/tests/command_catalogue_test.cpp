/*
 * Pins the command catalogue to expectations written out by hand, so that a change in a command's
 * name, position, async flag, or a checked signature or documentation rule fails a test. The
 * routing table and the built descriptors are compared with the same two lists, which ties them to
 * each other as well. Signature checks turn a described type into a short phrase and compare
 * strings. The tests share one lazily built, read-only catalogue, so they need no particular
 * order. A new command needs its name at the right place in the order list, an entry in the async
 * set if it is asynchronous, and higher totals.
 */
#include "catalogue/command_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace corvana::catalogue {
namespace {

// Registration order; the front end's `ipcCommands` follows it.
const std::vector<std::string> kExpectedOrder = {
    "create_persona",
    "list_personas",
    "update_persona",
    "delete_persona",
    "import_source_image",
    "cancel_pending_import",
    "list_source_images",
    "get_source_image",
    "update_source_image",
    "update_source_image_subject_type",
    "delete_source_image",
    "create_persona_source_image_mapping",
    "detach_persona_source_image_mapping",
    "list_persona_source_image_mappings_by_image",
    "list_all_persona_source_image_mappings",
    "list_all_source_images",
    "list_unmapped_source_images",
    "search_vault_images_paginated",
    "get_vault_filter_facets",
    "get_vault_category_tags",
    "get_source_image_delete_impact",
    "save_prompt_chunks",
    "append_prompt_chunks",
    "create_prompt_chunk",
    "list_prompt_chunks",
    "list_prompt_chunks_by_persona",
    "list_all_prompt_chunks",
    "update_prompt_chunk",
    "delete_prompt_chunk",
    "create_prompt_template",
    "list_prompt_templates",
    "update_prompt_template",
    "delete_prompt_template",
    "move_prompt_template",
    "set_prompt_template_persona",
    "create_template_folder",
    "list_template_folders",
    "rename_template_folder",
    "move_template_folder",
    "delete_template_folder",
    "get_app_setting",
    "set_app_setting",
    "delete_app_setting",
    "reset_local_data",
    "set_api_key",
    "get_api_key",
    "delete_api_key",
    "has_api_key",
    "unlock_secure_storage",
    "retry_secure_storage_unlock",
    "start_oauth_loopback",
    "set_sync_refresh_token",
    "get_sync_refresh_token",
    "delete_sync_refresh_token",
    "has_sync_refresh_token",
    "set_sync_e2ee_passphrase",
    "get_sync_e2ee_passphrase",
    "delete_sync_e2ee_passphrase",
    "set_sync_oauth_client_secret",
    "get_sync_oauth_client_secret",
    "delete_sync_oauth_client_secret",
    "list_dirty_personas",
    "upsert_synced_persona",
    "list_dirty_source_images",
    "upsert_synced_source_image",
    "list_dirty_prompt_chunks",
    "upsert_synced_prompt_chunk",
    "list_dirty_persona_source_image_mappings",
    "upsert_synced_persona_source_image_mapping",
    "list_all_tag_embeddings",
    "save_tag_embeddings",
    "get_tag_catalog",
    "get_cooccurring_tags",
    "get_tag_insights_export",
    "save_export_file",
    "get_system_specs",
    "clear_app_cache",
    "get_runtime_info",
    "get_available_disk_gb",
    "get_cached_tag_translations",
    "get_untranslated_tag_backlog",
    "purge_invalid_tag_translations",
    "list_tag_translation_status",
    "delete_tag_translation",
    "revert_manual_tag_translation",
    "save_tag_translations",
    "clear_tag_translations",
    "record_token_usage",
    "get_token_usage_summary",
    "list_recent_token_usage",
    "get_latest_token_usage_for_image",
    "get_token_usage_feature_breakdown",
    "get_token_usage_by_model",
    "clear_token_usage_logs",
    "get_device_info",
    "get_sync_local_summary",
    "list_sync_pending_files",
    "list_sync_records",
    "upsert_sync_record",
    "delete_sync_records_for_provider",
    "record_pulled_file",
    "regenerate_missing_thumbnails",
    "list_dirty_prompt_templates",
    "list_dirty_template_folders",
    "list_dirty_tag_translations",
    "apply_sync_bundle",
    "set_sync_in_progress",
    "dev_log",
    "quit_app",
    "get_database_damage",
    "seed_demo_image",
};

// The commands the dispatcher hands to the asynchronous runtime; all others run synchronously.
const std::set<std::string> kExpectedAsync = {
    "import_source_image", "seed_demo_image",        "regenerate_missing_thumbnails",
    "apply_sync_bundle",   "get_sync_local_summary", "list_sync_pending_files",
    "record_pulled_file",  "clear_app_cache",        "save_export_file",
};

// Uses the code as an index, so the order of the names must follow the numbering of the primitive
// constants: code 0 gives "i8" and code 8 gives "u32". Inserting a name in the middle shifts every
// later one.
const char* primitive_name(int code) {
  static const char* names[] = {"i8",   "i16",   "i32", "i64", "i128", "isize", "u8",   "u16",  "u32", "u64",
                                "u128", "usize", "f16", "f32", "f64",  "f128",  "bool", "char", "str"};
  // The upper bound is kStr, not the array length, so kStr has to stay the code of the last name.
  // Codes outside the range print "?" and then fail the string comparison.
  return code >= 0 && code <= kStr ? names[code] : "?";
}

// Short form of a described type, the way the catalogue's tables write it.
std::string show(const DescribedType& t) {
  using K = DescribedType::Kind;
  // Wrappers recurse into their first inner type, so a nullable list of text reads "nullable list
  // of text". The at(0) calls throw if a wrapper was described without its inner type.
  switch (t.kind) {
    case K::Primitive:
      return primitive_name(t.primitive);
    case K::Nullable:
      return "nullable " + show(t.inner.at(0));
    case K::List:
      return "list of " + show(t.inner.at(0));
    // An empty tuple is how a command that succeeds without a value appears, hence "result of
    // nothing" for delete_persona. The element types of other tuples are not shown, so these tests
    // cannot tell two such tuples apart.
    case K::Tuple:
      return t.inner.empty() ? "nothing" : "tuple";
    // The text and result keys are tested first because they get wording of their own; any other
    // reference falls through to the last part of its key.
    case K::Reference: {
      if (t.key == kTextKey) return "text";
      if (t.key == kResultKey) {
        std::string ok, err;
        // The argument named "T" is the success type and any other name is taken as the error
        // type, so their order does not matter.
        for (const auto& [name, arg] : t.generic_args) (name == "T" ? ok : err) = show(arg);
        // A text error is the ordinary case and is left out. An "error" suffix in a failing
        // comparison therefore means the command rejects with some other type.
        return "result of " + ok + (err == "text" ? "" : " error " + err);
      }
      // Expects a key with a "::" path: "corvana_lib::models::source_image::SourceImage" becomes
      // "SourceImage". Types of the same name in different modules look alike here.
      return t.key.substr(t.key.rfind("::") + 2);
    }
    default:
      return "?";
  }
}

std::string show_args(const CommandDescriptor& d) {
  std::string out;
  for (const auto& [name, type] : d.arguments) out += (out.empty() ? "" : ", ") + name + ": " + show(type);
  return out;
}

// Member order matters: types is declared first, so it is already constructed when the builder
// receives it by reference to register types while producing the descriptors.
struct Built {
  TypeCollection types;
  std::vector<CommandDescriptor> commands;
  Built() : commands(build_command_catalogue(types)) {}
  // Throws on an unknown name, so a misspelt or removed command fails its test with that name
  // instead of dereferencing the end iterator. The returned reference points into the commands
  // vector.
  const CommandDescriptor& get(const std::string& name) const {
    auto it = std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.name == name; });
    if (it == commands.end()) throw std::runtime_error("no command " + name);
    return *it;
  }
};

// Builds the catalogue on the first call and hands out the same const object afterwards, so
// references taken from it stay valid for the rest of the run.
const Built& built() {
  static const Built b;
  return b;
}

TEST(CommandCatalogue, NamesOrderAndAsyncSplitMatchTheRoutingTable) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 111u);
  std::vector<std::string> names;
  std::set<std::string> async;
  for (const auto& spec : table) {
    names.emplace_back(spec.name);
    if (spec.async) async.emplace(spec.name);
  }
  EXPECT_EQ(names, kExpectedOrder);
  EXPECT_EQ(async, kExpectedAsync);
  // A name entered twice in both the table and the expected list would pass the comparison above;
  // collapsing the names into a set exposes it.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 111u);

  const auto& commands = built().commands;
  // Fatal on purpose of the loop below, which reads kExpectedOrder by index without a bounds
  // check; that list must hold at least as many names.
  ASSERT_EQ(commands.size(), 111u);
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].name, kExpectedOrder[i]);
    EXPECT_EQ(commands[i].async, kExpectedAsync.count(commands[i].name) == 1) << commands[i].name;
  }
}

// Arguments are compared as one string, so their names, order and types all count. A null result
// differs from "result of nothing": quit_app describes no result at all, while delete_persona can
// still report an error.
TEST(CommandCatalogue, EdgeCaseEntries) {
  struct Case {
    const char* command;
    const char* args;
    const char* result;  // nullptr: no result description at all
  };
  const Case cases[] = {
      {"list_personas", "", "result of list of Persona"},
      {"import_source_image", "source_path: text, initial_persona_id: nullable text, import_id: text",
       "result of SourceImage"},
      {"update_source_image_subject_type", "id: text, subject_type: nullable text, source: text",
       "result of SourceImage"},
      {"update_persona",
       "id: text, name: nullable text, description: nullable text, target_categories: nullable list of text, "
       "icon: nullable text",
       "result of Persona"},
      {"set_sync_in_progress", "active: bool", nullptr},
      {"dev_log", "line: text", nullptr},
      {"quit_app", "", nullptr},
      {"delete_persona", "id: text", "result of nothing"},
      {"cancel_pending_import", "import_id: text", "result of nothing"},
      {"unlock_secure_storage", "", "SecureStorageStatus"},
      {"retry_secure_storage_unlock", "", "SecureStorageStatus"},
      {"get_runtime_info", "", "RuntimeInfo"},
      {"list_recent_token_usage",
       "start_date: nullable text, end_date: nullable text, feature: nullable text, limit: nullable u32, "
       "providers: nullable list of text",
       "result of list of TokenUsageLog"},
      {"get_cooccurring_tags", "tag_key: text, persona_id: nullable text, limit: u32",
       "result of list of CooccurringTagEntry"},
      {"list_tag_translation_status",
       "language: text, search: text, processing: list of text, offset: u32, limit: u32",
       "result of TagTranslationStatusPage"},
      {"record_pulled_file",
       "provider: text, path: text, staged: text, content_sha256: text, remote_id: nullable text",
       "result of bool"},
      {"save_export_file", "kind: ExportFileKind, suggested_name: text, contents: text",
       "result of nullable text"},
      {"start_oauth_loopback", "event_name: text", "result of u16"},
      {"get_available_disk_gb", "", "result of f64"},
      {"apply_sync_bundle", "rows: SyncBundleRows", "result of u32"},
      {"get_source_image", "id: text", "result of nullable SourceImage"},
      {"seed_demo_image", "input: DemoSeedInput", "result of nullable SourceImage"},
      {"get_latest_token_usage_for_image", "source_image_id: text", "result of nullable TokenUsageLog"},
      {"upsert_synced_persona", "row: Persona", "result of Persona"},
      {"get_vault_category_tags", "persona_id: nullable text, offset: u32, limit: u32",
       "result of VaultCategoryTagPage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto& d = built().get(c.command);
    EXPECT_EQ(show_args(d), c.args);
    if (c.result) {
      // Stops the whole test, not just this case, since the next line dereferences the optional.
      ASSERT_TRUE(d.result.has_value());
      EXPECT_EQ(show(*d.result), c.result);
    } else {
      EXPECT_FALSE(d.result.has_value());
    }
  }
}

// Looks only at the names "state" and "app"; an injected parameter under another name would need
// adding here.
TEST(CommandCatalogue, InjectedParametersNeverBecomeArguments) {
  for (const auto& d : built().commands)
    for (const auto& [name, type] : d.arguments) EXPECT_TRUE(name != "state" && name != "app") << d.name;
}

// Reads arguments by position, counted from 0, so reordering a command's parameters breaks these
// checks too. Digits stay within their word: content_sha256 gives contentSha256.
TEST(CommandCatalogue, ArgumentNamesGiveTheIpcKeys) {
  const auto& args = built().get("record_pulled_file").arguments;
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(snake_to_camel(args[3].first), "contentSha256");
  EXPECT_EQ(snake_to_camel(args[4].first), "remoteId");
  EXPECT_EQ(snake_to_camel(built().get("import_source_image").arguments[1].first), "initialPersonaId");
  EXPECT_EQ(snake_to_camel(built().get("delete_tag_translation").arguments[0].first), "tagEn");
}

TEST(CommandCatalogue, DocTexts) {
  EXPECT_EQ(built().get("move_template_folder").doc,
            " `parent_id: None` moves the folder to the root.");
  EXPECT_EQ(built().get("create_persona").doc, "");
  size_t documented = 0;
  for (const auto& d : built().commands) {
    if (d.doc.empty()) continue;
    ++documented;
    size_t start = 0;
    // Walks the text line by line, the last one included. For " a\n b", five characters long,
    // start goes 0, 3, 6 and the loop ends. Each line must be empty or keep its leading space.
    while (start <= d.doc.size()) {
      size_t end = d.doc.find('\n', start);
      if (end == std::string::npos) end = d.doc.size();
      std::string line = d.doc.substr(start, end - start);
      EXPECT_TRUE(line.empty() || line[0] == ' ') << d.name << ": " << line;
      start = end + 1;
    }
    // A trailing newline would pass the loop as an empty last line, so it is ruled out separately.
    // Empty texts were skipped above, which makes back() valid.
    EXPECT_NE(d.doc.back(), '\n') << d.name;
  }
  // Changes whenever a command gains its first documentation text or loses it.
  EXPECT_EQ(documented, 62u);
}

// Searches inner types, generic arguments and fields at any depth. It does not look up the key of
// a reference, so the definition behind it has to be checked on its own. The 128-bit and
// pointer-sized integers count as wide too.
bool has_wide_integer(const DescribedType& t) {
  if (t.kind == DescribedType::Kind::Primitive)
    return t.primitive == kI64 || t.primitive == kU64 || t.primitive == kI128 || t.primitive == kU128 ||
           t.primitive == kIsize || t.primitive == kUsize;
  for (const auto& i : t.inner)
    if (has_wide_integer(i)) return true;
  for (const auto& [n, a] : t.generic_args)
    if (has_wide_integer(a)) return true;
  for (const auto& [n, f] : t.fields)
    if (has_wide_integer(f.type)) return true;
  return false;
}

TEST(CommandCatalogue, NoDescribedTypeIsA64BitInteger) {
  const auto& b = built();
  for (const auto& d : b.commands) {
    for (const auto& [n, t] : d.arguments) EXPECT_FALSE(has_wide_integer(t)) << d.name << " " << n;
    if (d.result) EXPECT_FALSE(has_wide_integer(*d.result)) << d.name;
  }
  // Covers the record definitions that arguments and results merely refer to; entries without a
  // definition have nothing to search.
  for (const auto& t : b.types.types())
    if (t.definition) EXPECT_FALSE(has_wide_integer(*t.definition)) << t.key;
}

TEST(CommandCatalogue, RecordUsedByManyCommandsIsRegisteredOnce) {
  const std::string key = "corvana_lib::models::source_image::SourceImage";
  const auto& types = built().types.types();
  // Counts entries by full key, as a lookup alone would not reveal a duplicate.
  EXPECT_EQ(std::count_if(types.begin(), types.end(), [&](const auto& t) { return t.key == key; }), 1);
  const auto* desc = built().types.find(key);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->name, "SourceImage");
  // Every command that names it refers to that one entry.
  const auto& row = built().get("upsert_synced_source_image").arguments.at(0).second;
  EXPECT_EQ(row.kind, DescribedType::Kind::Reference);
  EXPECT_EQ(row.key, key);
}

}  // namespace
}  // namespace corvana::catalogue
