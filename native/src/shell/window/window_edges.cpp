/*
 * Maps a pointer position to the window edge or corner it would resize, and that edge to a cursor
 * name. Both functions are pure, so a press and a pointer movement at the same point agree.
 */
#include "shell/window/window_edges.hpp"

namespace corvana::shell {

namespace {

// Width of the band along the window's border where a press starts a resize,
// and the length of the corner zones along each edge.
constexpr double kResizeBorder = 6;
// Must stay larger than the border: the excess is what stretches a corner along both edges.
constexpr double kResizeCorner = 16;

}  // namespace

std::optional<GdkWindowEdge> border_edge_at(double w, double h, double x, double y) {
  bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
  bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
  bool near_left = x < kResizeCorner, near_right = x >= w - kResizeCorner;
  bool near_top = y < kResizeCorner, near_bottom = y >= h - kResizeCorner;
  // Corners go first, since their points also lie on a plain edge. In an 800 by 600 view, (3, 10)
  // is left and near the top, so north-west; (10, 10) touches no border and gives nothing.
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* edge_cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    // Only the east edge is left here.
    default:
      return "e-resize";
  }
}

}  // namespace corvana::shell
