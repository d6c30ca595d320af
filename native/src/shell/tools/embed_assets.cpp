// Build-time tool: turns the front end's output directory into the embedded
// asset table. Every file is compressed as one Brotli stream; the streams are
// concatenated into one blob that an assembler file pulls in with .incbin, and
// a C++ source describes the table (keys, offsets, sizes) and the script hash
// sources of the content-security policy.
//
//   embed_assets <dist dir> <out blob> <out .S> <out .cpp>
//
// A missing dist directory yields a one-page placeholder, so the back end
// builds and runs without a front-end build.
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// --- SHA-256 (FIPS 180-4) ---------------------------------------------------

class Sha256 {
 public:
  static std::array<uint8_t, 32> digest(const std::string& data) {
    Sha256 s;
    s.update(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return s.finish();
  }

 private:
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

  uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block_[64];
  size_t block_len_ = 0;
  uint64_t total_ = 0;

  static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void compress(const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
             uint32_t(p[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      uint32_t ch = (e & f) ^ (~e & g);
      uint32_t t1 = h + s1 + ch + k[i] + w[i];
      uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      uint32_t t2 = s0 + maj;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }

  void update(const uint8_t* p, size_t n) {
    total_ += n;
    while (n > 0) {
      size_t take = std::min(n, 64 - block_len_);
      std::copy(p, p + take, block_ + block_len_);
      block_len_ += take;
      p += take;
      n -= take;
      if (block_len_ == 64) {
        compress(block_);
        block_len_ = 0;
      }
    }
  }

  std::array<uint8_t, 32> finish() {
    uint64_t bits = total_ * 8;
    uint8_t pad = 0x80;
    update(&pad, 1);
    uint8_t zero = 0;
    while (block_len_ != 56) update(&zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
    update(len, 8);
    std::array<uint8_t, 32> out;
    for (int i = 0; i < 8; ++i) {
      out[4 * i] = uint8_t(h_[i] >> 24);
      out[4 * i + 1] = uint8_t(h_[i] >> 16);
      out[4 * i + 2] = uint8_t(h_[i] >> 8);
      out[4 * i + 3] = uint8_t(h_[i]);
    }
    return out;
  }
};

std::string base64(const uint8_t* p, size_t n) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t(p[i]) << 16;
    if (i + 1 < n) v |= uint32_t(p[i + 1]) << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? alphabet[v & 63] : '=';
  }
  return out;
}

std::string script_source(const std::string& text) {
  auto d = Sha256::digest(text);
  return "'sha256-" + base64(d.data(), d.size()) + "'";
}

// --- inputs -----------------------------------------------------------------

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return bool(in) || in.eof();
}

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The text of every <script ...>...</script> element with content, in
// document order, exactly as written between the tags.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::string l = lower(html);
  size_t pos = 0;
  while (true) {
    size_t open = l.find("<script", pos);
    if (open == std::string::npos) break;
    char after = open + 7 < l.size() ? l[open + 7] : '\0';
    if (!(after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '\r' || after == '/')) {
      pos = open + 7;
      continue;
    }
    size_t tag_end = l.find('>', open);
    if (tag_end == std::string::npos) break;
    size_t close = l.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    std::string content = html.substr(tag_end + 1, close - tag_end - 1);
    if (!content.empty()) out.push_back(std::move(content));
    pos = close + 8;
  }
  return out;
}

