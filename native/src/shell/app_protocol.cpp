/*
 * Answers requests for the embedded front end and for picture files in the data folder. An
 * embedded request goes through locate_app_asset, which maps the URL path to a table entry and
 * sets the headers while leaving the content compressed; serve_app_asset adds the decoded body. A
 * file request goes through serve_scoped_file, which checks the path before and after links are
 * resolved, then the file type, then the byte range. The body is either read at once or handed
 * over as a FileRangeSource with its own descriptor.
 */
#include "shell/app_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include "json/writer.hpp"
#include "shell/embedded_assets.hpp"

namespace corvana::shell {

namespace fs = std::filesystem;

namespace {

using corvana::http::iequals;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The folder part is cut off first, so a dot in a folder name does not count: "/v1.2/readme" has
// no extension, while "/assets/App.MJS" gives "mjs".
std::string lower_extension(std::string_view name) {
  auto slash = name.rfind('/');
  auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(base.substr(dot + 1));
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Bytes too short to hold the magic at `at` simply do not match, so callers need no length check.
bool starts(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

// Formats recognisable from their first bytes. Text formats are left to the
// extension: their bytes only ever say "plain text".
std::string sniff(std::string_view b) {
  using namespace std::string_view_literals;
  if (starts(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts(b, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts(b, "GIF87a"sv) || starts(b, "GIF89a"sv)) return "image/gif";
  // RIFF is a container shared by several formats; the four bytes after it hold a size, so the
  // format name is at offset 8.
  if (starts(b, "RIFF"sv) && starts(b, "WEBP"sv, 8)) return "image/webp";
  // These files start with a four-byte box size, which is why the brand is compared from offset 4.
  if (starts(b, "ftypavif"sv, 4) || starts(b, "ftypavis"sv, 4)) return "image/avif";
  if (starts(b, "ftypheic"sv, 4) || starts(b, "ftypheix"sv, 4) || starts(b, "ftypmif1"sv, 4))
    return "image/heif";
  // Two letters alone would match ordinary text, so the 14 bytes of a bitmap file header must at
  // least be present.
  if (starts(b, "BM"sv) && b.size() >= 14) return "image/bmp";
  // The sv suffix matters for magics with zero bytes: a plain literal would end at its first zero,
  // and here that would leave an empty magic that matches everything.
  if (starts(b, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts(b, "II*\x00"sv) || starts(b, "MM\x00*"sv)) return "image/tiff";
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // \x00 escape.
  if (starts(b,
             "\x00"
             "asm"sv))
    return "application/wasm";
  if (starts(b, "wOF2"sv)) return "font/woff2";
  if (starts(b, "wOFF"sv)) return "font/woff";
  if (starts(b, "OTTO"sv)) return "font/otf";
  if (starts(b, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (starts(b, "%PDF-"sv)) return "application/pdf";
  if (starts(b, "PK\x03\x04"sv)) return "application/zip";
  if (starts(b, "\x1f\x8b"sv)) return "application/gzip";
  if (starts(b, "ftypisom"sv, 4) || starts(b, "ftypmp42"sv, 4)) return "video/mp4";
  return {};
}

std::string by_extension(std::string_view name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "application/xml"},
      {"wasm", "application/wasm"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"bmp", "image/bmp"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"onnx", "application/octet-stream"},
  };
  std::string ext = lower_extension(name);
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

// The policy's directives in order; hash sources are appended to the script
// and style directives.
struct Directive {
  const char* name;
  std::vector<std::string> sources;
};

// Returns a fresh copy each time, so the caller can append one page's hashes without affecting
// another page.
std::vector<Directive> base_policy() {
  return {
      {"default-src", {"'self'"}},
      {"connect-src",
       {"'self'", "ipc:", std::string("http://") + kIpcHost, "https://api.openai.com",
        "https://api.anthropic.com", "https://generativelanguage.googleapis.com",
        "https://api.smith.langchain.com", "https://accounts.google.com", "https://oauth2.googleapis.com",
        "https://www.googleapis.com", "https://login.microsoftonline.com", "https://graph.microsoft.com",
        "https://errors.corvana.app", "http://127.0.0.1:*", "https://*.huggingface.co",
        "https://cdn-lfs.hf.co", "https://cdn-lfs-us-1.hf.co", "http:", "https:"}},
      {"img-src",
       {"'self'", std::string(kAssetScheme) + ":", std::string("http://") + kAssetHost,
        std::string("https://") + kAssetHost, "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
  };
}

ProtocolResponse status_only(int status) {
  ProtocolResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  return r;
}

// --- byte ranges -------------------------------------------------------------

enum class RangeKind { none, ok, unsatisfiable };

// One "bytes=" range against a file of `size` bytes. Anything that is not a
// single well-formed byte range is ignored (the whole file is served), as
// HTTP allows.
RangeKind parse_range(std::string_view header, std::uint64_t size, std::uint64_t& first,
                      std::uint64_t& last) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  header = trim(header);
  if (header.size() < 6 || !iequals(header.substr(0, 6), "bytes=")) return RangeKind::none;
  // With a size of 1000, "bytes=200-" gives 200 to 999, "bytes=-200" gives 800 to 999,
  // "bytes=900-5000" is cut to 900 to 999, and "bytes=1000-" is unsatisfiable.
  std::string_view spec = trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return RangeKind::none;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeKind::none;
  std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  // The whole text must be digits: a sign, a trailing character or a value beyond 64 bits makes
  // the number invalid, and the header is then ignored.
  auto number = [](std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  };
  if (a.empty()) {  // suffix: the last N bytes
    std::uint64_t n = 0;
    if (!number(b, n)) return RangeKind::none;
    if (n == 0 || size == 0) return RangeKind::unsatisfiable;
    // A suffix longer than the file means the whole file; the comparison also keeps the
    // subtraction from wrapping below zero.
    first = n >= size ? 0 : size - n;
    last = size - 1;
    return RangeKind::ok;
  }
  if (!number(a, first)) return RangeKind::none;
  if (b.empty()) {
    last = size ? size - 1 : 0;
  } else {
    if (!number(b, last) || last < first) return RangeKind::none;
    if (size && last >= size) last = size - 1;
  }
  // Also catches an empty file, where no first byte can exist, so "bytes=0-" is unsatisfiable
  // there.
  if (first >= size) return RangeKind::unsatisfiable;
  return RangeKind::ok;
}

// Compares whole path components, so "/d/images2/a.png" is not below "/d/images". No links or ".."
// are resolved, so both paths must be normalised beforehand.
bool under(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator of the root
    if (pi == p.end() || *pi != *ri) return false;
  }
  // Strictly below the folder: the folder itself is not a file of the scope.
  for (; pi != p.end(); ++pi)
    if (!pi->empty()) return true;
  return false;
}

// The same three folders as in asset_protocol_scope of the application context; a change to one
// list has to be made in the other.
constexpr const char* kScopeFolders[] = {"images", "archives", "thumbnails"};

bool in_scope(const fs::path& p, const fs::path& data_dir) {
  for (const char* folder : kScopeFolders)
    if (under(p, (data_dir / folder).lexically_normal())) return true;
  return false;
}

// Reads at an explicit offset and leaves the descriptor's own position alone. Reaching the end of
// the file early is still a success with a shorter `out`, so a caller that needs the full length
// must compare sizes.
bool read_at(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
  out.resize(length);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, off_t(offset + done));
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so it is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    done += std::size_t(n);
  }
  out.resize(done);
  return true;
}

// The type of an embedded file, from its name and its first bytes; worked
// out once per file, so that answering it never decodes more than those.
std::string embedded_content_type(const EmbeddedAsset& asset) {
  // The mutex guards the shared map, and the result is copied out while it is held. Entries are
  // keyed by address, so a table entry must keep its address and content once it has been asked
  // about.
  static std::mutex m;
  static std::map<const EmbeddedAsset*, std::string> known;
  std::lock_guard lk(m);
  auto it = known.find(&asset);
  if (it == known.end())
    it = known.emplace(&asset, content_type_for(asset.key, brotli_decode_prefix(asset.stored, 64))).first;
  return it->second;
}

// A byte range of an open file, read a slice at a time as it goes out.
class FileRangeSource : public http::BodySource {
 public:
  // Takes ownership of `fd` and closes it on destruction. size_ keeps the full length while at_
  // and left_ move with each slice.
  FileRangeSource(int fd, std::uint64_t first, std::uint64_t length) : fd_(fd), at_(first), left_(length), size_(length) {}
  ~FileRangeSource() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
  // An empty view means the range is finished, and nullopt means the read failed or the file
  // became shorter. The returned view points into slice_, so it is valid only until the next call.
  std::optional<std::string_view> next(std::size_t max) override {
    if (left_ == 0) return std::string_view();
    // The minimum is taken in 64 bits before narrowing, so a large remainder is not truncated
    // first.
    const std::size_t want = std::size_t(std::min<std::uint64_t>(left_, max));
    if (!read_at(fd_, at_, want, slice_) || slice_.size() != want) return std::nullopt;  // cut short meanwhile
    at_ += want;
    left_ -= want;
    return std::string_view(slice_);
  }

 private:
  int fd_;
  std::uint64_t at_, left_, size_;
  std::string slice_;
};

}  // namespace

std::optional<std::string> ProtocolResponse::header(std::string_view name) const {
  // The content type has its own field and is not looked for in `headers`.
  if (iequals(name, "Content-Type")) return content_type;
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// An "svg" name decides by itself, since sniff() does not recognise that format. Otherwise the
// bytes win over the name, so a JPEG stored as "a.png" is image/jpeg, and the extension is used
// when the bytes say nothing.
std::string content_type_for(std::string_view name, std::string_view bytes) {
  std::string ext = lower_extension(name);
  if (ext == "svg") return "image/svg+xml";
  std::string sniffed = sniff(bytes);
  if (!sniffed.empty()) return sniffed;
  return by_extension(name);
}

std::string content_security_policy_for(const EmbeddedAssetTable& table, std::string_view page_key) {
  auto policy = base_policy();
  for (const CspHashSource& h : table.hashes_for(page_key)) {
    // Browsers that support hash sources ignore 'unsafe-inline' in a directive that contains a
    // hash, so one style hash limits the page's inline styles to the hashed ones.
    const char* target = h.kind == CspHashSource::Kind::style ? "style-src" : "script-src";
    for (auto& d : policy)
      if (std::string_view(d.name) == target) d.sources.emplace_back(h.source);
  }
  std::string out;
  for (const auto& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string content_security_policy_for(std::string_view page_key) {
  return content_security_policy_for(embedded_assets(), page_key);
}

// The model hub given by the environment, when it is a plain http(s) address.
static std::optional<std::string> model_hub_from_environment() {
  const char* raw = std::getenv(kModelHubVariable);
  if (!raw) return std::nullopt;
  std::string_view hub(raw);
  const bool web = hub.starts_with("http://") || hub.starts_with("https://");
  // Accepts visible ASCII without double quotes and backslashes. An empty value passes this test
  // but fails the prefix test above.
  const bool plain = std::all_of(hub.begin(), hub.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != '"' && c != '\\';
  });
  // A rejected value is treated like an unset variable, so the endpoints answer is then just "{}".
  if (!web || !plain || hub.size() > 2048) return std::nullopt;
  return std::string(hub);
}

ProtocolResponse locate_app_asset(const EmbeddedAssetTable& table, std::string_view url_path) {
  // Cut before decoding, so an encoded "%3F" stays part of the name and does not start a query.
  if (auto cut = url_path.find_first_of("?#"); cut != std::string_view::npos)
    url_path = url_path.substr(0, cut);
  if (!url_path.empty() && url_path.back() == '/') url_path.remove_suffix(1);
  std::string path = percent_decode(url_path);
  if (path.empty()) path = "index.html";

  // Rebuilds the path with one leading slash and without empty segments, so "a//b" becomes "/a/b".
  // The result is a lookup key for the table and never a path on disk.
  std::string key = "/";
  {
    bool first = true;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) {
        if (!first) key += '/';
        key.append(path, start, end - start);
        first = false;
      }
      // When the last segment ends at path.size(), this moves one past it and ends the loop.
      start = end + 1;
    }
  }

  // Has to come before the candidates, whose last entry would answer this path with the index
  // page. An embedded file of the same name takes precedence.
  if (key == kRuntimeEndpointsPath && !table.find(key)) return runtime_endpoints();

  // Tried in order: "/about" looks for "/about", "/about.html" and "/about/index.html", then falls
  // back to "/index.html". An unknown path therefore gets the index page with status 200, and 404
  // remains for a table without one.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  const EmbeddedAsset* asset = nullptr;
  for (const auto& c : candidates)
    if ((asset = table.find(c))) break;
  if (!asset) return status_only(404);

  ProtocolResponse r;
  r.status = 200;
  r.content_type = embedded_content_type(*asset);
  // The headers follow the key of the file found, not the requested path, so a path that fell back
  // to the index page gets that page's policy and cache rule.
  if (ends_with(asset->key, ".html"))
    r.headers.emplace_back("Content-Security-Policy", content_security_policy_for(table, asset->key));
  // The build names everything under /assets/ after its content, so a web view
  // may keep those (and the code it compiled from them) for good; the page that
  // names them is asked for again each time, so a new build is seen at once.
  if (asset->key.rfind("/assets/", 0) == 0)
    r.headers.emplace_back("Cache-Control", kImmutableCacheControl);
  else if (ends_with(asset->key, ".html"))
    r.headers.emplace_back("Cache-Control", kRevalidateCacheControl);
  r.stored_brotli = asset->stored;
  r.asset = asset;
  return r;
}

ProtocolResponse locate_app_asset(std::string_view url_path) { return locate_app_asset(embedded_assets(), url_path); }

ProtocolResponse serve_app_asset(const EmbeddedAssetTable& table, std::string_view url_path) {
  ProtocolResponse r = locate_app_asset(table, url_path);
  // No asset means the answer is already complete: a 404 or the runtime endpoints.
  if (!r.asset) return r;
  auto bytes = brotli_decode(r.asset->stored, r.asset->size);
  if (!bytes) {
    // A new response is built so that the asset's headers, such as a long-lived Cache-Control, do
    // not go out with the error.
    ProtocolResponse damaged = status_only(500);
    damaged.body = "damaged embedded asset";
    return damaged;
  }
  r.body = std::move(*bytes);
  return r;
}

ProtocolResponse serve_app_asset(std::string_view url_path) {
  return serve_app_asset(embedded_assets(), url_path);
}

ProtocolResponse runtime_endpoints() {
  ProtocolResponse r;
  r.status = 200;
  r.content_type = "application/json";
  // The answer depends on the environment of the running process, so it must not be kept for a
  // later start.
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = "{";
  if (auto hub = model_hub_from_environment()) {
    r.body += "\"modelHub\":";
    json::write_string(r.body, *hub);
  }
  r.body += "}";
  return r;
}

namespace {

// Returns 403 for a path outside the scope or a type that is not served, 404 for a missing or
// non-regular file, 416 for a range beyond the end, and 500 when reading fails.
ProtocolResponse scoped_file(const fs::path& data_dir, std::string_view file_path,
                             std::optional<std::string_view> range_header, bool streamed) {
  fs::path requested(file_path);
  if (!requested.is_absolute() || data_dir.empty()) return status_only(403);
  // Checked on the raw path, because lexically_normal() below would fold ".." away. That folding
  // can name a different file when the component before it is a link.
  for (const auto& part : requested)
    if (part == "..") return status_only(403);

  std::error_code ec;
  const fs::path data = data_dir.lexically_normal();
  // The data folder may itself be reached through a link, so a request may spell it either way and
  // both forms are accepted below.
  fs::path data_real = fs::weakly_canonical(data_dir, ec);
  if (ec) data_real = data;
  const fs::path lexical = requested.lexically_normal();
  if (!in_scope(lexical, data) && !in_scope(lexical, data_real)) return status_only(403);

  // Links are followed here, so the scope is checked again on where they lead.
  fs::path real = fs::weakly_canonical(lexical, ec);
  if (ec) return status_only(404);
  if (!in_scope(real, data_real)) return status_only(403);

  // `real` is already resolved, so its last component should not be a link; if it has become one
  // since, O_NOFOLLOW makes the open fail and the answer is 403.
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return status_only(errno == ENOENT || errno == ENOTDIR ? 404 : 403);
  // Closes the descriptor on each return below, which is why a streamed answer needs a duplicate.
  struct FdGuard {
    int fd;
    ~FdGuard() { ::close(fd); }
  } guard{fd};
  // Queries the open descriptor and not the path, so the size and type belong to the file that is
  // read.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return status_only(404);
  const std::uint64_t size = std::uint64_t(st.st_size);

  // 64 bytes are ample, as the checks in sniff() look no further than the first 14.
  std::string head;
  if (!read_at(fd, 0, std::size_t(std::min<std::uint64_t>(size, 64)), head)) return status_only(500);

  ProtocolResponse r;
  // An "svg" name is refused below even if the bytes are a PNG, because the name decides first for
  // that extension.
  r.content_type = content_type_for(real.filename().string(), head);
  // Only pictures leave the library: a page, script or anything else a drive
  // or a peer put there would run on the application's own origin.
  if (!served_picture_type(r.content_type)) return status_only(403);
  std::uint64_t first = 0, last = size ? size - 1 : 0;
  RangeKind range = range_header ? parse_range(*range_header, size, first, last) : RangeKind::none;
  if (range == RangeKind::unsatisfiable) {
    // Replaces the whole response, so the picture's content type is not sent with the error.
    r = status_only(416);
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  if (range == RangeKind::ok) {
    // For bytes 800 to 999 of 1000 the header reads "bytes 800-999/1000" and the length below is
    // 200.
    r.status = 206;
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                "/" + std::to_string(size));
  } else {
    r.status = 200;
    // parse_range may have written `first` before it rejected the header, as with "bytes=5-2", so
    // it is reset for the full file.
    first = 0;
  }
  const std::uint64_t length = range == RangeKind::ok ? last - first + 1 : size;
  if (streamed) {
    // The source outlives this function and the guard closes `fd`, so it gets its own descriptor.
    // The two share a file position, which does not matter because read_at passes explicit
    // offsets.
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return status_only(500);
    r.source = std::make_shared<FileRangeSource>(own, first, length);
  } else if (!read_at(fd, first, std::size_t(length), r.body)) {
    return status_only(500);
  }
  r.headers.emplace_back("Accept-Ranges", "bytes");
  // Originals never change under their names, so the web view may keep them;
  // a thumbnail is made again under its name (an upright redraw, a lost file
  // remade), so it is asked for again each time.
  if (r.status >= 200 && r.status < 300) {
    // Tests the path as requested, in either spelling of the data folder, and not the target a
    // link leads to.
    bool thumbnail = under(lexical, (data / "thumbnails").lexically_normal()) ||
                     under(lexical, (data_real / "thumbnails").lexically_normal());
    r.headers.emplace_back("Cache-Control", thumbnail ? kRevalidateCacheControl : kImmutableCacheControl);
  }
  return r;
}

}  // namespace

// Compares the full type string, so a type with a parameter appended would not match.
bool served_picture_type(std::string_view content_type) {
  return content_type == "image/jpeg" || content_type == "image/png" || content_type == "image/webp";
}

ProtocolResponse serve_scoped_file(const fs::path& data_dir, std::string_view file_path,
                                   std::optional<std::string_view> range_header, bool streamed) {
  // Wrapping the inner function lets the header below reach each of its answers, refusals
  // included.
  ProtocolResponse r = scoped_file(data_dir, file_path, range_header, streamed);
  // The type stated is the one the answer is taken as, never one guessed from its bytes.
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

}  // namespace corvana::shell
