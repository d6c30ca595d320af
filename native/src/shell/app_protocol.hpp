#pragma once
// Serving the embedded front end (the application scheme) and stored library
// files (the asset scheme). Both hosts answer their requests through these, so
// the rules hold the same in the window and in the serve host.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace corvana::shell {

struct EmbeddedAssetTable;
struct EmbeddedAsset;

struct ProtocolResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
  // The body as the Brotli stream the build stored, for a file of the
  // embedded front end (empty otherwise): a client that takes Brotli gets it
  // as it is, without compressing the file again for every request.
  std::string_view stored_brotli;
  // Set instead of `body` where the caller asked for a streamed body.
  std::shared_ptr<http::BodySource> source;
  // The embedded file answered (null otherwise).
  const EmbeddedAsset* asset = nullptr;

  // The value of a header (first match, case-insensitive name), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// Scheme and host names the policy admits for the two protocols of the
// window host: stored files come from "asset:" (or the asset host over http
// and https), commands may travel over "ipc:" or the IPC host.
inline constexpr const char* kAssetScheme = "asset";
inline constexpr const char* kAssetHost = "asset.localhost";
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kIpcHost = "ipc.localhost";

// The application scheme: path rules (trailing "/", percent-decoding, fallback
// to "/index.html"), content type, and the security-policy header on pages.
// `url_path` is the request's path without query or fragment, still
// percent-encoded.
ProtocolResponse serve_app_asset(std::string_view url_path);
ProtocolResponse serve_app_asset(const EmbeddedAssetTable& table, std::string_view url_path);
// The same answer without its body: the file found is in `asset` (its
// stored stream and size), so that a server can send it without a decoded
// copy of its own.
ProtocolResponse locate_app_asset(std::string_view url_path);
ProtocolResponse locate_app_asset(const EmbeddedAssetTable& table, std::string_view url_path);

// Where the page finds the outside services the host was told of at start:
// "/endpoints.json", a JSON object with "modelHub" when the environment
// variable CORVANA_MODEL_HUB names an http(s) address (a mirror, or a test's
// stand-in), and empty otherwise, so that the page uses the public hub. The
// shipped files never name such an address; the process that starts the host
// chooses it.
inline constexpr const char* kRuntimeEndpointsPath = "/endpoints.json";
inline constexpr const char* kModelHubVariable = "CORVANA_MODEL_HUB";
ProtocolResponse runtime_endpoints();

// The content-security policy of a page with its hash sources appended.
std::string content_security_policy_for(std::string_view page_key);
std::string content_security_policy_for(const EmbeddedAssetTable& table, std::string_view page_key);

// The asset scheme: `file_path` is the absolute path the front end names
// (already percent-decoded). Only files under the scope folders of `data_dir`
// (images, archives, thumbnails) are served: 403 outside the scope (also after
// resolving links) and for any ".." segment, 404 when missing, 206 for a
// satisfiable byte range (416 when unsatisfiable). Only pictures are served
// (JPEG, PNG, WebP, by the file's bytes or else its extension): any other file
// gets 403. Every answer carries "X-Content-Type-Options: nosniff". A 2xx answer carries the
// immutable cache header, except under thumbnails, whose files are redrawn
// under the same name: those must be revalidated ("no-cache").
// With `streamed`, the body is left in the file: `source` reads it a slice at
// a time as the answer goes out.
ProtocolResponse serve_scoped_file(const std::filesystem::path& data_dir, std::string_view file_path,
                                   std::optional<std::string_view> range_header, bool streamed = false);

// The picture types the asset scheme serves.
bool served_picture_type(std::string_view content_type);

inline constexpr const char* kImmutableCacheControl = "public, max-age=31536000, immutable";
inline constexpr const char* kRevalidateCacheControl = "no-cache";

// The content type of a file: recognised from its bytes, else from the name's
// extension ("application/octet-stream" when neither tells); SVG always by
// the extension.
std::string content_type_for(std::string_view name, std::string_view bytes);

// Percent-decoding of a URL path ("%2F" included); a malformed escape is kept
// as it is.
using corvana::http::percent_decode;

}  // namespace corvana::shell
