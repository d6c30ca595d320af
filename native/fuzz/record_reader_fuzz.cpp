// Feeds arbitrary bytes to the record readers (request values, large
// requests read in place from their text, and stored text) and to the
// storage-path rule. Besides not crashing, it checks what
// the readers accept: a record that reads must be written as text that reads
// back to the same record, and a path the rule accepts must stay inside the
// directory it is joined onto.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/text_source.hpp"
#include "models/demo_seed_input.hpp"
#include "models/export_file_kind.hpp"
#include "models/prompt_template.hpp"
#include "models/source_image.hpp"
#include "models/sync_local.hpp"
#include "models/tag_embedding.hpp"
#include "models/tag_translation.hpp"
#include "models/template_folder.hpp"
#include "models/token_usage.hpp"
#include "util/storage_path.hpp"

namespace {

using corvana::json::from_stored_text;
using corvana::json::from_value;
using corvana::json::to_json;
namespace m = corvana::models;

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "record_reader_fuzz: %s\n", what);
  abort();
}

// The written text of a record read back through both readers.
template <class T>
void check_written(const T& value) {
  std::string text = to_json(value);
  auto stored = from_stored_text<T>(text);
  if (!stored) fail(("written text does not read back as stored text: " + stored.error()).c_str());
  if (!(*stored == value)) fail("stored read-back differs");
  if (to_json(*stored) != text) fail("second write differs");
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Texts taken from stored JSON may hold bytes the request parser refuses
  // (it checks UTF-8); those values never came through a request.
  if (parsed.is_discarded()) return;
  auto again = from_value<T>(parsed);
  if (!again) fail(("written text does not read back as a request: " + again.error()).c_str());
  if (!(*again == value)) fail("request read-back differs");
}

template <class T>
void from_request(const nlohmann::json& j) {
  auto r = from_value<T>(j);
  if (r) check_written(*r);
}

// A large request read in place must read what the parsed request reads:
// the check takes only texts the parser takes, and a record read from the
// text is the record read from the parsed document.
template <class T>
void from_checked_text(const corvana::json::TextDocument* doc, const nlohmann::json* j) {
  if (!doc) return;
  if (!j) fail("the text check took a text the request parser refuses");
  T out{};
  const std::string err = corvana::json::Codec<T>::template read<corvana::json::TextSource>(doc->root(), out);
  if (!err.empty()) return;  // left to the parsed document, as the host does
  auto again = from_value<T>(*j);
  if (!again) fail(("read in place but not from the parsed request: " + again.error()).c_str());
  if (to_json(*again) != to_json(out)) fail("read in place differs from the parsed request");
}

template <class T>
void from_stored(std::string_view text) {
  auto r = from_stored_text<T>(text);
  if (r) check_written(*r);
}

template <class... T>
void every_reader(const nlohmann::json* j, std::string_view text) {
  if (j) (from_request<T>(*j), ...);
  auto checked = corvana::json::TextDocument::check(std::string(text));
  (from_checked_text<T>(checked ? &*checked : nullptr, j), ...);
  (from_stored<T>(text), ...);
}

void check_storage_path(std::string_view text) {
  auto r = corvana::validate_storage_path(text);
  if (!r) return;
  const std::filesystem::path& p = *r;
  if (p.empty() || p.is_absolute() || p.has_root_path()) fail("accepted path is not relative");
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos ||
        s.find('\0') != std::string::npos)
      fail("accepted path has a bad segment");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  std::string_view text(begin, size);

  auto parsed = nlohmann::json::parse(begin, begin + size, nullptr, /*allow_exceptions=*/false);
  const nlohmann::json* request = parsed.is_discarded() ? nullptr : &parsed;

  every_reader<m::SyncBundleRows, m::SourceImage, m::Persona, m::PromptTemplate, m::PromptTemplateTag,
               std::vector<m::PromptTemplateTag>, std::vector<std::string>, m::NewPromptTemplate,
               m::UpdatePromptTemplate, m::NewTemplateFolder, m::VaultSearchInput, m::VaultSearchPage,
               m::DemoSeedInput, m::NewTagEmbedding, m::NewTagTranslation, m::TagTranslationBundleRow,
               m::NewTokenUsageLog, m::SyncRecordDto, m::SyncScope, m::ExportFileKind>(request, text);

  check_storage_path(text);
  return 0;
}
