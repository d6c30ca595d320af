/*
 * Answers the page's plugin commands by checking them against a fixed list and running those
 * served here. dispatch_plugin is the way in: it refuses a key that is not listed or comes from
 * another window, splits the key into module and command, and routes it to the file or path
 * handler, to a short inline answer, or to a callback in the environment. File commands pass their
 * paths through resolve_fs_path before touching the disk, so the folder rules live in one place.
 * Results and errors go back as Answer values through the reply callback.
 */
#include "shell/plugins.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace corvana::shell {

namespace fs = std::filesystem;
using catalogue::Answer;
using nlohmann::json;

namespace {

// The resolved grants of the main window, one entry per command key.
constexpr std::array<std::string_view, 129> kAllowed = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:deep-link|get_current",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:fs|copy_file",
    "plugin:fs|create",
    "plugin:fs|exists",
    "plugin:fs|fstat",
    "plugin:fs|ftruncate",
    "plugin:fs|lstat",
    "plugin:fs|mkdir",
    "plugin:fs|open",
    "plugin:fs|read",
    "plugin:fs|read_dir",
    "plugin:fs|read_file",
    "plugin:fs|read_text_file",
    "plugin:fs|read_text_file_lines",
    "plugin:fs|read_text_file_lines_next",
    "plugin:fs|remove",
    "plugin:fs|rename",
    "plugin:fs|seek",
    "plugin:fs|size",
    "plugin:fs|stat",
    "plugin:fs|truncate",
    "plugin:fs|unwatch",
    "plugin:fs|watch",
    "plugin:fs|write",
    "plugin:fs|write_file",
    "plugin:fs|write_text_file",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|maximize",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
    "plugin:window|unmaximize",
};

// JSON text of a value; file names that are not UTF-8 get replacement characters
// instead of failing the whole answer.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

Answer ok(const json& v) { return Answer::resolved(dump(v)); }
// A resolved answer carries ready JSON text, so null is passed as the literal word and not as an
// empty string.
Answer ok_null() { return Answer::resolved("null"); }
Answer fail(std::string_view text) { return Answer::rejected(text); }

Answer not_available(std::string_view key) {
  return fail(std::string(key) + " is not available on this platform");
}

