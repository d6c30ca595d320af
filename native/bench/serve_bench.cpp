// Figures behind the browser host's request limits and answer compression:
// the size of a sync bundle as JSON for a generated library (the largest
// legitimate request body), and what compressing such an answer costs and
// saves for each coding the host offers.
//
//   serve_bench [IMAGES ...]     (default: 10000 100000)
//
// The library is shaped like the one library_bench seeds: about ten chunks of
// about ten tags per image, drawn from 20,000 tags, one persona mapping per
// image, and a translation per tag.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/sync_local.hpp"
#include "shell/serve_host.hpp"

using namespace corvana;

namespace {

std::string uuid_like(std::mt19937_64& rng) {
  static const char* hex = "0123456789abcdef";
  std::string s(36, '-');
  for (int i = 0; i < 36; ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) s[i] = hex[rng() & 15];
  return s;
}

std::string tag_name(int rank) { return "tag word " + std::to_string(rank); }

models::SyncBundleRows generate(int images, std::mt19937_64& rng) {
  const char* stamp = "2026-01-02 03:04:05";
  const int tags = 20000;
  // A Zipf-like pick: small ranks far more often.
  std::uniform_real_distribution<double> u(0, 1);
  auto pick_tag = [&] { return static_cast<int>(std::pow(double(tags), u(rng))) - 1; };

  models::SyncBundleRows rows;
  for (int p = 0; p < 20; ++p) {
    models::Persona persona;
    persona.id = uuid_like(rng);
    persona.name = "Persona " + std::to_string(p);
    persona.description = "A persona of the generated library";
    persona.created_at = persona.updated_at = persona.local_updated_at = stamp;
    rows.personas.push_back(persona);
  }
  const char* categories[] = {"subject", "style", "lighting", "composition", "color",
                              "mood",    "camera", "background", "details", "medium"};
  for (int i = 0; i < images; ++i) {
    models::SourceImage image;
    image.id = uuid_like(rng);
    image.image_local_path = "images/" + image.id + "/" + image.id + ".jpg";
    image.thumbnail_local_path = "thumbnails/" + image.id + "/" + image.id + ".jpg";
    image.width = 1024;
    image.height = 1536;
    image.file_size_bytes = 734521;
    image.original_name = "reference-" + std::to_string(i) + ".jpg";
    image.metadata = R"({"model":"gpt-4o-mini","analyzedAt":"2026-01-02T03:04:05Z","tips":"Keep the light soft."})";
    image.subject_type = "person";
    image.subject_type_source = "model";
    image.created_at = image.local_updated_at = stamp;
    models::PersonaSourceImageMapping mapping;
    mapping.id = uuid_like(rng);
    mapping.persona_id = rows.personas[i % rows.personas.size()].id;
    mapping.source_image_id = image.id;
    mapping.local_updated_at = stamp;
    rows.persona_source_image_mappings.push_back(mapping);
    for (const char* category : categories) {
      models::PromptChunk chunk;
      chunk.id = uuid_like(rng);
      chunk.source_image_id = image.id;
      chunk.category = category;
      for (int t = 0; t < 10; ++t) chunk.text_en += (t ? ", " : "") + tag_name(pick_tag());
      chunk.confidence = 0.87;
      chunk.created_at = chunk.local_updated_at = stamp;
      rows.prompt_chunks.push_back(std::move(chunk));
    }
    rows.source_images.push_back(std::move(image));
  }
  for (int t = 0; t < tags; ++t) {
    models::TagTranslationBundleRow tr;
    tr.tag_en = tag_name(t);
    tr.language = "de";
    tr.translated_text = "Schlagwort " + std::to_string(t);
    tr.source = "model";
    tr.created_at = tr.local_updated_at = stamp;
    rows.tag_translations.push_back(std::move(tr));
  }
  return rows;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};

  std::printf("apply_sync_bundle body cap: %zu MB; default command cap: %zu MB; import upload cap: %zu MB\n",
              shell::command_body_cap("apply_sync_bundle") >> 20, shell::command_body_cap("dev_log") >> 20,
              shell::kImportUploadCap >> 20);
  std::printf("%-8s %14s %-6s %12s %10s %12s\n", "images", "bundle bytes", "coding", "compressed", "ratio",
              "compress ms");
  for (int n : sizes) {
    std::mt19937_64 rng(42);
    models::SyncBundleRows rows = generate(n, rng);
    std::string text;
    json::write(text, rows);
    // The body the page sends: the rows under their argument key.
    const std::size_t body = text.size() + std::string(R"({"rows":})").size();
    for (const char* coding : {"gzip", "br"}) {
      std::string encoding;
      auto start = std::chrono::steady_clock::now();
      auto packed = shell::compress_answer(coding, text, encoding);
      double ms = ms_since(start);
      std::size_t size = packed ? packed->size() : text.size();
      std::printf("%-8d %14zu %-6s %12zu %9.1fx %12.1f\n", n, body, coding, size, double(text.size()) / size, ms);
    }
    if (body > shell::command_body_cap("apply_sync_bundle"))
      std::printf("  the bundle of %d images is over the apply_sync_bundle cap\n", n);
  }
  return 0;
}
