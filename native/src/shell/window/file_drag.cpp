/*
 * Turns the GTK drag signals of a widget into JSON events for the page. The four static handlers
 * share one record of the current drag, and its addresses arrive separately from motion and drop,
 * through drag-data-received. Enter is therefore sent when the first usable data arrives, and a
 * drop is sent by whichever comes second, the drop or its data. Sending a drop clears the record,
 * which is how the delayed leave check knows there is nothing left to report.
 */
#include "shell/window/file_drag.hpp"

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "shell/app_protocol.hpp"
#include "shell/window/window_host.hpp"

namespace corvana::shell {

namespace {

// Only `s` is lowered, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// The local path of a "file:" address, or nothing.
std::optional<std::string> local_path(std::string_view uri) {
  if (!starts_with_ci(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // The length of 9 turns the prefix test into an exact match, so a host such as
    // localhost.example is refused.
    std::string_view host = rest.substr(0, slash);
    // Only this machine's files can be read.
    if (!host.empty() && !(host.size() == 9 && starts_with_ci(host, "localhost"))) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with("/")) return std::nullopt;
  std::string path = percent_decode(rest);
  // An escape such as %00 may decode to a NUL, which would end the path early in C file calls.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

DroppedItems dropped_items(const std::vector<std::string>& uris) {
  DroppedItems items;
  for (const std::string& raw : uris) {
    std::string_view uri(raw);
    while (!uri.empty() && (uri.back() == '\r' || uri.back() == '\n' || uri.back() == ' ')) uri.remove_suffix(1);
    while (!uri.empty() && uri.front() == ' ') uri.remove_prefix(1);
    // In a URI list a line starting with # is a comment, so it counts neither as a path nor as
    // unreadable.
    if (uri.empty() || uri.front() == '#') continue;
    if (auto path = local_path(uri))
      items.paths.push_back(std::move(*path));
    else
      items.unreadable.emplace_back(uri);
  }
  return items;
}

std::string drag_payload(const DroppedItems* items, int x, int y) {
  nlohmann::json payload = nlohmann::json::object();
  if (items) {
    payload["paths"] = items->paths;
    if (!items->unreadable.empty()) payload["unreadable"] = items->unreadable;
  }
  payload["position"] = nlohmann::json{{"x", x}, {"y", y}};
  // File names need not be valid UTF-8; with the default error handler dump would throw on them.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

FileDragEvents::FileDragEvents(Emit emit, Post post) : emit_(std::move(emit)), post_(std::move(post)) {}

void FileDragEvents::observe(GtkWidget* widget) {
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), this);
}

void FileDragEvents::emit_drag(const char* event, bool with_paths) {
  emit_(event, drag_payload(with_paths ? &drag.items : nullptr, drag.x, drag.y));
}

// Starts a fresh record when the context changes, so nothing from an earlier drag leaks into a new
// one. Calling it again for the same context keeps what was collected.
void FileDragEvents::track_drag(GdkDragContext* ctx) {
  if (drag.context == ctx) return;
  drag = {};
  drag.context = ctx;
}

gboolean FileDragEvents::on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint, gpointer data) {
  auto* events = static_cast<FileDragEvents*>(data);
  events->track_drag(ctx);
  events->drag.x = x;
  events->drag.y = y;
  if (events->drag.entered) events->emit_drag(kDragOverEvent, false);
  // FALSE leaves the signal unhandled here, so the widget's other handlers still see it.
  return FALSE;
}

void FileDragEvents::on_drag_data_received(GtkWidget*, GdkDragContext* ctx, gint x, gint y,
                                           GtkSelectionData* sel, guint, guint, gpointer data) {
  auto* events = static_cast<FileDragEvents*>(data);
  events->track_drag(ctx);
  // A negative length means that the source failed to deliver the data.
  if (!sel || gtk_selection_data_get_length(sel) < 0) return;
  gchar** uris = gtk_selection_data_get_uris(sel);
  if (!uris) return;
  std::vector<std::string> addresses;
  for (gchar** u = uris; *u; ++u) addresses.emplace_back(*u);
  g_strfreev(uris);
  DroppedItems items = dropped_items(addresses);
  if (items.paths.empty() && items.unreadable.empty()) return;
  if (!items.unreadable.empty())
    std::fprintf(stderr, "[shell] a drop named %zu address(es) that are no local file\n", items.unreadable.size());
  auto& d = events->drag;
  d.items = std::move(items);
  // A position of 0,0 counts as not given, and the last one from motion or drop stays.
  if (x || y) {
    d.x = x;
    d.y = y;
  }
  // Data arriving after the drop completes it, even if no enter was ever sent. Otherwise the first
  // data sends the one enter of this drag, and later data only replaces the items.
  if (d.dropped) {
    events->emit_drag(kDragDropEvent, true);
    events->drag = {};
  } else if (!d.entered) {
    d.entered = true;
    events->emit_drag(kDragEnterEvent, true);
  }
}

gboolean FileDragEvents::on_drag_drop(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint, gpointer data) {
  auto* events = static_cast<FileDragEvents*>(data);
  events->track_drag(ctx);
  auto& d = events->drag;
  d.x = x;
  d.y = y;
  d.dropped = true;
  // The data may still be on its way; it is reported when it arrives.
  if (!d.items.paths.empty() || !d.items.unreadable.empty()) {
    events->emit_drag(kDragDropEvent, true);
    events->drag = {};
  }
  return FALSE;
}

void FileDragEvents::on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data) {
  auto* events = static_cast<FileDragEvents*>(data);
  // GTK sends a leave right before a drop: decide once the drop had its chance.
  events->post_([events, ctx] {
    // A reported drop has cleared the context and a drop still waiting for data has `dropped` set,
    // so both end here, as does a leave whose drag has been replaced by another.
    auto& d = events->drag;
    if (d.context != ctx || d.dropped) return;
    // The page hears of a leave only if it was told of the enter.
    if (d.entered) events->emit_drag(kDragLeaveEvent, false);
    events->drag = {};
  });
}

}  // namespace corvana::shell