// An argument by key, also looked up under "options" (the shape the usual
// front-end clients send).
const json* arg(const json& args, const char* key) {
  // A null value counts as absent, and the top level wins over "options": {"path": null,
  // "options": {"path": "images"}} gives "images". The pointer returned points into `args` and
  // lives no longer than it does.
  if (!args.is_object()) return nullptr;
  if (auto it = args.find(key); it != args.end() && !it->is_null()) return &*it;
  if (auto o = args.find("options"); o != args.end() && o->is_object()) {
    if (auto it = o->find(key); it != o->end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

std::optional<std::string> string_arg(const json& args, const char* key) {
  const json* v = arg(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool bool_arg(const json& args, const char* key) {
  const json* v = arg(args, key);
  // Absent and wrongly typed flags both read as false; "append": 1 does not switch appending on.
  return v && v->is_boolean() && v->get<bool>();
}

std::string missing_arg(std::string_view key, const char* name) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(key) +
         "`: missing or not of the expected type";
}

// Callers pass the path as the page sent it, not the resolved one. The error number must be read
// before any further system call, hence the `err` copies in the functions below.
std::string os_error(std::string_view what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err) + " (os error " + std::to_string(err) +
         ")";
}

// Compares the whole first component, so "images/a.png" passes and "images2/a.png" does not.
bool starts_with_scope_folder(const fs::path& rel) {
  auto it = rel.begin();
  if (it == rel.end()) return false;
  return *it == "images" || *it == "thumbnails";
}

// `rel` is a clean relative path below the data directory ("." for the directory itself).
bool within_access(const fs::path& rel, FsAccess access) {
  if (rel.empty()) return false;
  if (*rel.begin() == "..") return false;
  // The data directory itself arrives as "." and fails here, so it cannot even be listed.
  if (!starts_with_scope_folder(rel)) return false;
  // The scope folders themselves may be listed and created, never replaced or removed.
  return access != FsAccess::Write || std::distance(rel.begin(), rel.end()) >= 2;
}

// Works on the text alone and never reads the disk. An empty result means the two paths have no
// common form, such as one absolute and one relative; a leading ".." means `p` lies outside
// `base`. Equal paths give ".", which is left for within_access to judge.
std::optional<fs::path> relative_below(const fs::path& p, const fs::path& base) {
  fs::path rel = p.lexically_relative(base);
  if (rel.empty()) return std::nullopt;
  if (*rel.begin() == "..") return std::nullopt;
  return rel;
}

// --- fs --------------------------------------------------------------------

Expected<std::string, std::string> read_whole(const fs::path& p, const std::string& shown) {
  // resolve_fs_path has already followed the links it could, so one still standing at the last
  // component makes the open fail instead of leading elsewhere.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return unexpected(os_error("failed to open file", shown, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno ? errno : EISDIR;
    ::close(fd);
    return unexpected(os_error("failed to read file", shown, S_ISDIR(st.st_mode) ? EISDIR : err));
  }
  std::string out;
  // Only a hint: the loop below reads until end of file, so a file that grows or shrinks meanwhile
  // still gives the bytes actually read.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any byte came; trying again loses nothing.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return unexpected(os_error("failed to read file", shown, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> write_whole(const fs::path& p, const std::string& shown, std::string_view data,
                                       bool append) {
  // The file is opened in place: without `append`, its old content is gone as soon as the open
  // succeeds, and a write that fails later leaves what was written up to then.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(p.c_str(), flags, 0644);
  if (fd < 0) return os_error("failed to open file", shown, errno);
  size_t off = 0;
  // write may take only part of the data. With 100 bytes and a first call that takes 60, `off`
  // becomes 60 and the next call offers the remaining 40. Empty data skips the loop, which is how
  // "create" makes an empty file.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return os_error("failed to write file", shown, err);
    }
    off += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (::close(fd) != 0) return os_error("failed to write file", shown, errno);
  return std::nullopt;
}

// Bytes from a JSON array of numbers 0..255.
std::optional<std::string> bytes_from_json(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::string out;
  out.reserve(v.size());
  for (const auto& b : v) {
    // One bad element refuses the whole array: 256, -1 and 1.0 all end in nothing, so a caller
    // never writes a partly converted file.
    if (!b.is_number_integer()) return std::nullopt;
    auto n = b.get<long long>();
    if (n < 0 || n > 255) return std::nullopt;
    out.push_back(static_cast<char>(n));
  }
  return out;
}

double millis(const struct timespec& ts) {
  // Whole milliseconds since the epoch: 2 s and 345678901 ns give 2000 + 345 = 2345, the rest
  // being cut off by the integer division.
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec / 1000000);
}

json stat_json(const struct stat& st) {
  // "mode" keeps the file type bits along with the permissions, and "readonly" looks at the
  // owner's write bit alone, not at whether this process may write.
  return json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},
              {"size", static_cast<unsigned long long>(st.st_size)},
              {"mtime", millis(st.st_mtim)},
              {"atime", millis(st.st_atim)},
              {"mode", static_cast<unsigned>(st.st_mode)},
              {"readonly", (st.st_mode & S_IWUSR) == 0}};
}

