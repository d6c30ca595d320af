#pragma once
// The front end's files, embedded in the executable at build time: one Brotli
// stream per file, decompressed per request, plus the script hash sources the
// content-security policy lists so that the pages' own scripts may run.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.hpp"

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
// The first `n` bytes a Brotli stream decodes to (fewer when it is shorter),
// without decoding the rest.
std::string brotli_decode_prefix(std::string_view stream, std::size_t n);

// The decoded bytes of an embedded file, shared by every answer that sends
// them at the same time and let go when the last of those ends: a crowd of
// clients asking for one file holds one copy, not one each. Nothing when the
// stream is damaged.
std::shared_ptr<const std::string> shared_decoded(const EmbeddedAsset& asset);

// Bytes shared with other answers, handed out a slice at a time.
class SharedBytesSource : public http::BodySource {
 public:
  explicit SharedBytesSource(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)), rest_(*bytes_) {}
  std::uint64_t size() const override { return bytes_->size(); }
  std::optional<std::string_view> next(std::size_t max) override {
    std::string_view piece = rest_.substr(0, max);
    rest_.remove_prefix(piece.size());
    // Let go as soon as all is handed out, not when the connection ends.
    if (rest_.empty() && piece.empty()) bytes_.reset();
    return piece;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::string_view rest_;
};

// Bytes that live as long as the process (the embedded files), sent as they are.
class StaticBytesSource : public http::BodySource {
 public:
  explicit StaticBytesSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<std::string_view> next(std::size_t max) override {
    std::string_view piece = bytes_.substr(0, max);
    bytes_.remove_prefix(piece.size());
    return piece;
  }

 private:
  std::string_view bytes_;
};

}  // namespace corvana::shell
