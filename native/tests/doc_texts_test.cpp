/*
 * Compares the doc strings of the built command catalogue with two tables of pinned measures.
 * built() makes the catalogue once; commands are looked up in it by name, while record_docs()
 * flattens the record types, their fields and the enum variants into one map whose keys match the
 * pins. The two pin tests work in both directions: a pin must find its entry and match it, and an
 * entry without a pin must have an empty doc unless one of the kOwn sets excuses it. The last test
 * compares a few short docs in full.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/command_catalogue.hpp"

// The doc texts of the commands and records are part of the command table's
// contract: the bindings carry them to the front end and other tools read
// them as written. Each documented entry is pinned by its length in code
// points, its number of lines and a hash of its bytes, so a rewrite of any one
// of them shows here, with the text it now has. Everything the table does not
// list is undocumented, apart from what this program added on its own.
namespace corvana::catalogue {
namespace {

// The hash alone would reveal a change; the two counts hint at its kind. The same counts with
// another hash mean that characters were replaced, not added or removed.
struct PinnedDoc {
  std::string_view name;  // command, record, or "Record.fieldKey" / "Enum.variant"
  // Not bytes: a text with characters outside ASCII has fewer code points than its size().
  size_t code_points;
  size_t lines;
  uint64_t fnv1a;
};

// The tests look rows up by name, so their order has no meaning. When a doc is changed on purpose,
// all three numbers of its row have to fit the new text; a failing check prints the values it
// found.
constexpr PinnedDoc kCommandDocs[] = {
    {"import_source_image", 395, 6, 0xb94c2049df328609ull},
    {"cancel_pending_import", 428, 7, 0x2f2198b47e2c2fc4ull},
    {"get_source_image", 367, 6, 0xd1386562a4c1c815ull},
    {"update_source_image", 399, 6, 0x1f4b30f5affb641full},
    {"update_source_image_subject_type", 498, 8, 0xbc36536d66123c0full},
    {"delete_source_image", 465, 7, 0x4230338f48de9f31ull},
    {"create_persona_source_image_mapping", 601, 9, 0x7d86d56ca2daa928ull},
    {"detach_persona_source_image_mapping", 185, 3, 0x553298a382441a52ull},
    {"list_persona_source_image_mappings_by_image", 348, 5, 0x9ba9ed31f2968737ull},
    {"list_all_persona_source_image_mappings", 762, 11, 0x63aaa830d0c904adull},
    {"list_all_source_images", 57, 1, 0x3e5edf8a23612851ull},
    {"list_unmapped_source_images", 52, 1, 0x17c4c26280a703baull},
    {"search_vault_images_paginated", 363, 5, 0xd00174102edee040ull},
    {"get_source_image_delete_impact", 606, 9, 0x9c7bd19fdf621e9eull},
    {"append_prompt_chunks", 327, 4, 0x777ffd77b6824d6dull},
    {"create_prompt_chunk", 264, 4, 0xca0f846824e72574ull},
    {"list_all_prompt_chunks", 189, 3, 0x4500567e45c73759ull},
    {"get_tag_catalog", 212, 3, 0x649d5140b6723c7aull},
    {"get_tag_insights_export", 125, 2, 0xe61c759bca414e3cull},
    {"seed_demo_image", 247, 3, 0xf4602e57cb5579abull},
    {"move_prompt_template", 50, 1, 0x1e81ef13d987726eull},
    {"set_prompt_template_persona", 58, 1, 0x023f9b69c5feed46ull},
    {"move_template_folder", 48, 1, 0xfc79b2f98e96f938ull},
    {"delete_template_folder", 133, 2, 0x2d7b109011d6d0acull},
    {"delete_app_setting", 411, 6, 0x6cbe82c82ff36491ull},
    {"list_all_tag_embeddings", 212, 3, 0xf7e1b292f1e65f31ull},
    {"save_tag_embeddings", 206, 3, 0x3476e73c8c753a9eull},
    {"get_cached_tag_translations", 418, 6, 0x5cc61c120bd29578ull},
    {"get_untranslated_tag_backlog", 227, 4, 0xa079838648375f6eull},
    {"purge_invalid_tag_translations", 275, 4, 0xc5a7fe6be1005689ull},
    {"list_tag_translation_status", 91, 2, 0xa2472b3263c0eff1ull},
    {"delete_tag_translation", 136, 2, 0xc3fa61f69b4681e5ull},
    {"revert_manual_tag_translation", 142, 3, 0x11ef92958208c3f2ull},
    {"save_tag_translations", 213, 3, 0xb9b39018a332f61bull},
    {"clear_tag_translations", 569, 9, 0xd403e37cb72f2eeaull},
    {"record_token_usage", 258, 4, 0x87bf989f09d8ba1eull},
    {"list_recent_token_usage", 260, 4, 0x211cfe42dee4d7acull},
    {"get_latest_token_usage_for_image", 332, 5, 0xe056f7c1dfd1436aull},
    {"clear_token_usage_logs", 227, 3, 0x7cca6779847938a2ull},
    {"reset_local_data", 652, 9, 0x33ede50236474853ull},
    {"unlock_secure_storage", 164, 2, 0x2e9a8d00bf8b809aull},
    {"retry_secure_storage_unlock", 66, 1, 0xee557de31c5a97baull},
    {"start_oauth_loopback", 554, 8, 0x6e583621f52d1da2ull},
    {"list_dirty_source_images", 486, 7, 0x73fb12bc221a25abull},
    {"save_export_file", 512, 9, 0x8d7050762de7fa09ull},
    {"clear_app_cache", 343, 4, 0xd07d43cdbcccf4ceull},
    {"get_runtime_info", 121, 2, 0xf33dc44527d23c78ull},
    {"get_available_disk_gb", 939, 14, 0x1b28ac52007ca43bull},
    {"get_device_info", 152, 2, 0x1d5a7ee4cc16a3f8ull},
    {"get_sync_local_summary", 382, 5, 0x5e805bc3742b2f9full},
    {"list_sync_pending_files", 211, 3, 0x5f1e35390d2805e7ull},
    {"list_sync_records", 143, 2, 0x157c28d0a28de4dfull},
    {"upsert_sync_record", 83, 1, 0xaf17af0bfeadbae5ull},
    {"delete_sync_records_for_provider", 129, 2, 0xce04da5552433364ull},
    {"record_pulled_file", 170, 2, 0xa6ae96561d3702caull},
    {"regenerate_missing_thumbnails", 432, 5, 0x63945262d977a102ull},
    {"apply_sync_bundle", 187, 3, 0x0f1ee15336807bacull},
    {"quit_app", 155, 2, 0x015b5e19d87d542bull},
};

// Each key stands for itself: Persona.icon is pinned but Persona is not, so the record's own doc
// must be empty. Field keys are in camelCase and variants in lower case, the way record_docs()
// builds them.
constexpr PinnedDoc kRecordDocs[] = {
    {"Persona.targetCategories", 455, 7, 0xd0949ff0d5a4011full},
    {"Persona.icon", 232, 4, 0x51d49003a1e11e61ull},
    {"SourceImage.subjectType", 363, 6, 0xbfdceeb5c9983750ull},
    {"SourceImage.subjectTypeSource", 174, 3, 0x5509633e3041d402ull},
    {"SourceImage.isDemo", 301, 4, 0x9effa43ed2c1386eull},
    {"SourceImageDeleteImpact", 257, 4, 0x6cb659bfd7f38dccull},
    {"VaultSearchInput", 775, 12, 0x4080659bf82a6042ull},
    {"VaultSearchInput.personaId", 257, 4, 0x9427585dc8d425b8ull},
    {"VaultSearchInput.matchMode", 272, 4, 0xd7ee2aa2741d758full},
    {"VaultSearchInput.subjectTypes", 362, 6, 0x3444b74f33ca26deull},
    {"VaultSearchPage.tagsByImageId", 507, 8, 0xc87f9d31775b6270ull},
    {"PromptChunkTextUpdate", 131, 2, 0xefbfb340350bdb99ull},
    {"TagCatalogEntry", 665, 10, 0x58662a9f1edccdd7ull},
    {"TagInsightsExportRow", 338, 5, 0xbf4c28d91f6e9864ull},
    {"CooccurringTagEntry", 439, 7, 0xd88bb4325d6dd576ull},
    {"TemplateFolder", 155, 2, 0x8bfda245483d6d41ull},
    {"DeletedFolderSummary", 280, 4, 0x84366f4655d8ef36ull},
    {"DemoSeedInput", 173, 2, 0xe7f1b30f45d42934ull},
    {"DemoSeedInput.metadata", 75, 1, 0x69fea033151e575cull},
    {"ExportFileKind", 113, 2, 0x458a976e4db1a2e9ull},
    {"UntranslatedTagBacklog", 268, 4, 0x8213054193366724ull},
    {"TagTranslationStatusRow", 159, 3, 0x90aab87bb6bfd7a1ull},
    {"TagTranslationStatusRow.tagEn", 27, 1, 0xc095f32b144ec4a8ull},
    {"TagTranslationStatusRow.translatedText", 50, 1, 0x232044e1c58bb829ull},
    {"TagTranslationStatusRow.source", 74, 1, 0xe9430372e151eecbull},
    {"TagTranslationStatusRow.status", 91, 2, 0x0a4f8d7919749f2aull},
    {"TagTranslationStatusRow.previousText", 136, 2, 0xd6734a01102423c6ull},
    {"TagTranslationStatusPage.total", 44, 1, 0x2d36467680cea8caull},
    {"TagTranslationBundleRow", 649, 9, 0x5419f4c12d87dd4dull},
    {"DeviceInfo", 68, 1, 0xccac45b53f76135full},
    {"DeviceInfo.deviceId", 66, 1, 0x5482c1e574cea600ull},
    {"DeviceInfo.deviceName", 71, 1, 0xe4fa578f3197369eull},
    {"DeviceInfo.os", 125, 2, 0x5d01ae64c71b97d1ull},
    {"SyncScope", 233, 3, 0xe376d3c4b73948adull},
    {"SyncLocalSummary", 365, 5, 0x8be45dba57e8b886ull},
    {"SyncLocalSummary.totalFileCount", 74, 1, 0x378b4b72c4a6ba67ull},
    {"SyncLocalSummary.pendingFileCount", 166, 3, 0x7761d5a8d5895f5bull},
    {"SyncLocalSummary.missingFileCount", 140, 2, 0x535102439941fe30ull},
    {"SyncPendingFile", 292, 4, 0xcf04e96f491ec5acull},
    {"SyncPendingFile.sizeBytes", 75, 1, 0xa30e3ba8369ba706ull},
    {"SyncPendingFile.mtimeSecs", 67, 1, 0x77b255b647746cabull},
    {"SyncRecordDto", 144, 2, 0xcb11e9ed6a3032fbull},
    {"SyncBundleRows", 151, 2, 0x97189f6389bd80a7ull},
    {"SyncBundleRows.templateFolders", 56, 1, 0x4d7668c5a8b51cfbull},
    {"SyncBundleRows.tagTranslations", 123, 2, 0x866a9e2bdb550a81ull},
    {"TokenUsageLog.sourceImageId", 182, 3, 0x6b29721c89aba193ull},
    {"TokenUsageSummary", 682, 11, 0xcf8bccfcf7154570ull},
    {"FeatureUsageSummary", 348, 5, 0xa2effd84c8699467ull},
    {"ModelUsageBreakdown", 380, 6, 0x100122f3863611e2ull},
    {"ThumbnailBackfillReport.queued", 59, 1, 0x3cfb8b51d7093d7dull},
    {"ThumbnailBackfillReport.alreadyRunning", 59, 1, 0xd4013300776f2264ull},
    {"SecureStorageStatus", 58, 1, 0x2be76bd636e1b452ull},
    {"SecureStorageStatus.unlocked", 44, 1, 0xfb49e54808ed58ccull},
    {"SecureStorageStatus.canceled", 73, 1, 0x9cf37a7759f70673ull},
    {"SecureStorageStatus.unavailable", 69, 1, 0x90052748e0c6e619ull},
    {"PromptTemplateTag", 782, 12, 0x98ae3bd3f7700df1ull},
    {"PromptTemplate.variables", 290, 5, 0xb8f715002dc19df8ull},
    {"PromptTemplate.folderId", 239, 3, 0x348860f22f44f288ull},
    {"PromptTemplate.personaId", 267, 4, 0x11ff53f821351f66ull},
    {"PromptTemplate.createdAt", 45, 1, 0x750c4bfc85a10d97ull},
    {"PromptTemplate.updatedAt", 66, 1, 0x00b7d070b4b96230ull},
    {"NewPromptTemplate.folderId", 19, 1, 0x3eea3839660a002full},
    {"NewPromptTemplate.personaId", 21, 1, 0xa776fee293f149e5ull},
    {"UpdatePromptTemplate", 223, 4, 0x8ed1b3506cf8d598ull},
};

// What this program added beside the documented table; their docs say what they do.
const std::set<std::string> kOwnCommands = {"get_vault_filter_facets", "set_sync_oauth_client_secret",
                                            "get_sync_oauth_client_secret", "delete_sync_oauth_client_secret",
                                            "get_database_damage", "get_vault_category_tags"};
// A name here excuses the record and all its fields, because the test looks up the part before the
// dot.
const std::set<std::string> kOwnRecords = {"SubjectTypeImageCount", "VaultFilterFacets", "VaultCategoryTagPage"};
// Excuses single fields of records that are otherwise held to the pins; another new field of
// VaultSearchPage with a doc would still fail.
const std::set<std::string> kOwnFields = {"VaultSearchPage.personaIdsByImageId"};

// 64-bit FNV-1a. The multiplication is meant to wrap around modulo 2^64, which unsigned arithmetic
// guarantees. An empty text gives the start value.
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Taken as unsigned char, since a signed char of 0x80 or more would be sign-extended and change
  // the upper bits of the hash.
  for (unsigned char c : s) {
    // The xor has to come before the multiplication; the other order is FNV-1 and gives different
    // hashes.
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Counts the bytes that do not have the form 10xxxxxx, the continuation bytes of UTF-8. An e with
// an acute accent is C3 A9: C3 counts, A9 does not, which makes 1. The text has to be valid UTF-8
// for this to hold.
size_t code_points(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// One more than the number of newlines, and 0 for an empty text. "a\nb" has 2 lines, and so has
// "a\n", because a newline at the end opens another line.
size_t line_count(std::string_view s) {
  if (s.empty()) return 0;
  size_t n = 1;
  for (char c : s)
    if (c == '\n') ++n;
  return n;
}

// Uses EXPECT throughout, so one wrong measure does not hide the others and the calling loop goes
// on to the next pin.
void expect_pinned(const PinnedDoc& pin, const std::string& doc) {
  EXPECT_EQ(code_points(doc), pin.code_points) << pin.name << " now reads:\n" << doc;
  EXPECT_EQ(line_count(doc), pin.lines) << pin.name;
  EXPECT_EQ(fnv1a(doc), pin.fnv1a) << pin.name << " now reads:\n" << doc;
}

struct Built {
  TypeCollection types;
  std::vector<CommandDescriptor> commands;
  // One call supplies both members: it returns the commands and is handed types to fill with the
  // records they use. types is declared first and is therefore ready when the body runs.
  Built() { commands = build_command_catalogue(types); }
};

// Built on first use and kept until the program ends, so the tests may hold references and
// pointers into it.
const Built& built() {
  static const Built b;
  return b;
}

// Every doc of the collection, keyed as the pins are.
std::map<std::string, std::string> record_docs() {
  std::map<std::string, std::string> out;
  for (const auto& t : built().types.types()) {
    // Skips types without a definition, which is dereferenced below, and types from elsewhere;
    // rfind with position 0 tests whether the key starts with the prefix.
    if (!t.definition || t.key.rfind("corvana_lib::", 0) != 0) continue;
    // Filed under the short name, not the full key, so names must be unique among the types kept
    // here; a second one would overwrite the first.
    out[t.name] = t.doc;
    // Field names are stored in snake_case: folder_id of NewPromptTemplate is filed as
    // NewPromptTemplate.folderId.
    for (const auto& [name, f] : t.definition->fields) out[t.name + "." + snake_to_camel(name)] = f.doc;
    for (const auto& v : t.definition->variants) {
      std::string wire = v.name;
      // Lowers every letter and adds no separator, so a variant AbCd would be filed as abcd. The
      // cast to unsigned char is needed because tolower is undefined for negative values other
      // than EOF.
      for (auto& c : wire) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out[t.name + "." + wire] = v.doc;
    }
  }
  return out;
}

TEST(DocTexts, EveryDocumentedCommandReadsAsPinned) {
  std::map<std::string, const CommandDescriptor*> by_name;
  // The pointers stay valid because built() returns a static object that nobody changes.
  for (const auto& c : built().commands) by_name[c.name] = &c;
  std::set<std::string> pinned;
  for (const auto& pin : kCommandDocs) {
    auto it = by_name.find(std::string(pin.name));
    // ASSERT, because the iterator is dereferenced next; a missing name therefore ends the test
    // and the later pins go unchecked.
    ASSERT_NE(it, by_name.end()) << pin.name;
    expect_pinned(pin, it->second->doc);
    pinned.insert(std::string(pin.name));
  }
  // The other direction: a command that gained a doc without a pin is caught here, and the failure
  // shows the new text.
  for (const auto& c : built().commands) {
    if (pinned.count(c.name) || kOwnCommands.count(c.name)) continue;
    EXPECT_EQ(c.doc, "") << c.name << " has no doc text";
  }
  // Catches a command that was added or dropped without a doc, which both loops would let pass.
  // With the six names in kOwnCommands the total is 111, and a new name there raises it by itself.
  EXPECT_EQ(built().commands.size(), 105u + kOwnCommands.size());
}

TEST(DocTexts, EveryDocumentedRecordAndFieldReadsAsPinned) {
  auto docs = record_docs();
  std::set<std::string> pinned;
  for (const auto& pin : kRecordDocs) {
    auto it = docs.find(std::string(pin.name));
    ASSERT_NE(it, docs.end()) << pin.name;
    expect_pinned(pin, it->second);
    pinned.insert(std::string(pin.name));
  }
  for (const auto& [name, doc] : docs) {
    // For a name without a dot, find returns npos and substr gives the whole name, so the record's
    // own doc is covered as well as its fields.
    std::string record = name.substr(0, name.find('.'));
    if (pinned.count(name) || kOwnRecords.count(record) || kOwnFields.count(name)) continue;
    EXPECT_EQ(doc, "") << name << " has no doc text";
  }
}

TEST(DocTexts, OneLineDocsAreExact) {
  // The shortest ones, spelled out, so the pins above are known to hash what they should.
  const auto& c = built().commands;
  auto doc = [&](std::string_view n) {
    for (const auto& d : c)
      if (d.name == n) return d.doc;
    // An unknown name gives a text that no doc has, so the comparison fails readably.
    return std::string("(missing)");
  };
  // The leading blank is part of the doc and of its hash. With it the text has 48 code points, the
  // number pinned for move_template_folder.
  EXPECT_EQ(doc("move_template_folder"), " `parent_id: None` moves the folder to the root.");
  EXPECT_EQ(code_points(doc("move_template_folder")), 48u);
  EXPECT_EQ(doc("move_prompt_template"), " `folder_id: None` moves the template to the root.");
  EXPECT_EQ(doc("set_prompt_template_persona"), " `persona_id: None` unlinks the template from its persona.");
  // at() throws for an unknown key, which gtest reports as a failure. The text has 19 code points,
  // as its pin says.
  EXPECT_EQ(record_docs().at("NewPromptTemplate.folderId"), " `None` = the root.");
}

}  // namespace
}  // namespace corvana::catalogue