Answer fs_command(const PluginEnv& env, std::string_view key, std::string_view cmd, const json& args) {
  // Two-path commands first.
  if (cmd == "rename" || cmd == "copy_file") {
    const bool rename = cmd == "rename";
    auto from = string_arg(args, rename ? "oldPath" : "fromPath");
    auto to = string_arg(args, rename ? "newPath" : "toPath");
    if (!from) return fail(missing_arg(key, rename ? "oldPath" : "fromPath"));
    if (!to) return fail(missing_arg(key, rename ? "newPath" : "toPath"));
    // Renaming takes the source away, so it needs write access there, which protects the scope
    // folders themselves; copying only reads it. Both paths are resolved before anything changes,
    // so a refused target leaves the source untouched.
    auto src = resolve_fs_path(env.data_dir, *from, rename ? FsAccess::Write : FsAccess::Read);
    if (!src) return fail(src.error());
    auto dst = resolve_fs_path(env.data_dir, *to, FsAccess::Write);
    if (!dst) return fail(dst.error());
    std::error_code ec;
    if (rename)
      fs::rename(*src, *dst, ec);
    else
      fs::copy_file(*src, *dst, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(os_error(rename ? "failed to rename" : "failed to copy", *from, ec.value()));
    return ok_null();
  }

  auto path = string_arg(args, "path");
  if (!path) return fail(missing_arg(key, "path"));

  // A new command that changes files must be added to this choice. Left at Read, it would be
  // allowed to act on the scope folders "images" and "thumbnails" themselves.
  FsAccess access = FsAccess::Read;
  if (cmd == "mkdir")
    access = FsAccess::CreateDir;
  else if (cmd == "write_file" || cmd == "write_text_file" || cmd == "remove" || cmd == "create" ||
           cmd == "truncate")
    access = FsAccess::Write;
  auto resolved = resolve_fs_path(env.data_dir, *path, access);
  if (!resolved) return fail(resolved.error());
  const fs::path& p = *resolved;

  if (cmd == "read_file") {
    auto data = read_whole(p, *path);
    if (!data) return fail(data.error());
    json arr = json::array();
    arr.get_ref<json::array_t&>().reserve(data->size());
    // The bytes go out as numbers, so the content 01 FF 00 becomes [1,255,0]. The loop variable is
    // unsigned, since a plain char could turn FF into a negative number.
    for (unsigned char c : *data) arr.push_back(static_cast<unsigned>(c));
    return ok(arr);
  }
  if (cmd == "read_text_file") {
    auto data = read_whole(p, *path);
    if (!data) return fail(data.error());
    // The bytes become a JSON string; parts that are not UTF-8 are replaced when `dump` writes it
    // out, so a damaged file still gives an answer.
    return ok(json(*data));
  }
  if (cmd == "write_file" || cmd == "write_text_file") {
    const json* d = arg(args, "data");
    if (!d) d = arg(args, "contents");
    // Stays empty when the data is absent or has the wrong shape for the command: text for
    // write_text_file, an array of numbers for write_file. This is settled before write_whole
    // opens the file, so bad arguments cannot empty an existing one.
    std::optional<std::string> bytes;
    if (d && cmd == "write_text_file" && d->is_string())
      bytes = d->get<std::string>();
    else if (d && cmd == "write_file")
      bytes = bytes_from_json(*d);
    if (!bytes) return fail(missing_arg(key, "data"));
    if (auto err = write_whole(p, *path, *bytes, bool_arg(args, "append"))) return fail(*err);
    return ok_null();
  }
  if (cmd == "create") {
    // An existing file is emptied, not refused, because write_whole truncates when it does not
    // append.
    if (auto err = write_whole(p, *path, {}, false)) return fail(*err);
    return ok_null();
  }
  if (cmd == "truncate") {
    const json* len = arg(args, "len");
    // Without an integer "len" the length is 0 and the file is emptied. A length beyond the
    // current end extends the file with zero bytes.
    long long n = len && len->is_number_integer() ? len->get<long long>() : 0;
    if (n < 0) return fail(missing_arg(key, "len"));
    if (::truncate(p.c_str(), n) != 0) return fail(os_error("failed to truncate", *path, errno));
    return ok_null();
  }
  if (cmd == "mkdir") {
    std::error_code ec;
    // The two forms treat an existing directory differently: the recursive one succeeds, while
    // create_directory returns false without an error, which is turned into "file exists" here.
    if (bool_arg(args, "recursive"))
      fs::create_directories(p, ec);
    else if (!fs::create_directory(p, ec) && !ec)
      ec = std::make_error_code(std::errc::file_exists);
    if (ec) return fail(os_error("failed to create directory", *path, ec.value()));
    return ok_null();
  }
  if (cmd == "exists") {
    struct stat st {};
    // Any lstat failure reads as false, not only a missing file; the command does not reject for
    // it.
    return ok(json(::lstat(p.c_str(), &st) == 0));
  }
  if (cmd == "stat" || cmd == "lstat" || cmd == "fstat") {
    struct stat st {};
    int rc = cmd == "lstat" ? ::lstat(p.c_str(), &st) : ::stat(p.c_str(), &st);
    if (rc != 0) return fail(os_error("failed to get metadata of", *path, errno));
    return ok(stat_json(st));
  }
  if (cmd == "size") {
    std::error_code ec;
    unsigned long long total = 0;
    // A directory's size is the sum of the regular files at all depths. The iterator does not
    // descend into linked directories, so a link back to a parent cannot make it run forever.
    if (fs::is_directory(p, ec)) {
      for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->is_regular_file(ec)) total += it->file_size(ec);
      }
    } else {
      total = fs::file_size(p, ec);
    }
    if (ec) return fail(os_error("failed to get size of", *path, ec.value()));
    return ok(json(total));
  }
  if (cmd == "read_dir") {
    std::error_code ec;
    json out = json::array();
    for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // Separate from `ec`, so an entry whose type cannot be read gets false flags and the listing
      // goes on. The file and directory tests follow links: a link to a folder has both
      // isDirectory and isSymlink set.
      std::error_code e2;
      out.push_back(json{{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(e2)},
                         {"isFile", it->is_regular_file(e2)},
                         {"isSymlink", it->is_symlink(e2)}});
    }
    if (ec) return fail(os_error("failed to read directory", *path, ec.value()));
    return ok(out);
  }
  if (cmd == "remove") {
    std::error_code ec;
    if (bool_arg(args, "recursive")) {
      // The library treats a missing target as nothing to do and sets no error; a count of 0 (or
      // false in the plain form) is turned into "no such file" so the page learns of it. Without
      // "recursive", a directory that is not empty fails.
      if (fs::remove_all(p, ec) == 0 && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    } else if (!fs::remove(p, ec) && !ec) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (ec) return fail(os_error("failed to remove", *path, ec.value()));
    return ok_null();
  }
  // Handle-based commands (open, read, write, seek, watch ...) are not offered.
  return not_available(key);
}

