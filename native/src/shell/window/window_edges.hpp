#pragma once
// The window has no frame of the system's: a press on the band along its
// border resizes it, and the pointer shows which way.
#include <gdk/gdk.h>

#include <optional>

namespace corvana::shell {

// The edge or corner of a view `w` by `h` that the point (x, y) of it
// resizes; nothing away from the border.
std::optional<GdkWindowEdge> border_edge_at(double w, double h, double x, double y);

// The cursor's name for resizing at that edge.
const char* edge_cursor_name(GdkWindowEdge edge);

}  // namespace corvana::shell
