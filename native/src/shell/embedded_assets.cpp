/*
 * Finds embedded files by key and turns their stored Brotli streams back into bytes. Lookup is a
 * binary search, so the table must already be sorted by key. Whole files go through brotli_decode,
 * which checks the recorded size; get and list make a fresh copy per call, while shared_decoded
 * lets simultaneous callers hold one.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <mutex>

namespace corvana::shell {

std::optional<std::string> brotli_decode(std::string_view stream, std::size_t expected_size) {
  std::string out(expected_size, '\0');
  // The decoder wants room for at least one byte, even for an empty file.
  uint8_t spare = 0;
  uint8_t* dst = expected_size ? reinterpret_cast<uint8_t*>(out.data()) : &spare;
  std::size_t decoded = expected_size ? expected_size : 1;
  if (BrotliDecoderDecompress(stream.size(), reinterpret_cast<const uint8_t*>(stream.data()), &decoded,
                              dst) != BROTLI_DECODER_RESULT_SUCCESS)
    return std::nullopt;
  // A shorter result is still a success to the decoder, so the size is compared here; with
  // expected_size 0, a stream yielding one byte fits in spare, sets decoded to 1 and is refused.
  if (decoded != expected_size) return std::nullopt;
  return out;
}

std::string brotli_decode_prefix(std::string_view stream, std::size_t n) {
  std::string out(n, '\0');
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return {};
  std::size_t avail_in = stream.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  std::size_t avail_out = n;
  uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data());
  while (avail_out > 0) {
    BrotliDecoderResult r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Success, an error or exhausted input ends the loop early, keeping the bytes produced so far.
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
  }
  BrotliDecoderDestroyInstance(st);
  out.resize(n - avail_out);
  return out;
}

std::shared_ptr<const std::string> shared_decoded(const EmbeddedAsset& asset) {
  static std::mutex m;
  // Weak entries do not keep the bytes alive; the address is the key, so an asset must not move.
  static std::map<const EmbeddedAsset*, std::weak_ptr<const std::string>> live;
  // Held through the decode, so a second caller for the same file waits and can then take the
  // first one's copy.
  std::lock_guard lk(m);
  auto& slot = live[&asset];
  if (auto bytes = slot.lock()) return bytes;
  auto bytes = brotli_decode(asset.stored, asset.size);
  if (!bytes) return nullptr;
  auto shared = std::make_shared<const std::string>(std::move(*bytes));
  slot = shared;
  return shared;
}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(assets.begin(), assets.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  // lower_bound may land on the next greater key, so equality is checked.
  if (it == assets.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
  const EmbeddedAsset* a = find(key);
  if (!a) return std::nullopt;
  return brotli_decode(a->stored, a->size);
}

std::vector<std::pair<std::string, std::string>> EmbeddedAssetTable::list() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(assets.size());
  for (const auto& a : assets)
    if (auto bytes = brotli_decode(a.stored, a.size)) out.emplace_back(a.key, std::move(*bytes));
  return out;
}

std::vector<CspHashSource> EmbeddedAssetTable::hashes_for(std::string_view page_key) const {
  std::vector<CspHashSource> out = global_hashes;
  if (auto it = page_hashes.find(page_key); it != page_hashes.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

}  // namespace corvana::shell
