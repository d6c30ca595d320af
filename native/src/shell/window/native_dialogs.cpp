/*
 * Shows GTK file choosers and message boxes without blocking the caller. Each dialog is shown and
 * the function returns at once; the caller's callback waits on the heap as the signal's user data
 * until the response handler takes it over, calls it and frees it. Commands from the page pass
 * through dialog_command, which builds on show_file_dialog for open and save and turns the outcome
 * into JSON text for the reply.
 */
#include "shell/window/native_dialogs.hpp"

#include <filesystem>
#include <memory>

#include "shell/dialog_folders.hpp"

namespace corvana::shell {

namespace fs = std::filesystem;
using catalogue::Answer;

namespace {

// Chosen paths may hold bytes that are not UTF-8; they are replaced in the text, where the default
// handler would throw.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Keeps the callback alive between showing a file chooser and its response;
// on_file_dialog_response deletes it.
struct DialogCall {
  bool multiple = false;
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

// Malformed entries are skipped one by one, so a bad filter or extension does not cost the others.
void add_filters(GtkFileChooser* chooser, const json& filters) {
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) continue;
        std::string ext = e.get<std::string>();
        // Patterns are case-sensitive; match the extension in any case.
        std::string pattern = "*.";
        // Each ASCII letter becomes a two-letter set and other characters are copied: "mp3" gives
        // "*.[mM][pP]3".
        for (char c : ext) {
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Taking `data` into a unique_ptr frees the call on every way out, so this must run only once per
// dialog. The result stays empty unless the user accepted, which lets `done` tell a cancelled
// dialog from a choice.
void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  std::optional<std::vector<std::string>> result;
  if (response == GTK_RESPONSE_ACCEPT) {
    result.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    // The list and its strings belong to the caller: each string is freed once copied, the list
    // nodes afterwards.
    for (GSList* l = files; l; l = l->next) {
      result->emplace_back(static_cast<char*>(l->data));
      g_free(l->data);
    }
    g_slist_free(files);
  }
  // A native dialog is not owned by GTK's list of windows, so the reference from its creation has
  // to be dropped here.
  g_object_unref(dialog);
  call->done(std::move(result));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PluginReply> reply(static_cast<PluginReply*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Any other response, including closing the box by its window button, counts as no.
  bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES || response == GTK_RESPONSE_ACCEPT;
  (*reply)(Answer::resolved(yes ? "true" : "false"));
}

}  // namespace

const char* file_dialog_default_title(GtkFileChooserAction action) {
  switch (action) {
    case GTK_FILE_CHOOSER_ACTION_SAVE:
      return "Save File";
    case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER:
    case GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER:
      return "Choose a Folder";
    default:
      return "Open File";
  }
}

void show_file_dialog(GtkWindow* parent, GtkFileChooserAction action, const json& args,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
  // The is_object test comes first throughout, since `args` may be any JSON value and the lookups
  // after it expect an object.
  std::string title = args.is_object() && args.contains("title") && args["title"].is_string()
                          ? args["title"].get<std::string>()
                          : "";
  // Without a title the dialog would carry the program's name; say what it does instead.
  if (title.empty()) title = file_dialog_default_title(action);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  bool multiple = args.is_object() && args.value("multiple", false);
  // Only the open action honours `multiple`; a folder chooser stays at a single choice.
  if (action == GTK_FILE_CHOOSER_ACTION_OPEN) gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  bool folder_set = false;
  // An existing directory becomes the start folder. Anything else is split: "/home/a/report.pdf"
  // starts in "/home/a" and, when saving, proposes "report.pdf". A bare "report.pdf" gives only
  // the name, and the folder comes from the fallback below.
  if (args.is_object() && args.contains("defaultPath") && args["defaultPath"].is_string()) {
    fs::path p(args["defaultPath"].get<std::string>());
    // With the error code, a path that is missing or cannot be examined counts as no directory
    // instead of throwing.
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      folder_set = gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path() && p.is_absolute())
        folder_set = gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE && p.has_filename())
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  if (!folder_set) {
    auto dir = [](GUserDirectory which) {
      // GLib returns null for a special folder that is not configured, and a std::string must not
      // be built from null.
      const char* path = g_get_user_special_dir(which);
      return std::string(path ? path : "");
    };
    DialogPurpose purpose = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? DialogPurpose::Save
                            : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? DialogPurpose::ChooseFolder
                                                                              : DialogPurpose::OpenFiles;
    std::string start = dialog_start_folder(purpose, dir(G_USER_DIRECTORY_PICTURES),
                                            dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
    // An empty answer leaves the choice of folder to GTK.
    if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
  }
  if (args.is_object() && args.contains("filters")) add_filters(chooser, args["filters"]);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // From here the response handler owns the callback, so `args` and the other parameters need not
  // outlive this function.
  auto* call = new DialogCall{multiple, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void dialog_command(GtkWindow* parent, std::string_view cmd, const json& args, PluginReply reply) {
  if (cmd == "open") {
    bool directory = args.is_object() && args.value("directory", false);
    // Copied into the callback below, because `args` is only a reference and the response comes
    // after this function has returned.
    bool multiple = args.is_object() && args.value("multiple", false);
    // The form of the answer follows the request, not the number of files: with `multiple` a
    // single choice is still an array, without it a plain string. Cancelling gives null in both
    // cases.
    show_file_dialog(parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, args,
                [reply, multiple](std::optional<std::vector<std::string>> paths) {
                  if (!paths || paths->empty()) return reply(Answer::resolved("null"));
                  if (multiple) return reply(Answer::resolved(dump(json(*paths))));
                  reply(Answer::resolved(dump(json(paths->front()))));
                });
    return;
  }
  if (cmd == "save") {
    show_file_dialog(parent, GTK_FILE_CHOOSER_ACTION_SAVE, args, [reply](std::optional<std::vector<std::string>> paths) {
      if (!paths || paths->empty()) return reply(Answer::resolved("null"));
      reply(Answer::resolved(dump(json(paths->front()))));
    });
    return;
  }
  if (cmd == "message") {
    std::string message = args.is_object() ? args.value("message", std::string()) : "";
    std::string title = args.is_object() && args.contains("title") && args["title"].is_string()
                            ? args["title"].get<std::string>()
                            : "";
    std::string kind = args.is_object() && args.contains("kind") && args["kind"].is_string()
                           ? args["kind"].get<std::string>()
                           : "info";
    std::string buttons = args.is_object() && args.contains("buttons") && args["buttons"].is_string()
                              ? args["buttons"].get<std::string>()
                              : "Ok";
    // Unknown kinds and button sets fall back to an information box with a single OK button.
    GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                          : kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
    GtkButtonsType bt = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                        : buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                              : GTK_BUTTONS_OK;
    // The message goes in as an argument of "%s", so percent signs in it are shown as they are and
    // not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL,
                                               type, bt, "%s", message.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // `reply` is moved away here, so this branch has to return before the rejection at the end,
    // which uses it. The response handler deletes the heap copy.
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                     new PluginReply(std::move(reply)));
    gtk_widget_show(dialog);
    return;
  }
  // Unknown commands are answered at once, so the caller is not left waiting for a reply.
  reply(Answer::rejected("plugin:dialog|" + std::string(cmd) + " is not available on this platform"));
}

}  // namespace corvana::shell
