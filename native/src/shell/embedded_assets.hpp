#pragma once
// The front end's files, embedded in the executable at build time: one Brotli
// stream per file, decompressed per request, plus the script hash sources the
// content-security policy lists so that the pages' own scripts may run.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvana::shell {

struct CspHashSource {
  enum class Kind { script, style };
  Kind kind = Kind::script;
  std::string_view source;  // "'sha256-<base64>'"
};

struct EmbeddedAsset {
  std::string key;          // "/" + the path inside the front end's output directory
  std::string_view stored;  // the Brotli stream
  std::size_t size = 0;     // bytes after decompression
};

struct EmbeddedAssetTable {
  std::vector<EmbeddedAsset> assets;  // sorted by key
  std::vector<CspHashSource> global_hashes;
  std::map<std::string, std::vector<CspHashSource>, std::less<>> page_hashes;

  const EmbeddedAsset* find(std::string_view key) const;
  // The decompressed bytes, or nothing when the key is not in the table (or
  // its stream is damaged, which a build never produces).
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::pair<std::string, std::string>> list() const;
  // The global sources followed by the page's own.
  std::vector<CspHashSource> hashes_for(std::string_view page_key) const;
};

// The table built into this executable.
const EmbeddedAssetTable& embedded_assets();

// Decodes one Brotli stream; nothing when it is damaged or does not decode to
// exactly `expected_size` bytes.
std::optional<std::string> brotli_decode(std::string_view stream, std::size_t expected_size);

}  // namespace corvana::shell
