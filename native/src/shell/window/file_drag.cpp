#include "shell/window/file_drag.hpp"

#include <nlohmann/json.hpp>

#include "shell/window/window_host.hpp"

namespace corvana::shell {

FileDragEvents::FileDragEvents(Emit emit, Post post) : emit_(std::move(emit)), post_(std::move(post)) {}

void FileDragEvents::observe(GtkWidget* widget) {
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), this);
}

void FileDragEvents::emit_drag(const char* event, bool with_paths) {
  nlohmann::json payload = nlohmann::json::object();
  if (with_paths) payload["paths"] = drag.paths;
  payload["position"] = nlohmann::json{{"x", drag.x}, {"y", drag.y}};
  emit_(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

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
  return FALSE;
}

void FileDragEvents::on_drag_data_received(GtkWidget*, GdkDragContext* ctx, gint x, gint y,
                                           GtkSelectionData* sel, guint, guint, gpointer data) {
  auto* events = static_cast<FileDragEvents*>(data);
  events->track_drag(ctx);
  if (!sel || gtk_selection_data_get_length(sel) < 0) return;
  gchar** uris = gtk_selection_data_get_uris(sel);
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; ++u) {
    if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  if (paths.empty()) return;
  auto& d = events->drag;
  d.paths = std::move(paths);
  if (x || y) {
    d.x = x;
    d.y = y;
  }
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
  if (!d.paths.empty()) {
    events->emit_drag(kDragDropEvent, true);
    events->drag = {};
  }
  return FALSE;
}

void FileDragEvents::on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data) {
  auto* events = static_cast<FileDragEvents*>(data);
  // GTK sends a leave right before a drop: decide once the drop had its chance.
  events->post_([events, ctx] {
    auto& d = events->drag;
    if (d.context != ctx || d.dropped) return;
    if (d.entered) events->emit_drag(kDragLeaveEvent, false);
    events->drag = {};
  });
}

}  // namespace corvana::shell
