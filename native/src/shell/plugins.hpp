#pragma once
// The shell's plug-in commands ("plugin:MODULE|COMMAND"): the table of what the
// main window may call, the file-system and opener scopes, and the handlers
// that need no display. The window host supplies the platform parts (window
// operations, native dialogs, launching a URL); everything else here is plain
// logic, so it is tested without a display.
//
// Argument shapes (JSON objects; an option may also sit under "options"):
//   fs|read_file, read_text_file, exists, read_dir, stat, lstat, size {path}
//   fs|write_file {path, data: [bytes], append?}   fs|write_text_file {path, data: string, append?}
//   fs|mkdir {path, recursive?}   fs|remove {path, recursive?}
//   fs|rename {oldPath, newPath}  fs|copy_file {fromPath, toPath}
//   opener|open_url {url, with?}  path|dirname, basename, extname, normalize, is_absolute {path}
//   path|join {paths: [..]}
// Paths are absolute or relative to the application-data directory.
// read_file answers an array of byte values; read_dir an array of
// {name, isDirectory, isFile, isSymlink}; stat {isFile, isDirectory, isSymlink,
// size, mtime, atime, mode, readonly} (times in milliseconds since the epoch).
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "util/result.hpp"

namespace corvana::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";
inline constexpr std::string_view kMainWindowLabel = "main";

// The largest picture the application takes in: an import handed over by a
// browser, a stored picture pulled by sync.
inline constexpr std::size_t kLargestPicture = std::size_t(256) << 20;

// The largest request body of a plug-in command (by its full key): fs|write_file
// carries a pulled picture with its bytes written as JSON numbers ("255,"), so
// up to four characters a byte; the others carry small arguments.
std::size_t plugin_body_cap(std::string_view command_key);

// Every "plugin:MODULE|COMMAND" key the main window may call, ascending.
const std::vector<std::string_view>& allowed_plugin_commands();

// True when `command_key` is granted to the window labelled `window_label`
// (only "main" holds grants).
bool plugin_command_allowed(std::string_view command_key, std::string_view window_label);

// "Command plugin:X|Y not allowed by ACL"
std::string acl_refusal(std::string_view command_key);

// What a file-system command does with the path. Every access stays inside the
// image store and the thumbnails: the page reads and writes stored pictures and
// nothing else, and the database beside them holds what no page needs to read.
enum class FsAccess { Read, Write, CreateDir };

// Joins a relative path onto `data_dir`, refuses any ".." segment, checks the
// scope, then resolves links and checks the resolved path again. Gives the
// resolved path, or the text "forbidden path: PATH".
Expected<std::filesystem::path, std::string> resolve_fs_path(const std::filesystem::path& data_dir,
                                                             std::string_view path, FsAccess access);

// http, https, mailto and tel only (any case of the scheme).
bool opener_url_allowed(std::string_view url);
// "Not allowed to open url URL"
std::string opener_refusal(std::string_view url);

using PluginReply = std::function<void(catalogue::Answer)>;
// A platform module: receives the command name (without module) and the arguments.
using PluginModule = std::function<void(std::string_view command, const nlohmann::json& args, PluginReply)>;

struct PluginEnv {
  std::filesystem::path data_dir;
  PluginModule window;  // close, minimize, toggle_maximize, start_dragging ...
  PluginModule dialog;  // open, save, message
  // Hands an allowed URL to the system's handler; an error text on failure.
  std::function<std::optional<std::string>(const std::string& url)> launch_url;
};

// Checks the table, then runs the command; `reply` is called exactly once
// (possibly later, for dialogs). `request.name` is the full "plugin:..." key.
void dispatch_plugin(const PluginEnv& env, std::string_view window_label,
                     const catalogue::CommandRequest& request, PluginReply reply);

}  // namespace corvana::shell
