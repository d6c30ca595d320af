#pragma once
// The scripts the window host puts into the page before its own scripts run.
#include <string>

namespace corvana::shell {

// The page script that the front end's bridge expects as window.__CORVANA_IPC__.
// Answers come back as one JSON text {"ok":bool,"value":...}, so a rejection
// reaches the page as the plain error value rather than a wrapped Error.
std::string bridge_script(const std::string& key);

// CORVANA_STARTUP_TRACE=1 only: reports to the host when the page first
// paints something and when the vault's cards and tags are on screen with
// every picture in view loaded (the front end marks "corvana:vault-drawn").
inline constexpr const char* kStartupTraceHandler = "corvanaStartupTrace";
extern const char* const kStartupTraceScript;

// Tells the host the page's base colour (the theme's --color-bg-base) once
// the page has loaded and whenever its theme changes, so that the window's
// next start paints its first frame in that colour.
inline constexpr const char* kPageBackgroundHandler = "corvanaPageBackground";
extern const char* const kPageBackgroundScript;

}  // namespace corvana::shell
