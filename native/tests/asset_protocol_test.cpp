// The application scheme's path rules and policy header, and the asset
// scheme's scope, ranges and cache header.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "shell/app_protocol.hpp"
#include "shell/embedded_assets.hpp"

namespace fs = std::filesystem;
using corvana::shell::CspHashSource;
using corvana::shell::EmbeddedAssetTable;
using corvana::shell::ProtocolResponse;

namespace {

// Compresses a text into the form the table stores. size goes in as the room in the buffer and
// comes back as the length of the stream, so the unused end is cut off afterwards.
std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table of plain texts; the compressed streams live as long as the fixture.
struct TestTable {
  std::vector<std::string> streams;
  EmbeddedAssetTable table;

  explicit TestTable(std::vector<std::pair<std::string, std::string>> files) {
    // Puts the entries in key order, whatever order a test lists them in: "/a b.txt" goes before
    // "/about.html", as a blank sorts before a letter.
    std::sort(files.begin(), files.end());
    // Without this a growing vector would move its strings, and a short string keeps its bytes
    // inside the object that moves.
    streams.reserve(files.size());
    for (auto& [key, text] : files) {
      streams.push_back(brotli(text));
      table.assets.push_back({key, streams.back(), text.size()});
    }
  }
};

// The policy before hash sources are added. script-src stands last, so the tests can append the
// sources directly to this string; a directive placed after it would break their comparisons.
const std::string kBasePolicy =
    "default-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost https://api.openai.com https://api.anthropic.com "
    "https://generativelanguage.googleapis.com https://api.smith.langchain.com https://accounts.google.com "
    "https://oauth2.googleapis.com https://www.googleapis.com https://login.microsoftonline.com "
    "https://graph.microsoft.com https://errors.corvana.app http://127.0.0.1:* https://*.huggingface.co "
    "https://cdn-lfs.hf.co https://cdn-lfs-us-1.hf.co http: https:; "
    "img-src 'self' asset: http://asset.localhost https://asset.localhost data:; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'wasm-unsafe-eval'";

// Covers the ways a request path reaches an entry: as written, with an ending added, after
// decoding, or through the fallback to /index.html. A miss cannot give 404 here because that page
// is in the table.
TEST(AppProtocol, PathRulesAndFallbacks) {
  TestTable t({{"/index.html", "INDEX"},
               {"/about.html", "ABOUT"},
               {"/docs/index.html", "DOCS"},
               {"/assets/app.js", "JS"},
               {"/a b.txt", "SPACED"},
               {"/empty.txt", ""}});
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/", "INDEX"},
      {"", "INDEX"},
      {"/index.html", "INDEX"},
      {"/about", "ABOUT"},   // + ".html"
      {"/about/", "ABOUT"},  // one trailing "/" removed first
      {"/docs", "DOCS"},     // + "/index.html"
      {"/docs/", "DOCS"},
      {"/assets/app.js", "JS"},
      {"/assets//app.js", "JS"},  // empty segments do not count
      {"/a%20b.txt", "SPACED"},   // percent-decoded
      {"/%61ssets/app.js", "JS"},
      {"/no/such/view", "INDEX"},  // every unknown path serves the page
      {"/assets/app.js?x=1", "JS"},
      {"/empty.txt", ""},
  };
  for (const auto& c : cases) {
    ProtocolResponse r = corvana::shell::serve_app_asset(t.table, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    // The empty body of /empty.txt matters: a lookup that took an empty entry for a missing one
    // would answer INDEX.
    EXPECT_EQ(r.body, c.body) << c.path;
  }
}

TEST(AppProtocol, NotFoundWithoutIndex) {
  TestTable t(std::vector<std::pair<std::string, std::string>>{{"/app.js", "JS"}});
  EXPECT_EQ(corvana::shell::serve_app_asset(t.table, "/missing").status, 404);
  EXPECT_EQ(corvana::shell::serve_app_asset(t.table, "/app.js").status, 200);
}

TEST(AppProtocol, BuiltAssetsCachedForGoodPagesRevalidated) {
  TestTable t({{"/index.html", "<html></html>"}, {"/assets/app-1a2b3c4d.js", "JS"}, {"/favicon.svg", "<svg/>"}});
  // A cache of nullopt expects no header at all. max-age counts seconds, so 31536000 is 365 days
  // of 86400.
  const struct {
    const char* path;
    std::optional<std::string> cache;
  } cases[] = {
      {"/assets/app-1a2b3c4d.js", "public, max-age=31536000, immutable"},
      {"/", "no-cache"},
      {"/assets/gone-00000000.js", "no-cache"},  // answered by the page, which must not be kept
      {"/favicon.svg", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(corvana::shell::serve_app_asset(t.table, c.path).header("Cache-Control"), c.cache) << c.path;
}

TEST(AppProtocol, PolicyHeaderOnPagesOnly) {
  TestTable t({{"/index.html", "<html></html>"},
               {"/other.html", "<html></html>"},
               {"/assets/app.js", "console.log(1)"},
               {"/style.css", "body{}"}});
  t.table.global_hashes = {{CspHashSource::Kind::script, "'sha256-GLOBAL'"}};
  t.table.page_hashes["/index.html"] = {{CspHashSource::Kind::script, "'sha256-PAGE1'"},
                                        {CspHashSource::Kind::script, "'sha256-PAGE2'"}};

  // The request names "/", yet the hashes are stored under "/index.html": they go with the entry
  // served, not with the path asked for.
  auto index = corvana::shell::serve_app_asset(t.table, "/");
  EXPECT_EQ(index.header("Content-Security-Policy"),
            kBasePolicy + " 'sha256-GLOBAL' 'sha256-PAGE1' 'sha256-PAGE2'");
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  // A fallback serves the page, and with it the page's policy.
  EXPECT_EQ(corvana::shell::serve_app_asset(t.table, "/view/x").header("Content-Security-Policy"),
            kBasePolicy + " 'sha256-GLOBAL' 'sha256-PAGE1' 'sha256-PAGE2'");
  // A page without inline scripts gets the global sources only.
  EXPECT_EQ(corvana::shell::serve_app_asset(t.table, "/other.html").header("Content-Security-Policy"),
            kBasePolicy + " 'sha256-GLOBAL'");
  for (const char* path : {"/assets/app.js", "/style.css"}) {
    auto r = corvana::shell::serve_app_asset(t.table, path);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.header("Content-Security-Policy").has_value()) << path;
  }
  EXPECT_EQ(corvana::shell::serve_app_asset(t.table, "/assets/app.js").content_type,
            "text/javascript; charset=utf-8");
}

TEST(AppProtocol, ContentTypeByBytesThenExtension) {
  struct Case {
    const char* name;
    // A length is needed where the bytes hold zeros: those of m.wasm begin with one, where a plain
    // literal would end at once.
    std::string bytes;
    const char* type;
  } cases[] = {
      {"x.bin", std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
      {"photo.dat", std::string("\xff\xd8\xff\xe0", 4), "image/jpeg"},
      {"x.jpg", "plain text", "image/jpeg"},
      {"m.wasm", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {"f.woff2", "wOF2....", "font/woff2"},
      {"icon.svg", std::string("\x89PNG\r\n\x1a\n", 8), "image/svg+xml"},  // SVG by its name, always
      {"notes.txt", "hello", "text/plain; charset=utf-8"},
      {"noext", "hello", "application/octet-stream"},
      {"m.mjs", "export {}", "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(corvana::shell::content_type_for(c.name, c.bytes), c.type) << c.name;
}

TEST(AppProtocol, PercentDecode) {
  EXPECT_EQ(corvana::shell::percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(corvana::shell::percent_decode("100%"), "100%");
  // An escape takes two hex digits. "%zz" has none and "%4" ends after one, so both stay as
  // written.
  EXPECT_EQ(corvana::shell::percent_decode("%zz%4"), "%zz%4");
}

TEST(AppProtocol, EmbeddedTableServesThePage) {
  // Whatever was built (the front end or the placeholder), "/" is a page.
  auto r = corvana::shell::serve_app_asset("/");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<html"), std::string::npos);
  auto policy = r.header("Content-Security-Policy");
  ASSERT_TRUE(policy.has_value());
  // rfind from position 0 can match only at the start, so this is a prefix test; hash sources of
  // the built page may follow.
  EXPECT_EQ(policy->rfind(kBasePolicy, 0), 0u);
}

// Builds a small data directory afresh for each test. data_ lies one level below root_, which
// leaves room for secret.txt beside it, outside the data directory but still removed with the
// rest.
class AssetScope : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("corvana-asset-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    data_ = root_ / "data";
    fs::create_directories(data_ / "images");
    fs::create_directories(data_ / "thumbnails");
    write(data_ / "images" / "cat.png", std::string("\x89PNG\r\n\x1a\n0123456789", 18));
    write(data_ / "thumbnails" / "cat.jpg", "\xff\xd8\xff thumbnail");
    write(data_ / "corvana.db", "SQLite format 3");
    write(root_ / "secret.txt", "outside");
    // escape.png leaves the data directory; db.png stays in it but leaves the served folders;
    // alias.png leads from one served folder to another.
    fs::create_symlink(root_ / "secret.txt", data_ / "images" / "escape.png");
    fs::create_symlink(data_ / "corvana.db", data_ / "images" / "db.png");
    fs::create_symlink(data_ / "images" / "cat.png", data_ / "thumbnails" / "alias.png");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static void write(const fs::path& p, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test asks for it.
    std::ofstream(p, std::ios::binary) << text;
  }
  ProtocolResponse get(const fs::path& p, std::optional<std::string_view> range = std::nullopt) {
    return corvana::shell::serve_scoped_file(data_, p.string(), range);
  }
  fs::path root_, data_;
};

// Refusal comes before existence: a path outside the scope gives 403 even when nothing is there,
// as with imagesX, whose name merely begins like images. A missing file gives 404 only inside the
// scope, and archives counts as inside although the fixture creates no such folder.
TEST_F(AssetScope, StatusTable) {
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {(data_ / "images" / "cat.png").string(), 200},
      {(data_ / "thumbnails" / "cat.jpg").string(), 200},
      {(data_ / "thumbnails" / "alias.png").string(), 200},  // a link that stays inside the scope
      {(data_ / "corvana.db").string(), 403},
      {(data_ / "images" / ".." / "corvana.db").string(), 403},
      {(data_ / "images" / ".." / "images" / "cat.png").string(), 403},  // any ".." is refused
      {(data_ / "images" / "escape.png").string(), 403},                 // a link out of the data dir
      {(data_ / "images" / "db.png").string(), 403},                     // a link to the database
      {(root_ / "secret.txt").string(), 403},
      {(data_ / "images").string(), 403},  // the folder itself is not a file of the scope
      {(data_ / "imagesX" / "cat.png").string(), 403},
      {"images/cat.png", 403},  // relative
      {(data_ / "images" / "missing.png").string(), 404},
      {(data_ / "archives" / "missing.zip").string(), 404},
  };
  for (const auto& c : cases) {
    ProtocolResponse r = corvana::shell::serve_scoped_file(data_, c.path, std::nullopt);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.path;
    // The immutable cache header goes with a success only.
    EXPECT_EQ(r.header("Cache-Control").has_value(), c.status / 100 == 2) << c.path;
  }
}

TEST_F(AssetScope, ServesBytesWithTypeAndCacheHeader) {
  auto r = get(data_ / "images" / "cat.png");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 18u);
  EXPECT_EQ(r.content_type, "image/png");
  EXPECT_EQ(r.header("Cache-Control"), corvana::shell::kImmutableCacheControl);

  // A thumbnail is redrawn under its name: the web view must ask again.
  auto thumb = get(data_ / "thumbnails" / "cat.jpg");
  ASSERT_EQ(thumb.status, 200);
  EXPECT_EQ(thumb.header("Cache-Control"), "no-cache");
}

// Only pictures leave the library, whatever else a drive or a peer put under
// its folders; the type comes from the bytes, else from the extension.
TEST_F(AssetScope, OnlyPictureTypesAreServed) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // The s suffix keeps zero bytes, as in the a.webp row. The GIF rows go without it and end at
    // their first zero, after the signature that decides the type.
    std::string bytes;
    int status;
    const char* type;  // when served
  } cases[] = {
      {"evil.html", "<html><script>alert(1)</script></html>", 403, nullptr},
      {"evil.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>", 403, nullptr},
      {"page.png.html", "<html></html>", 403, nullptr},
      {"notes.txt", "plain text", 403, nullptr},
      {"moving.gif", "GIF89a\x01\x00\x01\x00", 403, nullptr},
      {"gif-named.png", "GIF89a\x01\x00\x01\x00", 403, nullptr},  // the bytes decide over the name
      {"doc.pdf", "%PDF-1.4", 403, nullptr},
      {"a.webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, 200, "image/webp"},
      {"png-named.jpg", "\x89PNG\r\n\x1a\n...."s, 200, "image/png"},
      // Bytes that say nothing: the extension's type, which the browser must not second-guess.
      {"markup.jpg", "<html><script>alert(1)</script></html>", 200, "image/jpeg"},
  };
  for (const auto& c : cases) {
    // The file lands in a served folder, so a 403 here comes from its type and not from its place.
    write(data_ / "images" / c.name, c.bytes);
    ProtocolResponse r = get(data_ / "images" / c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.name;
    if (c.type) {
      EXPECT_EQ(r.content_type, c.type) << c.name;
    }
    if (c.status != 200) {
      EXPECT_TRUE(r.body.empty()) << c.name;
    }
  }
}

TEST_F(AssetScope, Ranges) {
  const fs::path p = data_ / "images" / "cat.png";  // 18 bytes: 8 of signature, then "0123456789"
  // Both ends of a range count: 8-11 is four bytes, and offset 8 holds the digit 0. "-2" means the
  // last two, 18 - 2 = 16 onwards, and an end of 100 is cut to 17, the last offset. 18 lies just
  // past it and "-0" asks for nothing, so both give 416.
  struct Case {
    const char* range;
    int status;
    const char* content_range;  // nullptr: none
    std::string body;
  } cases[] = {
      {"bytes=8-11", 206, "bytes 8-11/18", "0123"},
      {"bytes=15-", 206, "bytes 15-17/18", "789"},
      {"bytes=-2", 206, "bytes 16-17/18", "89"},
      {"bytes=10-100", 206, "bytes 10-17/18", "23456789"},
      {"bytes=18-", 416, "bytes */18", ""},
      {"bytes=-0", 416, "bytes */18", ""},
      {"bytes=5-2", 200, nullptr, ""},      // malformed: ignored
      {"items=0-1", 200, nullptr, ""},      // another unit: ignored
      {"bytes=0-1,4-5", 200, nullptr, ""},  // several ranges: the whole file
  };
  for (const auto& c : cases) {
    auto r = get(p, std::string_view(c.range));
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("Content-Range").value_or(""), c.content_range ? c.content_range : "") << c.range;
    if (c.status == 206) {
      EXPECT_EQ(r.body, c.body) << c.range;
    } else if (c.status == 200) {
      EXPECT_EQ(r.body.size(), 18u) << c.range;
    }
    // A part of the file (206) carries the cache header like the whole one; 416 does not.
    EXPECT_EQ(r.header("Cache-Control").has_value(), c.status / 100 == 2) << c.range;
  }
}

TEST_F(AssetScope, DataDirReachedThroughALink) {
  // The data directory itself may be named through a link (a moved home, a
  // symlinked XDG dir); its files stay reachable by either name.
  fs::create_directory_symlink(data_, root_ / "linked");
  // Folder and file are both named through the link. Resolving the file alone would give a path
  // below data_, which does not begin with root_/linked, so the folder has to be resolved too.
  auto via_link = corvana::shell::serve_scoped_file(
      root_ / "linked", (root_ / "linked" / "images" / "cat.png").string(), std::nullopt);
  EXPECT_EQ(via_link.status, 200);
  auto outside = corvana::shell::serve_scoped_file(root_ / "linked",
                                                   (root_ / "linked" / "corvana.db").string(), std::nullopt);
  EXPECT_EQ(outside.status, 403);
}

// The build tool: one stream per file, hashes of every script file and of
// each inline script exactly as written between its tags.
TEST(EmbedAssetsTool, HashesScriptsAndInlineScripts) {
  fs::path dir = fs::temp_directory_path() / ("corvana-embed-" + std::to_string(::getpid()));
  fs::create_directories(dir / "dist" / "assets");
  // The first script's line breaks and blanks count towards its hash; the second has a src and no
  // text, so it adds no inline hash; the third is found despite upper-case tags and an attribute.
  std::ofstream(dir / "dist" / "index.html")
      << "<!doctype html><html><head><script>\n  window.a = 1;\n</script>"
         "<script type=\"module\" src=\"/assets/a.js\"></script>"
         "<SCRIPT id=\"f\">startupFallback()</SCRIPT></head></html>";
  std::ofstream(dir / "dist" / "assets" / "a.js") << "export const x = 1;\n";
  std::ofstream(dir / "dist" / "other.html") << "<html></html>";
  std::string cmd = std::string(CORVANA_BIN_DIR) + "/embed_assets " + (dir / "dist").string() + " " +
                    (dir / "blob").string() + " " + (dir / "a.S").string() + " " + (dir / "t.cpp").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::stringstream table;
  table << std::ifstream(dir / "t.cpp").rdbuf();
  const std::string text = table.str();
  // Content-Security-Policy sources holding SHA-256 sums in base64. They depend on the exact bytes
  // written above, the final line break of a.js included, so a change there needs new values here.
  const std::string js = "'sha256-tA3t3mCCi/YdH62/w7t+ouBCHpUR0i8bX7RK5boH27M='";
  const std::string inline1 = "'sha256-+YENDsyZeGEhWQ+VC8ALwEj8bzBC0qDJf69X5rQZ3oU='";
  const std::string inline2 = "'sha256-tARUDcmfSUNiebj+9KeP7F+MJV3xFL5u7N0BjXv3Fd4='";
  // The script file's entry ends its line, whereas the inline ones stand together under their
  // page, in document order.
  EXPECT_NE(text.find("{CspHashSource::Kind::script, \"" + js + "\"},\n"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"/index.html\", {{CspHashSource::Kind::script, \"" + inline1 +
                      "\"}, {CspHashSource::Kind::script, \"" + inline2 + "\"}}}"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\"/other.html\", {"), std::string::npos);  // no inline script, no page entry
  // The bare keys must all occur, /other.html too: the check above ruled out a hash entry for it,
  // not the asset itself.
  for (const char* key : {"\"/assets/a.js\"", "\"/index.html\"", "\"/other.html\""})
    EXPECT_NE(text.find(key), std::string::npos) << key;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

// The hub the page downloads the search model from is the starting process's
// choice, never the build's: only a plain http(s) address is handed on.
TEST(AppProtocol, EndpointsNameTheModelHubOfTheEnvironment) {
  // The table has no /endpoints.json, so falling through to the page would give INDEX; the answer
  // has to be made for the request.
  TestTable t(std::vector<std::pair<std::string, std::string>>{{"/index.html", "INDEX"}});
  const char* saved = std::getenv(corvana::shell::kModelHubVariable);
  // Copied before the first change, since setenv and unsetenv can make the pointer from getenv
  // stale. Afterwards saved serves only to tell unset from empty.
  const std::string kept = saved ? saved : "";
  // An address that is turned down gives an empty object, not an error. The rows cover a wrong
  // scheme, a blank, and a quotation mark that would end the JSON string early; an accepted one
  // comes back unchanged, final slash included.
  const struct {
    const char* value;  // nullptr: unset
    const char* body;
  } cases[] = {
      {nullptr, "{}"},
      {"http://127.0.0.1:5123", R"({"modelHub":"http://127.0.0.1:5123"})"},
      {"https://mirror.example/hub/", R"({"modelHub":"https://mirror.example/hub/"})"},
      {"ftp://mirror.example", "{}"},
      {"http://a b", "{}"},
      {"http://x\"}", "{}"},
      {"", "{}"},
  };
  // The variable changes between rounds within one process, so a value remembered from the first
  // request would fail.
  for (const auto& c : cases) {
    if (c.value)
      setenv(corvana::shell::kModelHubVariable, c.value, 1);
    else
      unsetenv(corvana::shell::kModelHubVariable);
    for (const char* path : {"/endpoints.json", "/endpoints.json?x=1"}) {
      ProtocolResponse r = corvana::shell::serve_app_asset(t.table, path);
      EXPECT_EQ(r.status, 200) << path;
      EXPECT_EQ(r.content_type, "application/json");
      EXPECT_EQ(r.header("Cache-Control").value_or(""), "no-store");
      EXPECT_EQ(r.body, c.body) << (c.value ? c.value : "(unset)");
    }
  }
  // Puts the variable back for tests that run later in this process.
  if (saved)
    setenv(corvana::shell::kModelHubVariable, kept.c_str(), 1);
  else
    unsetenv(corvana::shell::kModelHubVariable);
}