// The best quality for the small files; a slightly lower one with a larger
// window for the big ones (the runtime's WebAssembly), which at the best
// quality would cost a minute of every build for a few percent.
bool compress(const std::string& in, std::string& out) {
  const bool big = in.size() > (1u << 20);
  const int quality = big ? 9 : BROTLI_MAX_QUALITY;
  const int window = big ? 24 : BROTLI_DEFAULT_WINDOW;
  size_t cap = BrotliEncoderMaxCompressedSize(in.size());
  if (cap == 0) cap = in.size() + 1024;
  out.resize(cap);
  size_t out_size = cap;
  if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(out_size);
  return true;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Leaves a file that already holds `data` untouched, so that the build tool
// sees an unchanged output and compiles and links nothing again.
bool write_file(const fs::path& p, const std::string& data) {
  std::string current;
  std::error_code ec;
  if (fs::file_size(p, ec) == data.size() && !ec && read_file(p, current) && current == data) return true;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
  return bool(out);
}

const char* kPlaceholder =
    "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>corvana</title></head>\n"
    "<body><h1>Corvana</h1><p>The front end was not built. Run <code>npm run build</code> and build "
    "the back end again.</p></body>\n</html>\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: embed_assets <dist dir> <out blob> <out .S> <out .cpp>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path blob_path = argv[2], asm_path = argv[3], cpp_path = argv[4];

  // key -> bytes, in key order
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (fs::is_directory(dist, ec)) {
    for (auto it = fs::recursive_directory_iterator(dist, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string key = "/" + fs::relative(it->path(), dist).generic_string();
      std::string bytes;
      if (!read_file(it->path(), bytes)) {
        std::cerr << "embed_assets: cannot read " << it->path() << "\n";
        return 1;
      }
      files.emplace(std::move(key), std::move(bytes));
    }
    if (ec) {
      std::cerr << "embed_assets: cannot list " << dist << ": " << ec.message() << "\n";
      return 1;
    }
  }
  if (files.empty()) files.emplace("/index.html", kPlaceholder);

  std::string blob;
  std::ostringstream table, globals, pages;
  for (const auto& [key, bytes] : files) {
    std::string packed;
    if (!compress(bytes, packed)) {
      std::cerr << "embed_assets: compression failed for " << key << "\n";
      return 1;
    }
    table << "    {" << cpp_string(key) << ", " << blob.size() << "u, " << packed.size() << "u, "
          << bytes.size() << "u},\n";
    blob += packed;

    std::string ext = lower(fs::path(key).extension().string());
    if (ext == ".js" || ext == ".mjs")
      globals << "    {CspHashSource::Kind::script, \"" << script_source(bytes) << "\"},\n";
    if (ext == ".html") {
      auto scripts = inline_scripts(bytes);
      if (scripts.empty()) continue;
      pages << "    {" << cpp_string(key) << ", {";
      for (size_t i = 0; i < scripts.size(); ++i)
        pages << (i ? ", " : "") << "{CspHashSource::Kind::script, \"" << script_source(scripts[i]) << "\"}";
      pages << "}},\n";
    }
  }
  if (blob.empty()) blob.push_back('\0');

  std::string blob_abs = fs::absolute(blob_path).string();
  std::string asm_text =
      "/* Generated by embed_assets: the compressed front-end assets. */\n"
      "  .section .rodata.corvana_assets,\"a\",@progbits\n"
      "  .balign 16\n"
      "  .global corvana_embedded_assets_blob\n"
      "  .type corvana_embedded_assets_blob, @object\n"
      "corvana_embedded_assets_blob:\n"
      "  .incbin " +
      cpp_string(blob_abs) +
      "\n"
      "  .size corvana_embedded_assets_blob, . - corvana_embedded_assets_blob\n"
      "  .section .note.GNU-stack,\"\",@progbits\n";

  std::ostringstream cpp;
  cpp << "// Generated by embed_assets from " << dist.generic_string() << "; do not edit.\n"
      << "#include \"shell/embedded_assets.hpp\"\n\n#include <iterator>\n\n"
      << "extern \"C\" const unsigned char corvana_embedded_assets_blob[];\n\n"
      << "namespace corvana::shell {\nnamespace {\n\n"
      << "struct Row {\n  std::string_view key;\n  std::size_t offset, stored_size, size;\n};\n\n"
      << "const Row kRows[] = {\n"
      << table.str() << "};\n\n"
      << "const CspHashSource kGlobal[] = {\n"
      << globals.str() << "    {CspHashSource::Kind::script, {}},  // sentinel, not listed\n};\n\n"
      << "struct PageRow {\n  std::string_view key;\n  std::vector<CspHashSource> sources;\n};\n\n"
      << "const std::vector<PageRow>& page_rows() {\n  static const std::vector<PageRow> rows = {\n"
      << pages.str() << "  };\n  return rows;\n}\n\n"
      << "}  // namespace\n\n"
      << "const EmbeddedAssetTable& embedded_assets() {\n"
      << "  static const EmbeddedAssetTable table = [] {\n"
      << "    EmbeddedAssetTable t;\n"
      << "    const char* base = reinterpret_cast<const char*>(corvana_embedded_assets_blob);\n"
      << "    for (const Row& r : kRows) t.assets.push_back({std::string(r.key), "
         "std::string_view(base + r.offset, r.stored_size), r.size});\n"
      << "    for (std::size_t i = 0; i + 1 < std::size(kGlobal); ++i) "
         "t.global_hashes.push_back(kGlobal[i]);\n"
      << "    for (const PageRow& p : page_rows()) t.page_hashes.emplace(std::string(p.key), p.sources);\n"
      << "    return t;\n"
      << "  }();\n  return table;\n}\n\n"
      << "}  // namespace corvana::shell\n";

  if (!write_file(blob_path, blob) || !write_file(asm_path, asm_text) || !write_file(cpp_path, cpp.str())) {
    std::cerr << "embed_assets: cannot write the outputs\n";
    return 1;
  }
  return 0;
}
