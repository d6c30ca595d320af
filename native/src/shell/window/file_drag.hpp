#pragma once
// Files dragged over the window from the file manager, told to the page as
// the events drag-enter, drag-over, drag-drop and drag-leave with their paths
// and position. Only observes: the page still gets its own DOM drag events.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace corvana::shell {

// The local files a drop names, read leniently: a careless sender's raw
// spaces and UTF-8 are taken as they are, escapes are decoded where they are
// well formed. An address that names no local file (another scheme, another
// host, no absolute path) is kept apart, as given, so that it can be told.
struct DroppedItems {
  std::vector<std::string> paths;
  std::vector<std::string> unreadable;
};
DroppedItems dropped_items(const std::vector<std::string>& uris);

// The payload of a drag event: the paths (and the addresses that name no
// file) when `with_items`, and the position.
std::string drag_payload(const DroppedItems* items, int x, int y);

class FileDragEvents {
 public:
  // Sends one event with its JSON payload to the page.
  using Emit = std::function<void(const char* event, std::string payload_json)>;
  // Runs a task on the main loop after the current event.
  using Post = std::function<void(std::function<void()>)>;

  FileDragEvents(Emit emit, Post post);
  FileDragEvents(const FileDragEvents&) = delete;
  FileDragEvents& operator=(const FileDragEvents&) = delete;

  // Follows the drags over `widget`, which must not outlive this object.
  void observe(GtkWidget* widget);

 private:
  void emit_drag(const char* event, bool with_paths);
  void track_drag(GdkDragContext* ctx);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint, gpointer data);
  static void on_drag_data_received(GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel,
                                    guint, guint, gpointer data);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint, gpointer data);
  static void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data);

  Emit emit_;
  Post post_;
  struct {
    GdkDragContext* context = nullptr;
    DroppedItems items;
    bool entered = false, dropped = false;
    int x = 0, y = 0;
  } drag;
};

}  // namespace corvana::shell