// --- path ------------------------------------------------------------------

Answer path_command(std::string_view key, std::string_view cmd, const json& args) {
  // These commands work on the text of paths and touch no file, so they need no access check; a
  // result meant for a file command is checked when it comes back there.
  if (cmd == "join") {
    const json* parts = arg(args, "paths");
    if (!parts || !parts->is_array()) return fail(missing_arg(key, "paths"));
    fs::path out;
    for (const auto& p : *parts) {
      if (!p.is_string()) return fail(missing_arg(key, "paths"));
      // An absolute part replaces all that came before it: "a" and "/b" give "/b". Normalising
      // then folds the dots, so "images", "..", "thumbnails" give "thumbnails".
      out /= p.get<std::string>();
    }
    return ok(json(out.lexically_normal().string()));
  }
  auto path = string_arg(args, "path");
  if (!path) return fail(missing_arg(key, "path"));
  fs::path p(*path);
  if (cmd == "dirname") {
    fs::path parent = p.parent_path();
    // A bare name such as "a.txt" has no parent and is an error, while "/" is its own parent.
    if (parent.empty()) return fail("path has no parent: " + *path);
    return ok(json(parent.string()));
  }
  if (cmd == "basename") return ok(json(p.filename().string()));
  if (cmd == "extname") {
    std::string ext = p.extension().string();
    // Only the last extension counts: "a.tar.gz" gives "gz" once the dot is cut. A name like
    // ".profile" has none and is an error.
    if (ext.empty()) return fail("path has no extension: " + *path);
    return ok(json(ext.substr(1)));
  }
  if (cmd == "normalize") return ok(json(p.lexically_normal().string()));
  if (cmd == "is_absolute") return ok(json(p.is_absolute()));
  return not_available(key);
}

}  // namespace

std::size_t plugin_body_cap(std::string_view command_key) {
  constexpr std::size_t kMiB = std::size_t(1) << 20;
  // The bytes of a file arrive as a JSON array, where one byte takes up to four characters
  // ("255,"). Hence four times the largest picture, plus 1 MiB for the rest of the request.
  if (command_key == "plugin:fs|write_file") return 4 * kLargestPicture + kMiB;
  return 4 * kMiB;
}

const std::vector<std::string_view>& allowed_plugin_commands() {
  // The views point at string literals, so the list stays valid for the whole run; it is built
  // once, on the first call.
  static const std::vector<std::string_view> v(kAllowed.begin(), kAllowed.end());
  return v;
}

bool plugin_command_allowed(std::string_view command_key, std::string_view window_label) {
  if (window_label != kMainWindowLabel) return false;
  // Binary search relies on kAllowed being sorted by byte value: a new key put in the wrong place
  // may not be found. The array's size must grow with it, and a size larger than the list would
  // leave empty keys at the end and break the order.
  return std::binary_search(kAllowed.begin(), kAllowed.end(), command_key);
}

std::string acl_refusal(std::string_view command_key) {
  return "Command " + std::string(command_key) + " not allowed by ACL";
}

