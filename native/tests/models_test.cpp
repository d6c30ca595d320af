/*
 * Pins the JSON form of the model records and enums: the exact text written, the values read back,
 * and the exact error for input that does not fit. Sample builders and their expected texts stand
 * in pairs at the top, and check_round_trip takes such a pair through writing and three ways of
 * reading. A table of bad and borderline inputs then goes through read_result, which turns each
 * outcome into a string. The last tests cover default values, stored tag text with positions in
 * its errors, and the names and counts the record traits give. The samples are filled by position,
 * so a change in a record's field order must be followed in its sample and its expected text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/record.hpp"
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
#include "models/thumbnail_events.hpp"
#include "models/token_usage.hpp"

using namespace corvana;
using namespace corvana::models;
using NJ = nlohmann::json;

namespace {

// Three different stamps, so that a record which mixes up its created, updated and local update
// times fails the text comparison.
constexpr const char* T1 = "2024-01-02 03:04:05";
constexpr const char* T2 = "2024-01-03 00:00:00";
constexpr const char* T3 = "2024-01-04 00:00:00";

// Writes the record, then reads the text back three ways (request object,
// stored text, array form in declaration order); all must give it back.
template <class R>
void check_round_trip(const R& full, const std::string& golden) {
  // The helper is called many times in one test, so the record's name is added to each failure
  // message.
  SCOPED_TRACE(std::string(json::RecordTraits<R>::name));
  EXPECT_EQ(json::to_json(full), golden);

  // The tree is parsed from the expected text, not from the writer's output, so a fault in the
  // writer cannot hide one in the reader.
  NJ parsed = NJ::parse(golden);
  auto from_object = json::from_value<R>(parsed);
  // A fatal failure leaves this helper only; the calling test goes on with its next record.
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_TRUE(*from_object == full);

  // This path reads the text directly instead of a parsed tree, and is the one whose errors carry
  // a line and column.
  auto from_stored = json::from_stored_text<R>(golden);
  ASSERT_TRUE(from_stored) << from_stored.error();
  EXPECT_TRUE(*from_stored == full);

  // The array form has no keys, so its elements must stand in declaration order. nlohmann::json
  // keeps object keys sorted by name, so walking the parsed object would give the wrong order;
  // walking the record's fields and looking up each key gives the right one.
  NJ array = NJ::array();
  // The lookup with at() throws when the expected text lacks a field's key, so a field added to a
  // record but not to its text fails here too.
  json::for_each_field<R>([&](const auto& f, size_t) { array.push_back(parsed.at(std::string(f.key))); });
  auto from_array = json::from_value<R>(array);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_TRUE(*from_array == full);
}

// ---------------------------------------------------------------------------
// One fully set instance of each record, with its exact written text.

Persona persona() {
  // The quotes in the name and the line break in the description make the writer escape both. The
  // values are given by position: id, name, description, the three stamps, the deleted flag, the
  // categories and the icon.
  return {"p-1",   "Ana \"A\"", "line1\nline2", T1,
          T2,      T3,          true,           std::vector<std::string>{"SUBJECT", "HAIR_STYLE"},
          "camera"};
}
// In these raw literals a backslash stands for itself, so \" and \n are the JSON escapes as
// written. Neighbouring literals join into one text with nothing between them, which is why each
// part ends right after a comma or at the end.
const std::string kPersona =
    R"({"id":"p-1","name":"Ana \"A\"","description":"line1\nline2","createdAt":"2024-01-02 03:04:05",)"
    R"("updatedAt":"2024-01-03 00:00:00","localUpdatedAt":"2024-01-04 00:00:00","isDeleted":true,)"
    R"("targetCategories":["SUBJECT","HAIR_STYLE"],"icon":"camera"})";

// The deleted flag is false here and true in the persona, so both boolean values are covered.
PersonaSourceImageMapping mapping() { return {"0123456789abcdef0123456789abcdef", "p-1", "s-1", T3, false}; }
const std::string kMapping =
    R"({"id":"0123456789abcdef0123456789abcdef","personaId":"p-1","sourceImageId":"s-1",)"
    R"("localUpdatedAt":"2024-01-04 00:00:00","isDeleted":false})";

// The width is the largest value 32 unsigned bits can hold, 4294967295; one more is refused in the
// reader table below. The height is a set zero, which must be written as 0 and not as null.
SourceImage source_image() {
  return {"s-1",
          "images/s-1/s-1.jpg",
          "thumbnails/s-1/s-1.jpg",
          4294967295u,
          0u,
          123456u,
          "été/1.png",
          "{\"model\":\"x\"}",
          "PHOTO_PERSON",
          "manual",
          T1,
          T3,
          false,
          true};
}
const std::string kSourceImage =
    R"({"id":"s-1","imageLocalPath":"images/s-1/s-1.jpg","thumbnailLocalPath":"thumbnails/s-1/s-1.jpg",)"
    R"("width":4294967295,"height":0,"fileSizeBytes":123456,"originalName":"été/1.png",)"
    R"("metadata":"{\"model\":\"x\"}","subjectType":"PHOTO_PERSON","subjectTypeSource":"manual",)"
    R"("createdAt":"2024-01-02 03:04:05","localUpdatedAt":"2024-01-04 00:00:00","isDeleted":false,"isDemo":true})";

// An image without thumbnail, size, name, metadata or classification.
SourceImage bare_image() {
  // Only the text fields that must hold a value are set. The optional ones stay empty and the two
  // flags keep their initial false, as the expected text shows.
  SourceImage s;
  s.id = "s-2";
  // An absolute path, unlike the relative one in the full image: the record carries either as it
  // stands.
  s.image_local_path = "/data/images/s-2/s-2.png";
  s.created_at = T1;
  s.local_updated_at = T1;
  return s;
}
// Empty optional fields are written as null with their keys in place, so the object has the same
// fourteen keys as a full image.
const std::string kBareImage =
    R"({"id":"s-2","imageLocalPath":"/data/images/s-2/s-2.png","thumbnailLocalPath":null,"width":null,)"
    R"("height":null,"fileSizeBytes":null,"originalName":null,"metadata":null,"subjectType":null,)"
    R"("subjectTypeSource":null,"createdAt":"2024-01-02 03:04:05","localUpdatedAt":"2024-01-02 03:04:05",)"
    R"("isDeleted":false,"isDemo":false})";

// A confidence that is a whole number must keep its decimal part: 1.0 is written as 1.0, not 1.
PromptChunk chunk() { return {"c-1", "s-1", "HAIR_STYLE", "long hair, braid", 1.0, T1, T3, true}; }
const std::string kChunk =
    R"({"id":"c-1","sourceImageId":"s-1","category":"HAIR_STYLE","textEn":"long hair, braid","confidence":1.0,)"
    R"("createdAt":"2024-01-02 03:04:05","localUpdatedAt":"2024-01-04 00:00:00","isDeleted":true})";

// The title is empty but present, and the two tags cover both extremes: one with category and
// translation, one with its text alone. The braces in the first tag are ordinary characters to the
// writer.
PromptTemplate prompt_template() {
  return {
      "t-1",    "",    "d",   {{"{name} smiling", "SUBJECT", "미소"}, {"cat", std::nullopt, std::nullopt}},
      {"name"}, "f-1", "p-1", T1,
      T2,       T3,    false};
}
// Tags nest as objects within the template, and a tag's empty category and translation are written
// as null, just as in a top-level record.
const std::string kTemplate =
    R"({"id":"t-1","title":"","description":"d","tags":[{"text":"{name} smiling","category":"SUBJECT",)"
    R"("translation":"미소"},{"text":"cat","category":null,"translation":null}],"variables":["name"],)"
    R"("folderId":"f-1","personaId":"p-1","createdAt":"2024-01-02 03:04:05","updatedAt":"2024-01-03 00:00:00",)"
    R"("localUpdatedAt":"2024-01-04 00:00:00","isDeleted":false})";

// The parent is a different id from the folder's own, so swapping the two would show.
TemplateFolder folder() { return {"f-2", "f-1", "Portraits 2", T1, T2, T3, true}; }
const std::string kFolder =
    R"({"id":"f-2","parentId":"f-1","name":"Portraits 2","createdAt":"2024-01-02 03:04:05",)"
    R"("updatedAt":"2024-01-03 00:00:00","localUpdatedAt":"2024-01-04 00:00:00","isDeleted":true})";

// Both the current and the previous translation are set, with different sources, so that no pair
// of fields can be exchanged unnoticed.
TagTranslationBundleRow bundle_row() {
  return {"red hair", "ko", "빨간 머리", "manual", T1, T2, "붉은 머리", "cloud", T3, true};
}
const std::string kBundleRow =
    R"({"tagEn":"red hair","language":"ko","translatedText":"빨간 머리","source":"manual",)"
    R"("createdAt":"2024-01-02 03:04:05","updatedAt":"2024-01-03 00:00:00","previousText":"붉은 머리",)"
    R"("previousSource":"cloud","localUpdatedAt":"2024-01-04 00:00:00","isDeleted":true})";

// The key and the display spelling of the tag differ in case, which tells the two fields apart in
// the written text.
TagTranslationStatusRow status_row() {
  return {"red hair", "Red Hair", "빨간 머리", "manual", "completed", "붉은 머리"};
}
const std::string kStatusRow =
    R"({"tagKey":"red hair","tagEn":"Red Hair","translatedText":"빨간 머리","source":"manual",)"
    R"("status":"completed","previousText":"붉은 머리"})";

TEST(ModelsRoundTrip, PersonaAndImageRecords) {
  check_round_trip(persona(), kPersona);
  check_round_trip(mapping(), kMapping);
  check_round_trip(source_image(), kSourceImage);
  check_round_trip(bare_image(), kBareImage);
  // A record without a named sample is built in place, with its expected text beside it.
  check_round_trip(SourceImageDeleteImpact{{"Ana", "Bo"}, 3},
                   R"({"mappedPersonaNames":["Ana","Bo"],"chunkCount":3})");
  // The spaces around the query and the mixed case of the tags must survive: the record carries
  // the input unchanged, and no trimming or folding takes place while it is read.
  check_round_trip(
      VaultSearchInput{"p-1",
                       true,
                       {"red hair", "Smile"},
                       "OR",
                       " cat ",
                       {"UNCLASSIFIED", "PHOTO_PERSON"},
                       "2024-01-02 03:04:05|s-1",
                       200},
      R"({"personaId":"p-1","unmappedOnly":true,"tags":["red hair","Smile"],"matchMode":"OR","query":" cat ",)"
      R"("subjectTypes":["UNCLASSIFIED","PHOTO_PERSON"],"cursor":"2024-01-02 03:04:05|s-1","limit":200})");
  // The items are put in as bare image first and full image second, and the expected text keeps
  // that order. The two maps start empty and are filled below.
  VaultSearchPage page{{bare_image(), source_image()}, 7, "2024-01-02 03:04:05|s-1", {}};
  // The key s-2 goes in before a-9, yet the expected text has a-9 first: map keys are written in
  // sorted order, whatever the order of insertion.
  page.tags_by_image_id["s-2"] = {"Red Hair", "smile"};
  page.tags_by_image_id["a-9"] = {"x"};
  // The ids within a list keep their order, p-2 before p-1, in contrast to the map keys.
  page.persona_ids_by_image_id["s-2"] = {"p-2", "p-1"};
  // The expected text of the page is put together from the texts of its items, so a change to the
  // image record is made in one place.
  check_round_trip(page, R"({"items":[)" + kBareImage + "," + kSourceImage +
                             R"(],"totalCount":7,"nextCursor":"2024-01-02 03:04:05|s-1",)"
                             R"("tagsByImageId":{"a-9":["x"],"s-2":["Red Hair","smile"]},"personaIdsByImageId":{"s-2":["p-2","p-1"]}})");
  // Empty lists and maps are written as [] and {}, while the empty cursor, an optional value, is
  // written as null.
  check_round_trip(VaultSearchPage{}, R"({"items":[],"totalCount":0,"nextCursor":null,"tagsByImageId":{},"personaIdsByImageId":{}})");
  check_round_trip(
      DemoSeedInput{"5eed5eed-0000-4000-8000-636f7276616e",
                    "demo.jpg",
                    "{}",
                    "PHOTO_PERSON",
                    {{"SUBJECT", "1girl, smile", 0.85}}},
      R"({"id":"5eed5eed-0000-4000-8000-636f7276616e","originalName":"demo.jpg","metadata":"{}",)"
      R"("subjectType":"PHOTO_PERSON","chunks":[{"category":"SUBJECT","textEn":"1girl, smile",)"
      R"("confidence":0.85}]})");
  // The count is at the upper end of its unsigned 32-bit range and must not turn negative on the
  // way.
  check_round_trip(ThumbnailBackfillReport{4294967295u, true},
                   R"({"queued":4294967295,"alreadyRunning":true})");
  check_round_trip(ThumbnailReadyEvent{"s-1"}, R"({"sourceImageId":"s-1"})");
  check_round_trip(ThumbnailsReadyEvent{{"s-1", "s-2"}}, R"({"sourceImageIds":["s-1","s-2"]})");
}

TEST(ModelsRoundTrip, ChunkAndTemplateRecords) {
  check_round_trip(chunk(), kChunk);
  // A small confidence is written out in plain decimals, 0.00001, not as 1e-05. The very large
  // size among the sync records shows the other side, where an exponent is used.
  check_round_trip(NewPromptChunk{"CUSTOM", "a, b", 0.00001},
                   R"({"category":"CUSTOM","textEn":"a, b","confidence":0.00001})");
  check_round_trip(PromptChunkTextUpdate{"c-1", "long hair, braid, ribbon"},
                   R"({"id":"c-1","textEn":"long hair, braid, ribbon"})");
  // 2147483647 is the largest signed 32-bit number.
  check_round_trip(TagCatalogEntry{"red hair", "Red Hair", "HAIR_COLOR", 2147483647},
                   R"({"tagKey":"red hair","tagEn":"Red Hair","category":"HAIR_COLOR","count":2147483647})");
  check_round_trip(
      TagInsightsExportRow{
          "smile", "Smile", "EXPRESSION", 3, "2024-01-01 00:00:00", "2024-02-01 00:00:00", {"ana", "Bo"}},
      R"({"tagKey":"smile","tagEn":"Smile","category":"EXPRESSION","count":3,)"
      R"("firstSeen":"2024-01-01 00:00:00","lastSeen":"2024-02-01 00:00:00","personaNames":["ana","Bo"]})");
  check_round_trip(CooccurringTagEntry{"braid", "Braid", "HAIR_STYLE", 1, 13},
                   R"({"tagKey":"braid","tagEn":"Braid","category":"HAIR_STYLE","count":1,"percentage":13})");
  check_round_trip(PromptTemplateTag{"{name} smiling", "SUBJECT", "미소"},
                   R"({"text":"{name} smiling","category":"SUBJECT","translation":"미소"})");
  check_round_trip(prompt_template(), kTemplate);
  // The new template has no variables, and its empty list is written as [], not null; the update
  // record further down treats an absent list differently.
  check_round_trip(
      NewPromptTemplate{"T", "d", {{"cat", std::nullopt, std::nullopt}}, {}, "f-1", "p-1"},
      R"({"title":"T","description":"d","tags":[{"text":"cat","category":null,"translation":null}],)"
      R"("variables":[],"folderId":"f-1","personaId":"p-1"})");
  // The description is set to the empty string here, while the empty update below has null. The
  // two must stay apart through writing and reading, since each field of this record is optional.
  check_round_trip(
      UpdatePromptTemplate{"T2", "", std::vector<PromptTemplateTag>{{"dog", "SUBJECT", std::nullopt}},
                           std::vector<std::string>{"x"}},
      R"({"title":"T2","description":"","tags":[{"text":"dog","category":"SUBJECT","translation":null}],)"
      R"("variables":["x"]})");
  // With nothing set, all four keys are still written, each as null. Reading that back must give
  // four unset fields, not empty strings or lists.
  check_round_trip(UpdatePromptTemplate{},
                   R"({"title":null,"description":null,"tags":null,"variables":null})");
  check_round_trip(folder(), kFolder);
  check_round_trip(NewTemplateFolder{"f-1", "New"}, R"({"parentId":"f-1","name":"New"})");
  // Three different counts, so that an exchange between them shows.
  check_round_trip(DeletedFolderSummary{3, 2, 1},
                   R"({"movedTemplates":3,"movedFolders":2,"renamedFolders":1})");
  check_round_trip(DeletedFolderSummary{}, R"({"movedTemplates":0,"movedFolders":0,"renamedFolders":0})");
}

TEST(ModelsRoundTrip, TranslationEmbeddingAndUsageRecords) {
  check_round_trip(TagTranslation{"red hair", "ko", "빨간 머리", "cloud", T1},
                   R"({"tagEn":"red hair","language":"ko","translatedText":"빨간 머리","source":"cloud",)"
                   R"("createdAt":"2024-01-02 03:04:05"})");
  check_round_trip(NewTagTranslation{"red hair", "ko", "빨간 머리", "manual"},
                   R"({"tagEn":"red hair","language":"ko","translatedText":"빨간 머리","source":"manual"})");
  check_round_trip(UntranslatedTagBacklog{{"smile", "braid"}, 12},
                   R"({"tagKeys":["smile","braid"],"total":12})");
  check_round_trip(UntranslatedTagBacklog{}, R"({"tagKeys":[],"total":0})");
  check_round_trip(status_row(), kStatusRow);
  // An untranslated tag: the text, its source and the previous text are null, while the status
  // still has its word.
  check_round_trip(TagTranslationStatusRow{"cat", "Cat", std::nullopt, std::nullopt, "pending", std::nullopt},
                   R"({"tagKey":"cat","tagEn":"Cat","translatedText":null,"source":null,"status":"pending",)"
                   R"("previousText":null})");
  // The page's text is built from the row's own expected text, as with the image page.
  check_round_trip(TagTranslationStatusPage{{status_row()}, 1},
                   R"({"rows":[)" + kStatusRow + R"(],"total":1})");
  check_round_trip(bundle_row(), kBundleRow);
  // The vector of the single float 1.0: four little-endian bytes.
  check_round_trip(TagEmbedding{"smile", "Smile", "all-MiniLM-L6-v2", 1, {0, 0, 128, 63}, T1},
                   R"({"tagKey":"smile","tagText":"Smile","modelId":"all-MiniLM-L6-v2","dim":1,)"
                   R"("embedding":[0,0,128,63],"createdAt":"2024-01-02 03:04:05"})");
  // The dimension says 384 but only two bytes follow. The record does not compare the two, so a
  // caller that needs them to agree must check that itself. The bytes 255 and 0 are the ends of
  // the range and are written as plain numbers.
  check_round_trip(NewTagEmbedding{"smile", "Smile", "m", 384, {255, 0}},
                   R"({"tagKey":"smile","tagText":"Smile","modelId":"m","dim":384,"embedding":[255,0]})");
  check_round_trip(TokenUsageLog{"u-1", "openai", "gpt-4o", "decompose", "s-1", 1200, 300, 1500, 2048u, T1},
                   R"({"id":"u-1","provider":"openai","modelName":"gpt-4o","feature":"decompose",)"
                   R"("sourceImageId":"s-1","promptTokens":1200,"completionTokens":300,"totalTokens":1500,)"
                   R"("durationMs":2048,"createdAt":"2024-01-02 03:04:05"})");
  // An absent image id and duration are both written as null; the record above has the same fields
  // set.
  check_round_trip(
      TokenUsageLog{"u-2", "openai", "gpt-4o", "translate", std::nullopt, 1, 2, 3, std::nullopt, T1},
      R"({"id":"u-2","provider":"openai","modelName":"gpt-4o","feature":"translate",)"
      R"("sourceImageId":null,"promptTokens":1,"completionTokens":2,"totalTokens":3,)"
      R"("durationMs":null,"createdAt":"2024-01-02 03:04:05"})");
  // The total of 4 is not the sum of 1 and 2, and must come back as 4: the record keeps the given
  // total and does not add it up. A duration of 0 is a set value, so it is written as 0 rather
  // than null.
  check_round_trip(
      NewTokenUsageLog{"anthropic", "claude", "translate", "s-1", 1, 2, 4, 0u},
      R"({"provider":"anthropic","modelName":"claude","feature":"translate","sourceImageId":"s-1",)"
      R"("promptTokens":1,"completionTokens":2,"totalTokens":4,"durationMs":0})");
  // The average is a floating-point field among integers, so 150 is written as 150.0 while the
  // counts have no decimal point.
  check_round_trip(TokenUsageSummary{3, 10, 20, 30, 150.0},
                   R"({"totalCalls":3,"totalPromptTokens":10,"totalCompletionTokens":20,"totalTokens":30,)"
                   R"("avgDurationMs":150.0})");
  // With no calls the average is 0.0, a number and not null, so a reader needs no special case.
  check_round_trip(TokenUsageSummary{},
                   R"({"totalCalls":0,"totalPromptTokens":0,"totalCompletionTokens":0,"totalTokens":0,)"
                   R"("avgDurationMs":0.0})");
  check_round_trip(FeatureUsageSummary{"decompose", 2, 3000},
                   R"({"feature":"decompose","totalCalls":2,"totalTokens":3000})");
  check_round_trip(ModelUsageBreakdown{"ollama", "llava", 5, 100, 50, 150},
                   R"({"provider":"ollama","modelName":"llava","totalCalls":5,"promptTokens":100,)"
                   R"("completionTokens":50,"totalTokens":150})");
}

TEST(ModelsRoundTrip, SyncAndSystemRecords) {
  check_round_trip(DeviceInfo{"d-1", "workstation", "Linux"},
                   R"({"deviceId":"d-1","deviceName":"workstation","os":"Linux"})");
  check_round_trip(SyncScope{true, false}, R"({"includeOriginals":true,"includeThumbnails":false})");
  // Byte totals are floating-point fields: three files of 3028 bytes make 9084.0, and the one
  // pending file 3028.0. The file counts beside them are integers and are written without a
  // decimal point.
  check_round_trip(SyncLocalSummary{3, 9084.0, 1, 3028.0, 0},
                   R"({"totalFileCount":3,"totalBytes":9084.0,"pendingFileCount":1,"pendingBytes":3028.0,)"
                   R"("missingFileCount":0})");
  check_round_trip(SyncLocalSummary{},
                   R"({"totalFileCount":0,"totalBytes":0.0,"pendingFileCount":0,"pendingBytes":0.0,)"
                   R"("missingFileCount":0})");
  // The size of 5000000000 bytes does not fit in 32 bits, so a narrower type anywhere on the path
  // would change it.
  check_round_trip(SyncPendingFile{"images/s-1/s-1.jpg", 5000000000.0, 1700000000.0},
                   R"({"path":"images/s-1/s-1.jpg","sizeBytes":5000000000.0,"mtimeSecs":1700000000.0})");
  // Sixty-four characters, the length of a SHA-256 digest in hexadecimal. The record takes it as
  // ordinary text.
  const std::string sha(64, 'a');
  check_round_trip(SyncRecordDto{"images/s-1/s-1.jpg", 1024.0, sha, std::nullopt, "drive-1"},
                   R"({"path":"images/s-1/s-1.jpg","sizeBytes":1024.0,"contentSha256":")" + sha +
                       R"(","localMtimeSecs":null,"remoteId":"drive-1"})");
  // The size is far beyond any 64-bit integer and is written with an exponent, 2.5e+20, including
  // the plus sign. Here the time is set and the remote id empty, the reverse of the record above.
  check_round_trip(SyncRecordDto{"thumbnails/s-1/s-1.jpg", 2.5e20, sha, 1.5, std::nullopt},
                   R"({"path":"thumbnails/s-1/s-1.jpg","sizeBytes":2.5e+20,"contentSha256":")" + sha +
                       R"(","localMtimeSecs":1.5,"remoteId":null})");
  // One bundle holds a row of every kind, and the samples' own texts are joined to form its
  // expected text. The lists must be written in declaration order: personas, images, chunks,
  // mappings, folders, templates, translations.
  check_round_trip(SyncBundleRows{{persona()},
                                  {source_image(), bare_image()},
                                  {chunk()},
                                  {mapping()},
                                  {folder()},
                                  {prompt_template()},
                                  {bundle_row()}},
                   R"({"personas":[)" + kPersona + R"(],"sourceImages":[)" + kSourceImage + "," + kBareImage +
                       R"(],"promptChunks":[)" + kChunk + R"(],"personaSourceImageMappings":[)" + kMapping +
                       R"(],"templateFolders":[)" + kFolder + R"(],"promptTemplates":[)" + kTemplate +
                       R"(],"tagTranslations":[)" + kBundleRow + "]}");
  // Empty tables keep their keys with an empty list. On reading, only the last of the seven lists
  // may be left out.
  check_round_trip(SyncBundleRows{},
                   R"({"personas":[],"sourceImages":[],"promptChunks":[],"personaSourceImageMappings":[],)"
                   R"("templateFolders":[],"promptTemplates":[],"tagTranslations":[]})");
  check_round_trip(CacheClearResult{1024.0, 2, 1},
                   R"({"freedBytes":1024.0,"removedFiles":2,"failedFiles":1})");
  check_round_trip(CacheClearResult{}, R"({"freedBytes":0.0,"removedFiles":0,"failedFiles":0})");
  // The version text ends in a bracket, so the sequence )" occurs inside the JSON and would close
  // an ordinary raw literal. The delimiter j prevents that; the second part has no such sequence
  // and needs none.
  check_round_trip(
      RuntimeInfo{"Linux", "12 (bookworm)", "x86_64", "0.1.0", "2.44.0", 16},
      R"j({"platform":"Linux","osVersion":"12 (bookworm)","arch":"x86_64","appVersion":"0.1.0",)j"
      R"("webviewVersion":"2.44.0","totalRamGb":16})");
  // The memory size is a signed number, so -1 must pass through unchanged.
  check_round_trip(RuntimeInfo{"Linux", std::nullopt, "x86_64", "0.1.0", std::nullopt, -1},
                   R"({"platform":"Linux","osVersion":null,"arch":"x86_64","appVersion":"0.1.0",)"
                   R"("webviewVersion":null,"totalRamGb":-1})");
  // Here the memory size is a floating-point field, 16.0, whereas the runtime record above writes
  // the field of the same key as an integer, 16.
  check_round_trip(SystemSpecs{"Debian GNU/Linux 12", 8, 16.0, "llvmpipe", 0.25, 8.0},
                   R"({"os":"Debian GNU/Linux 12","cpuCores":8,"totalRamGb":16.0,"gpuName":"llvmpipe",)"
                   R"("gpuVramGb":0.25,"availableDiskGb":8.0})");
  // Without a graphics card both of its fields are null, while a disk with no space left gives the
  // number 0.0.
  check_round_trip(SystemSpecs{"Unknown", 1, 0.5, std::nullopt, std::nullopt, 0.0},
                   R"({"os":"Unknown","cpuCores":1,"totalRamGb":0.5,"gpuName":null,"gpuVramGb":null,)"
                   R"("availableDiskGb":0.0})");
}

// An enum value is written as one quoted word, not as a number or an object. ExportFileKind is
// read back by exactly this spelling; the reader table refuses JSON and Csv with capitals.
TEST(ModelsEnums, WrittenAsBareLowerCaseNames) {
  EXPECT_EQ(json::to_json(SecureStorageStatus::Unlocked), "\"unlocked\"");
  EXPECT_EQ(json::to_json(SecureStorageStatus::Canceled), "\"canceled\"");
  EXPECT_EQ(json::to_json(SecureStorageStatus::Unavailable), "\"unavailable\"");
  EXPECT_EQ(json::to_json(ExportFileKind::Json), "\"json\"");
  EXPECT_EQ(json::to_json(ExportFileKind::Csv), "\"csv\"");
  // The extension comes without a dot, so whoever builds a file name must add it.
  EXPECT_EQ(export_file_extension(ExportFileKind::Json), "json");
  EXPECT_EQ(export_file_extension(ExportFileKind::Csv), "csv");
}

}  // namespace

namespace {

// Folds both outcomes into one string, "<ok>" or the error text, so that readers of many record
// types share one signature and fit in one table. The input is parsed as JSON first and must be
// well formed: broken JSON would throw here instead of becoming an error string.
template <class T>
std::string read_result(const std::string& text) {
  auto r = json::from_value<T>(NJ::parse(text));
  return r ? std::string("<ok>") : r.error();
}

struct ReadCase {
  const char* what;
  // Points to read_result for the record type under test, which is how the table holds cases for
  // many types without a template of its own.
  std::string (*read)(const std::string&);
  std::string input;
  // Either "<ok>" or the complete error message, without a position, since these reads start from
  // a parsed tree.
  const char* result;
};

// This and the fragments below have no outer braces, so a case can append further keys before
// closing the object. The description is left out, since it is optional and may be absent.
const std::string kPersonaRequired =
    R"("id":"p","name":"n","createdAt":"a","updatedAt":"b","localUpdatedAt":"c","isDeleted":false)";
const std::string kImageRequired = R"("id":"s","imageLocalPath":"images/s/s.jpg","createdAt":"a",)"
                                   R"("localUpdatedAt":"b","isDeleted":false)";
// Thirteen of the image's fourteen elements: two texts, eight nulls, two stamps and the deleted
// flag. The closing bracket is left to the user of the fragment.
const std::string kImage13 = R"(["s","p",null,null,null,null,null,null,null,null,"a","b",false)";
// Despite the name, localUpdatedAt and isDeleted are required as well. They are left out here so
// that cases can drop one or both and see which is reported.
const std::string kBundleRowRequired =
    R"("tagEn":"t","language":"ko","translatedText":"x","source":"cloud","createdAt":"a")";
// The isDeleted key is required too, and is left for the cases to add, omit or give a wrong type.
const std::string kTemplateRequired =
    R"("id":"t","title":"","tags":[],"variables":[],"createdAt":"a","updatedAt":"b","localUpdatedAt":"c")";
// The seventh list, tagTranslations, is the one a bundle may lack; the cases add it with good and
// bad content.
const std::string kSixLists =
    R"("personas":[],"sourceImages":[],"promptChunks":[],"personaSourceImageMappings":[],)"
    R"("templateFolders":[],"promptTemplates":[])";

// In an object an optional field may be absent or null. A field with a default may be absent, but
// null is refused unless the field is also optional: a persona's icon may be left out, not set to
// null. Unknown keys are skipped, and the first missing field in declaration order is the one
// reported. Types are not converted, so 0 is no boolean and "1" no number, though an integer
// serves where a floating-point number is expected. Meaning is not checked: a negative size
// passes.
TEST(ModelsReader, RecordSpecificMessages) {
  // In array form, a missing element is filled only if its field has a default, and the reported
  // length is the position of the first one that cannot be filled. A template array of 5 elements
  // lacks folderId and personaId, at positions 5 and 6, which have defaults; createdAt at position
  // 7 has none, so the message says 7. A bundle row of 6 reaches 8 in the same way. Optional
  // fields without a default must be present: three nulls are too few for an update, though the
  // empty object will do.
  const ReadCase cases[] = {
      // Persona
      {"persona predating the new fields", read_result<Persona>, "{" + kPersonaRequired + "}", "<ok>"},
      {"persona icon null", read_result<Persona>, "{" + kPersonaRequired + R"(,"icon":null})",
       "invalid type: null, expected a string"},
      {"persona icon empty", read_result<Persona>, "{" + kPersonaRequired + R"(,"icon":""})", "<ok>"},
      {"persona categories not a list", read_result<Persona>,
       "{" + kPersonaRequired + R"(,"targetCategories":"A"})",
       "invalid type: string \"A\", expected a sequence"},
      {"persona id and name numbers", read_result<Persona>, R"({"name":8,"id":7})",
       "invalid type: integer `7`, expected a string"},
      {"persona without description key", read_result<Persona>,
       R"({"id":"p","name":"n","createdAt":"a","updatedAt":"b","localUpdatedAt":"c","isDeleted":false})",
       "<ok>"},
      {"persona array 7", read_result<Persona>, R"(["p","n",null,"a","b","c",false])", "<ok>"},
      {"persona array 8", read_result<Persona>, R"(["p","n",null,"a","b","c",false,["SUBJECT"]])", "<ok>"},
      {"persona array 6", read_result<Persona>, R"(["p","n",null,"a","b","c"])",
       "invalid length 6, expected struct Persona with 9 elements"},
      {"persona array 3", read_result<Persona>, R"(["p","n",null])",
       "invalid length 3, expected struct Persona with 9 elements"},
      {"persona array 10", read_result<Persona>, R"(["p","n",null,"a","b","c",false,null,"user",1])",
       "invalid length 10, expected fewer elements in array"},
      {"persona as a string", read_result<Persona>, R"("p")",
       "invalid type: string \"p\", expected struct Persona"},
      // PersonaSourceImageMapping
      {"mapping isDeleted 0", read_result<PersonaSourceImageMapping>,
       R"({"id":"m","personaId":"p","sourceImageId":"s","localUpdatedAt":"a","isDeleted":0})",
       "invalid type: integer `0`, expected a boolean"},
      {"mapping extra createdAt", read_result<PersonaSourceImageMapping>,
       R"({"id":"m","personaId":"p","sourceImageId":"s","localUpdatedAt":"a","isDeleted":false,"createdAt":"x"})",
       "<ok>"},
      {"mapping array 4", read_result<PersonaSourceImageMapping>, R"(["m","p","s","a"])",
       "invalid length 4, expected struct PersonaSourceImageMapping with 5 elements"},
      // SourceImage
      {"image without isDemo", read_result<SourceImage>, "{" + kImageRequired + "}", "<ok>"},
      {"image isDemo null", read_result<SourceImage>, "{" + kImageRequired + R"(,"isDemo":null})",
       "invalid type: null, expected a boolean"},
      {"image width too large", read_result<SourceImage>, "{" + kImageRequired + R"(,"width":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"image width null", read_result<SourceImage>, "{" + kImageRequired + R"(,"width":null})", "<ok>"},
      {"image without createdAt", read_result<SourceImage>,
       R"({"id":"s","imageLocalPath":"p","localUpdatedAt":"b","isDeleted":false})",
       "missing field `createdAt`"},
      {"image without id and createdAt", read_result<SourceImage>,
       R"({"imageLocalPath":"p","localUpdatedAt":"b","isDeleted":false})", "missing field `id`"},
      {"image array 13", read_result<SourceImage>, kImage13 + "]", "<ok>"},
      {"image array 12", read_result<SourceImage>,
       R"(["s","p",null,null,null,null,null,null,null,null,"a","b"])",
       "invalid length 12, expected struct SourceImage with 14 elements"},
      // VaultSearchInput
      {"search without tags", read_result<VaultSearchInput>,
       R"({"unmappedOnly":false,"matchMode":"OR","subjectTypes":[],"limit":0})", "missing field `tags`"},
      {"search minimal", read_result<VaultSearchInput>,
       R"({"unmappedOnly":false,"tags":[],"matchMode":"","subjectTypes":[],"limit":1000})", "<ok>"},
      {"search limit negative", read_result<VaultSearchInput>,
       R"({"unmappedOnly":false,"tags":[],"matchMode":"","subjectTypes":[],"limit":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"search array 7", read_result<VaultSearchInput>, R"([null,false,[],"OR",null,[],null])",
       "invalid length 7, expected struct VaultSearchInput with 8 elements"},
      // DemoSeedInput and NewPromptChunk
      {"demo without subjectType", read_result<DemoSeedInput>,
       R"({"id":"d","originalName":"n","metadata":"{}","chunks":[]})", "<ok>"},
      {"demo without chunks", read_result<DemoSeedInput>, R"({"id":"d","originalName":"n","metadata":"{}"})",
       "missing field `chunks`"},
      {"demo chunk short array", read_result<DemoSeedInput>,
       R"({"id":"d","originalName":"n","metadata":"{}","chunks":[["SUBJECT","a, b"]]})",
       "invalid length 2, expected struct NewPromptChunk with 3 elements"},
      {"demo array 4", read_result<DemoSeedInput>, R"(["d","n","{}",null])",
       "invalid length 4, expected struct DemoSeedInput with 5 elements"},
      {"new chunk empty", read_result<NewPromptChunk>, "{}", "missing field `category`"},
      {"new chunk integer confidence", read_result<NewPromptChunk>,
       R"({"category":"SUBJECT","textEn":"a","confidence":1})", "<ok>"},
      {"new chunk text confidence", read_result<NewPromptChunk>,
       R"({"category":"SUBJECT","textEn":"a","confidence":"1"})", "invalid type: string \"1\", expected f64"},
      {"new chunk array", read_result<NewPromptChunk>, R"(["SUBJECT","a, b",0.5])", "<ok>"},
      {"text update only id", read_result<PromptChunkTextUpdate>, R"({"id":"c"})", "missing field `textEn`"},
      // PromptChunk
      {"chunk empty", read_result<PromptChunk>, "{}", "missing field `id`"},
      {"chunk text_en spelling", read_result<PromptChunk>,
       R"({"id":"c","sourceImageId":"s","category":"X","text_en":"a","confidence":1,"createdAt":"a",)"
       R"("localUpdatedAt":"b","isDeleted":false})",
       "missing field `textEn`"},
      {"chunk isDeleted 1", read_result<PromptChunk>,
       R"({"id":"c","sourceImageId":"s","category":"X","textEn":"a","confidence":1,"createdAt":"a",)"
       R"("localUpdatedAt":"b","isDeleted":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"chunk null category", read_result<PromptChunk>, R"(["c","s",null,"a",1,"a","b",false])",
       "invalid type: null, expected a string"},
      // Templates and folders
      {"template predating folder and persona", read_result<PromptTemplate>,
       "{" + kTemplateRequired + R"(,"isDeleted":false})", "<ok>"},
      {"template without isDeleted", read_result<PromptTemplate>, "{" + kTemplateRequired + "}",
       "missing field `isDeleted`"},
      {"template isDeleted 1", read_result<PromptTemplate>, "{" + kTemplateRequired + R"(,"isDeleted":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"template array 5", read_result<PromptTemplate>, R"(["t","",null,[],[]])",
       "invalid length 7, expected struct PromptTemplate with 11 elements"},
      {"template tag array", read_result<PromptTemplate>,
       R"(["t","",null,[["cat",null,null]],[],null,null,"a","b","c",false])", "<ok>"},
      {"template tag without text", read_result<PromptTemplate>,
       "{" + kTemplateRequired + R"(,"isDeleted":false,"tags":[{"category":"X"}]})", "missing field `text`"},
      {"update four nulls", read_result<UpdatePromptTemplate>, "[null,null,null,null]", "<ok>"},
      {"update three nulls", read_result<UpdatePromptTemplate>, "[null,null,null]",
       "invalid length 3, expected struct UpdatePromptTemplate with 4 elements"},
      {"update empty object", read_result<UpdatePromptTemplate>, "{}", "<ok>"},
      {"update tags not a list", read_result<UpdatePromptTemplate>, R"({"tags":{}})",
       "invalid type: map, expected a sequence"},
      {"new template extra keys", read_result<NewPromptTemplate>,
       R"({"id":"x","createdAt":"y","title":"T","tags":[],"variables":[]})", "<ok>"},
      {"new template without variables", read_result<NewPromptTemplate>, R"({"title":"T","tags":[]})",
       "missing field `variables`"},
      {"new folder name only", read_result<NewTemplateFolder>, R"({"name":"n"})", "<ok>"},
      {"new folder array", read_result<NewTemplateFolder>, R"([null,"n"])", "<ok>"},
      {"new folder name alone in array", read_result<NewTemplateFolder>, R"(["n"])",
       "invalid length 1, expected struct NewTemplateFolder with 2 elements"},
      {"folder array 6", read_result<TemplateFolder>, R"(["f",null,"n","a","b","c"])",
       "invalid length 6, expected struct TemplateFolder with 7 elements"},
      // Translations and embeddings
      {"bundle row array 6", read_result<TagTranslationBundleRow>, R"(["t","ko","x","cloud","a",null])",
       "invalid length 8, expected struct TagTranslationBundleRow with 10 elements"},
      {"bundle row without isDeleted", read_result<TagTranslationBundleRow>,
       "{" + kBundleRowRequired + R"(,"localUpdatedAt":"b"})", "missing field `isDeleted`"},
      {"bundle row without stamp and isDeleted", read_result<TagTranslationBundleRow>,
       "{" + kBundleRowRequired + "}", "missing field `localUpdatedAt`"},
      {"bundle row isDeleted 1", read_result<TagTranslationBundleRow>,
       "{" + kBundleRowRequired + R"(,"localUpdatedAt":"b","isDeleted":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"new translation without source", read_result<NewTagTranslation>,
       R"({"tagEn":"t","language":"ko","translatedText":"x"})", "missing field `source`"},
      {"embedding byte 256", read_result<NewTagEmbedding>,
       R"({"tagKey":"k","tagText":"K","modelId":"m","dim":1,"embedding":[0,256]})",
       "invalid value: integer `256`, expected u8"},
      {"embedding byte -1", read_result<NewTagEmbedding>,
       R"({"tagKey":"k","tagText":"K","modelId":"m","dim":1,"embedding":[-1]})",
       "invalid value: integer `-1`, expected u8"},
      {"embedding byte 1.5", read_result<NewTagEmbedding>,
       R"({"tagKey":"k","tagText":"K","modelId":"m","dim":1,"embedding":[1.5]})",
       "invalid type: floating point `1.5`, expected u8"},
      {"embedding length not dim*4", read_result<NewTagEmbedding>,
       R"({"tagKey":"k","tagText":"K","modelId":"m","dim":384,"embedding":[1,2,3]})", "<ok>"},
      {"embedding dim fraction", read_result<NewTagEmbedding>,
       R"({"tagKey":"k","tagText":"K","modelId":"m","dim":384.5,"embedding":[]})",
       "invalid type: floating point `384.5`, expected i32"},
      {"embedding dim too large", read_result<NewTagEmbedding>,
       R"({"tagKey":"k","tagText":"K","modelId":"m","dim":2147483648,"embedding":[]})",
       "invalid value: integer `2147483648`, expected i32"},
      // Token usage
      {"usage without totals", read_result<NewTokenUsageLog>,
       R"({"provider":"p","modelName":"m","feature":"f","promptTokens":1,"completionTokens":2})",
       "missing field `totalTokens`"},
      {"usage negative tokens", read_result<NewTokenUsageLog>,
       R"({"provider":"p","modelName":"m","feature":"f","promptTokens":-1,"completionTokens":2,"totalTokens":3})",
       "invalid value: integer `-1`, expected u32"},
      {"usage float tokens", read_result<NewTokenUsageLog>,
       R"({"provider":"p","modelName":"m","feature":"f","promptTokens":12.0,"completionTokens":2,"totalTokens":3})",
       "invalid type: floating point `12.0`, expected u32"},
      {"usage array 7", read_result<NewTokenUsageLog>, R"(["p","m","f",null,1,2,3])",
       "invalid length 7, expected struct NewTokenUsageLog with 8 elements"},
      // Sync
      {"checkpoint three keys", read_result<SyncRecordDto>,
       R"({"path":"p","sizeBytes":1,"contentSha256":"h"})", "<ok>"},
      {"checkpoint array 4", read_result<SyncRecordDto>, R"(["p",1,"h",null])",
       "invalid length 4, expected struct SyncRecordDto with 5 elements"},
      {"checkpoint size text", read_result<SyncRecordDto>,
       R"({"path":"p","sizeBytes":"5","contentSha256":"h"})", "invalid type: string \"5\", expected f64"},
      {"checkpoint size negative", read_result<SyncRecordDto>,
       R"({"path":"p","sizeBytes":-1,"contentSha256":"h"})", "<ok>"},
      {"scope integer", read_result<SyncScope>, R"({"includeOriginals":1,"includeThumbnails":false})",
       "invalid type: integer `1`, expected a boolean"},
      {"bundle empty object", read_result<SyncBundleRows>, "{}", "missing field `personas`"},
      {"bundle six lists", read_result<SyncBundleRows>, "{" + kSixLists + "}", "<ok>"},
      {"bundle translations null", read_result<SyncBundleRows>,
       "{" + kSixLists + R"(,"tagTranslations":null})", "invalid type: null, expected a sequence"},
      {"bundle personas null", read_result<SyncBundleRows>,
       R"({"personas":null,"sourceImages":[],"promptChunks":[],"personaSourceImageMappings":[],)"
       R"("templateFolders":[],"promptTemplates":[]})",
       "invalid type: null, expected a sequence"},
      {"bundle unknown table", read_result<SyncBundleRows>, "{" + kSixLists + R"(,"recipes":[1,2]})", "<ok>"},
      {"bundle array 6", read_result<SyncBundleRows>, "[[],[],[],[],[],[]]", "<ok>"},
      {"bundle array 5", read_result<SyncBundleRows>, "[[],[],[],[],[]]",
       "invalid length 5, expected struct SyncBundleRows with 7 elements"},
      {"bundle one bad persona", read_result<SyncBundleRows>,
       R"({"personas":[{)" + kPersonaRequired +
           R"(},{"id":"q"}],"sourceImages":[],"promptChunks":[],)"
           R"("personaSourceImageMappings":[],"templateFolders":[],"promptTemplates":[]})",
       "missing field `name`"},
      {"bundle bad translation row", read_result<SyncBundleRows>,
       "{" + kSixLists + R"(,"tagTranslations":[["t","ko","x","cloud","a",null]]})",
       "invalid length 8, expected struct TagTranslationBundleRow with 10 elements"},
      // ExportFileKind
      {"kind json", read_result<ExportFileKind>, R"("json")", "<ok>"},
      {"kind csv", read_result<ExportFileKind>, R"("csv")", "<ok>"},
      {"kind JSON", read_result<ExportFileKind>, R"("JSON")",
       "unknown variant `JSON`, expected `json` or `csv`"},
      {"kind Csv", read_result<ExportFileKind>, R"("Csv")",
       "unknown variant `Csv`, expected `json` or `csv`"},
      {"kind pdf", read_result<ExportFileKind>, R"("pdf")",
       "unknown variant `pdf`, expected `json` or `csv`"},
      {"kind number", read_result<ExportFileKind>, "1", "invalid type: integer `1`, expected string or map"},
      {"kind null", read_result<ExportFileKind>, "null", "invalid type: null, expected string or map"},
      {"kind list", read_result<ExportFileKind>, R"(["json"])",
       "invalid type: sequence, expected string or map"},
      {"kind map", read_result<ExportFileKind>, R"({"csv":null})", "<ok>"},
      {"kind map value", read_result<ExportFileKind>, R"({"csv":true})",
       "invalid type: boolean `true`, expected unit"},
      {"kind map unknown", read_result<ExportFileKind>, R"({"pdf":null})",
       "unknown variant `pdf`, expected `json` or `csv`"},
      {"kind empty map", read_result<ExportFileKind>, "{}",
       "invalid value: map, expected map with a single key"},
      {"kind two keys", read_result<ExportFileKind>, R"({"csv":null,"json":null})",
       "invalid value: map, expected map with a single key"},
  };
  // A failed case does not stop the loop, so one run lists every message that changed. The label
  // and the input are printed because the cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.result) << c.what << ": " << c.input;
}

TEST(ModelsReader, DefaultsInObjectAndArrayForm) {
  // This text has neither categories, icon nor description, so all three must come from the
  // reader.
  const std::string persona_object = "{" + kPersonaRequired + "}";
  const std::string persona_null_categories = "{" + kPersonaRequired + R"(,"targetCategories":null})";
  // Seven elements end at the deleted flag; categories and icon, the last two fields, are filled
  // in. The description stands as null, because an array cannot skip an element in the middle.
  const std::string persona_array = R"(["p","n",null,"a","b","c",false])";
  for (const auto& text : {persona_object, persona_null_categories, persona_array}) {
    auto p = json::from_value<Persona>(NJ::parse(text));
    ASSERT_TRUE(p) << text;
    // Absent and null categories both leave the field unset, which is not the same as an empty
    // list, as the next case shows.
    EXPECT_FALSE(p->target_categories) << text;
    // The default icon is the word "user", not an empty string; an empty icon given in the input
    // is accepted as it is.
    EXPECT_EQ(p->icon, "user") << text;
    EXPECT_FALSE(p->description) << text;
  }
  auto empty_categories =
      json::from_value<Persona>(NJ::parse("{" + kPersonaRequired + R"(,"targetCategories":[]})"));
  ASSERT_TRUE(empty_categories);
  // The field must hold a value before its content is looked at: an empty list is a set value here
  // and must not collapse into the unset state.
  ASSERT_TRUE(empty_categories->target_categories);
  EXPECT_TRUE(empty_categories->target_categories->empty());
  // Eight elements set the categories and leave only the icon to its default, so defaults are
  // filled in one by one, not as a group.
  auto eight = json::from_value<Persona>(NJ::parse(R"(["p","n",null,"a","b","c",false,["SUBJECT"]])"));
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->target_categories, std::vector<std::string>{"SUBJECT"});
  EXPECT_EQ(eight->icon, "user");

  // The object lacks the isDemo key and the array stops one element short of it; both must give
  // false. The width is absent in the object and null in the array, and is unset either way.
  for (const auto& text : {"{" + kImageRequired + "}", kImage13 + "]"}) {
    auto s = json::from_value<SourceImage>(NJ::parse(text));
    ASSERT_TRUE(s) << text;
    EXPECT_FALSE(s->is_demo) << text;
    EXPECT_FALSE(s->width) << text;
  }

  // A template without folder and persona keys still reads, with both unset. The description, also
  // absent, is unset rather than empty, unlike the title, which is given as an empty string.
  auto tmpl = json::from_value<PromptTemplate>(NJ::parse("{" + kTemplateRequired + R"(,"isDeleted":false})"));
  ASSERT_TRUE(tmpl);
  EXPECT_FALSE(tmpl->folder_id);
  EXPECT_FALSE(tmpl->persona_id);
  EXPECT_FALSE(tmpl->description);

  // The two rows differ only in how three fields are left empty: here their keys are absent, below
  // they are null.
  const std::string row_absent = "{" + kBundleRowRequired + R"(,"localUpdatedAt":"b","isDeleted":false})";
  const std::string row_nulls = "{" + kBundleRowRequired +
                                R"(,"updatedAt":null,"previousText":null,"previousSource":null,)"
                                R"("localUpdatedAt":"b","isDeleted":false})";
  auto absent = json::from_value<TagTranslationBundleRow>(NJ::parse(row_absent));
  auto nulls = json::from_value<TagTranslationBundleRow>(NJ::parse(row_nulls));
  ASSERT_TRUE(absent);
  ASSERT_TRUE(nulls);
  // Comparing the whole records shows that absence and null cannot be told apart after reading.
  EXPECT_TRUE(*absent == *nulls);
  EXPECT_FALSE(absent->updated_at || absent->previous_text || absent->previous_source);
  // Writing the row that lacked the keys puts them back as null, so a row read and written again
  // has the full set of ten keys.
  EXPECT_EQ(
      json::to_json(*absent),
      R"({"tagEn":"t","language":"ko","translatedText":"x","source":"cloud","createdAt":"a",)"
      R"("updatedAt":null,"previousText":null,"previousSource":null,"localUpdatedAt":"b","isDeleted":false})");

  // The second text is wrapped in std::string because the braces need elements of a single type.
  // The array of six lists stops just before the translations, matching the object that lacks
  // their key.
  for (const std::string& text : {"{" + kSixLists + "}", std::string("[[],[],[],[],[],[]]")}) {
    auto b = json::from_value<SyncBundleRows>(NJ::parse(text));
    ASSERT_TRUE(b) << text;
    EXPECT_TRUE(b->tag_translations.empty()) << text;
  }

  // An enum may also come as a map with one key, the variant's name, and null as its value. The
  // table above checks that this is accepted; here the value it gives is checked.
  auto kind = json::from_value<ExportFileKind>(NJ::parse(R"({"csv":null})"));
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, ExportFileKind::Csv);
  // The integer 1 is read into a floating-point field, so it comes out as 1.0 when written again:
  // the number is the same, the text is not.
  auto confidence =
      json::from_value<NewPromptChunk>(NJ::parse(R"({"category":"S","textEn":"a","confidence":1})"));
  ASSERT_TRUE(confidence);
  EXPECT_EQ(confidence->confidence, 1.0);
  EXPECT_EQ(json::to_json(*confidence), R"({"category":"S","textEn":"a","confidence":1.0})");
}

// Stored template tags are read back from their column text: keys in text
// order, repeats refused, and every message carries the position.
TEST(ModelsReader, StoredTemplateTags) {
  struct Case {
    const char* text;
    const char* result;  // without the position suffix
  };
  // Reading from text sees both copies of a repeated key and can refuse them. A parsed
  // nlohmann::json tree holds a key once, so the reader table, which starts from such trees, has
  // no case for it.
  const Case cases[] = {
      {R"([{"text":"cat","category":null,"translation":null}])", "<ok>"},
      {"[]", "<ok>"},
      {R"([{"text":"cat","text":"dog"}])", "duplicate field `text`"},
      {R"([{"category":"X"}])", "missing field `text`"},
      {R"([["cat",null]])", "invalid length 2, expected struct PromptTemplateTag with 3 elements"},
      {R"({"text":"cat"})", "invalid type: map, expected a sequence"},
  };
  // Both outcomes are reduced to a string, as read_result does, but through the reader for stored
  // text.
  for (const auto& c : cases) {
    auto r = json::from_stored_text<std::vector<PromptTemplateTag>>(c.text);
    std::string got = r ? std::string("<ok>") : r.error();
    std::string want = c.result;
    // The line is fixed, as each input is a single line, but the column number is left open.
    if (want != "<ok>") want += " at line 1 column ";
    // Only the start of the message is compared, up to the length of the wanted text, so whatever
    // column follows is accepted. For a case that should succeed the first four characters must be
    // "<ok>", which an error message does not match.
    EXPECT_EQ(got.substr(0, want.size()), want) << c.text;
  }
  // One list may mix both forms: the first tag is an array with all three elements, the second an
  // object with its text alone. Written again, both become objects with all three keys.
  auto tags = json::from_stored_text<std::vector<PromptTemplateTag>>(R"([["cat",null,null],{"text":"dog"}])");
  ASSERT_TRUE(tags);
  EXPECT_EQ(
      json::to_json(*tags),
      R"([{"text":"cat","category":null,"translation":null},{"text":"dog","category":null,"translation":null}])");
}

TEST(ModelsTraits, NamesModulesAndDocs) {
  // The module is a fixed text kept with each record and enum, and its form varies: a bare word
  // for the persona, a full path for the others checked here.
  EXPECT_EQ(json::RecordTraits<Persona>::module, "persona");
  EXPECT_EQ(json::RecordTraits<DemoSeedInput>::module, "corvana_lib::demo_seed");
  EXPECT_EQ(json::RecordTraits<ThumbnailBackfillReport>::module, "corvana_lib::commands::thumbnail_commands");
  EXPECT_EQ(json::EnumTraits<ExportFileKind>::module, "corvana_lib::commands::export_commands");
  EXPECT_EQ(json::EnumTraits<SecureStorageStatus>::module, "corvana_lib::secure_storage::vault");
  // These names appear word for word in the length errors above, with the number of fields in
  // them. Adding a field to one of these records changes the count, and the expected messages must
  // change with it.
  EXPECT_EQ(json::record_array_name<SyncBundleRows>(), "struct SyncBundleRows with 7 elements");
  EXPECT_EQ(json::record_array_name<PromptTemplate>(), "struct PromptTemplate with 11 elements");
  EXPECT_EQ(json::record_array_name<SourceImage>(), "struct SourceImage with 14 elements");
  // Only the three defaulted fields of the bundle row carry a default.
  std::vector<std::string> defaulted;
  // Visits the fields in declaration order and collects the keys of those marked with a default,
  // so the list below checks their order as well.
  json::for_each_field<TagTranslationBundleRow>([&](const auto& f, size_t) {
    if (f.has_default) defaulted.emplace_back(f.key);
  });
  // These three stand at positions 5, 6 and 7 of the row. A row array that ends after createdAt or
  // later can therefore be filled up to localUpdatedAt at position 8, which has no default; this
  // is why the short rows above report length 8.
  EXPECT_EQ(defaulted, (std::vector<std::string>{"updatedAt", "previousText", "previousSource"}));
}

}  // namespace
