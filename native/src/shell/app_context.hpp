#pragma once
// The static configuration the application starts from: identity, the main
// window, the asset scope, plug-in settings and the package information.
// Nothing here changes at run time and nothing is read from disk.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/app_error.hpp"

namespace corvana::shell {

struct WindowConfig {
  std::string label = "main";
  bool create = false;  // the setup step creates it once the shared state exists
  std::string url = "index.html";
  std::string title = "corvana";
  // Logical pixels. The window opens at this size where the monitor's work
  // area holds it (shrunk to the work area otherwise) and can never be made
  // smaller than the minimum: below it the sidebar, the docked prompt dock and
  // a page no longer fit side by side.
  int width = 1280;
  int height = 800;
  int min_width = 800;
  int min_height = 600;
  bool decorations = false;  // the front end draws its own title bar
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
};

struct PackageInfo {
  std::string name = "corvana";
  std::string version = "0.1.0";
  std::vector<std::string> authors = {"you"};
  std::string description = "A prompt workbench for image-generation models";
};

struct ApplicationContext {
  std::string product_name = "corvana";
  std::string version = "0.1.0";
  std::string identifier = "com.corvana.app";
  std::vector<WindowConfig> windows;
  // Stored-file folders the asset scheme serves, in order.
  std::vector<std::string> asset_protocol_scope;
  // Plug-in settings keyed by plug-in name.
  nlohmann::json plugins;
  std::string dev_url;        // development builds only
  std::string frontend_dist;  // the front end's build output, embedded at build time
  PackageInfo package;
  // The default window icon: 32 by 32 pixels, RGBA, rows from the top.
  std::array<uint8_t, 32 * 32 * 4> icon_rgba{};
};

// Builds the context; the caller runs it on a thread with an 8 MiB stack.
// Throws only on a programming error (an unparsable constant).
ApplicationContext build_application_context();

}  // namespace corvana::shell