Expected<fs::path, std::string> resolve_fs_path(const fs::path& data_dir, std::string_view path,
                                                FsAccess access) {
  auto forbidden = [&] { return unexpected("forbidden path: " + std::string(path)); };
  // The system calls stop at a zero byte, so a path holding one would be checked in full but
  // opened cut short.
  if (path.empty() || path.find('\0') != std::string_view::npos) return forbidden();
  fs::path given{std::string(path)};
  // Looked for before normalising, which would fold the dots away. Even "images/../images/a.png"
  // is refused, although it ends up inside the scope.
  for (const auto& part : given)
    if (part == "..") return forbidden();

  const fs::path base = data_dir.lexically_normal();
  // A relative path counts from the data directory. With /data as that directory, "images/a.png"
  // becomes /data/images/a.png, and the same path given in absolute form is accepted as well.
  fs::path joined = (given.is_absolute() ? given : base / given).lexically_normal();
  auto rel = relative_below(joined, base);
  if (!rel || !within_access(*rel, access)) return forbidden();

  // Links: the real location must pass the same rule against the real directory.
  std::error_code ec;
  // The base is resolved too, since the data directory may itself be reached through a link;
  // comparing a real path with an unresolved base would refuse everything below it.
  fs::path real_base = fs::weakly_canonical(base, ec);
  if (ec) return forbidden();
  // weakly_canonical resolves the part that exists and appends the rest, so a file about to be
  // created passes. Plain canonical would fail for it.
  fs::path real = fs::weakly_canonical(joined, ec);
  if (ec) return forbidden();
  auto real_rel = relative_below(real, real_base);
  if (!real_rel || !within_access(*real_rel, access)) return forbidden();
  // Callers get the resolved path and must use it, not the one they passed in, or they would act
  // on a path other than the one checked.
  return real;
}

bool opener_url_allowed(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") return rest.starts_with("//");
  return scheme == "mailto" || scheme == "tel";
}

std::string opener_refusal(std::string_view url) { return "Not allowed to open url " + std::string(url); }

void dispatch_plugin(const PluginEnv& env, std::string_view window_label,
                     const catalogue::CommandRequest& request, PluginReply reply) {
  const std::string& key = request.name;
  // This must stay first: the splitting below counts on a listed key, which has a module, a bar
  // and a command.
  if (!plugin_command_allowed(key, window_label)) return reply(fail(acl_refusal(key)));

  std::string_view rest = std::string_view(key).substr(kPluginPrefix.size());
  // With the prefix cut off, "fs|read_dir" splits into module "fs" and command "read_dir".
  size_t bar = rest.find('|');
  std::string_view module = rest.substr(0, bar);
  std::string_view cmd = rest.substr(bar + 1);
  const json& args = request.args;

  try {
    if (module == "fs") return reply(fs_command(env, key, cmd, args));
    if (module == "path") return reply(path_command(key, cmd, args));
    if (module == "opener" && cmd == "open_url") {
      auto url = string_arg(args, "url");
      if (!url) return reply(fail(missing_arg(key, "url")));
      // Naming a program to open the address with is refused whatever the address is.
      if (auto with = string_arg(args, "with")) return reply(fail(opener_refusal(*url) + " with " + *with));
      if (!opener_url_allowed(*url)) return reply(fail(opener_refusal(*url)));
      if (!env.launch_url) return reply(not_available(key));
      // The callback returns an error text on failure and nothing on success.
      if (auto err = env.launch_url(*url)) return reply(fail(*err));
      return reply(ok_null());
    }
    // No system handler is registered for incoming links, so there is never one.
    if (module == "deep-link") return reply(ok_null());
    if (module == "event") {
      // Listeners live in the page's bridge; the back end keeps no registry.
      if (cmd == "listen") {
        // One counter for the whole process; being atomic, it gives two simultaneous calls
        // different ids, the first being 1.
        static std::atomic<unsigned> next_id{1};
        return reply(ok(json(next_id++)));
      }
      // Emitting and unlistening succeed without doing anything here.
      return reply(ok_null());
    }
    if (module == "app") {
      if (cmd == "name") return reply(ok(json("corvana")));
      if (cmd == "version") return reply(ok(json("0.1.0")));
      if (cmd == "identifier") return reply(ok(json("com.corvana.app")));
      if (cmd == "supports_multiple_windows") return reply(ok(json(false)));
      return reply(not_available(key));
    }
    // The callback takes over `reply` and has to answer through it. Without a callback in the
    // environment, the call falls through to the not-available answer.
    if (module == "window" && env.window) return env.window(cmd, args, std::move(reply));
    if (module == "dialog" && env.dialog) return env.dialog(cmd, args, std::move(reply));
    return reply(not_available(key));
  } catch (const std::exception& e) {
    // Exceptions from the handlers, such as running out of memory, become a rejection, so the page
    // still gets its answer.
    return reply(fail(std::string(key) + " failed: " + e.what()));
  }
}

}  // namespace corvana::shell
