#include "shell/app_context.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "util/version.hpp"

namespace corvana::shell {

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// Coverage of a rounded rectangle at a pixel centre, antialiased over one pixel.
double rounded_rect(double x, double y, double x0, double y0, double x1, double y1, double radius) {
  double cx = std::clamp(x, x0 + radius, x1 - radius);
  double cy = std::clamp(y, y0 + radius, y1 - radius);
  double d = std::hypot(x - cx, y - cy) - radius;
  return std::clamp(0.5 - d, 0.0, 1.0);
}

double disc(double x, double y, double cx, double cy, double radius) {
  return std::clamp(0.5 - (std::hypot(x - cx, y - cy) - radius), 0.0, 1.0);
}

void blend(std::array<uint8_t, 4096>& px, int x, int y, Rgb c, double a) {
  if (a <= 0) return;
  uint8_t* p = &px[static_cast<size_t>((y * 32 + x) * 4)];
  double base_a = p[3] / 255.0;
  double out_a = a + base_a * (1 - a);
  auto mix = [&](uint8_t top, uint8_t bottom) {
    if (out_a <= 0) return uint8_t{0};
    return static_cast<uint8_t>(std::lround((top * a + bottom * base_a * (1 - a)) / out_a));
  };
  p[0] = mix(c.r, p[0]);
  p[1] = mix(c.g, p[1]);
  p[2] = mix(c.b, p[2]);
  p[3] = static_cast<uint8_t>(std::lround(out_a * 255));
}

// The product mark: three rounded tag bars (purple, amber, cyan), each with a
// dot at its right end, inside an open frame, on a dark rounded square.
std::array<uint8_t, 4096> draw_icon() {
  std::array<uint8_t, 4096> px{};
  const Rgb dark{0x1b, 0x1d, 0x2a}, frame{0x5a, 0x5f, 0x7a};
  const Rgb bars[3] = {{0x8b, 0x5c, 0xf6}, {0xf5, 0x9e, 0x0b}, {0x06, 0xb6, 0xd4}};
  const double widths[3] = {17, 13, 15};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      double fx = x + 0.5, fy = y + 0.5;
      blend(px, x, y, dark, rounded_rect(fx, fy, 0, 0, 32, 32, 6));
      // An open frame: left and bottom strokes only.
      double f = std::max(rounded_rect(fx, fy, 5, 5, 6.5, 27, 0.7), rounded_rect(fx, fy, 5, 25.5, 27, 27, 0.7));
      blend(px, x, y, frame, f);
      for (int i = 0; i < 3; ++i) {
        double top = 8 + i * 5.5;
        double right = 9 + widths[i];
        blend(px, x, y, bars[i], rounded_rect(fx, fy, 9, top, right, top + 3.5, 1.75));
        blend(px, x, y, bars[i], disc(fx, fy, right + 2.8, top + 1.75, 1.6));
      }
    }
  }
  return px;
}

}  // namespace

ApplicationContext build_application_context() {
  // A hook for start-up tests: a context that cannot be built must end the
  // process with its own exit code and one line, never a half-started window.
  if (const char* fail = std::getenv("CORVANA_TEST_FAIL_CONTEXT"); fail && *fail == '1')
    throw std::runtime_error("context build failed on request");

  ApplicationContext ctx;
  ctx.version = kVersion;
  ctx.package.version = kVersion;
  ctx.windows.push_back(WindowConfig{});
  ctx.asset_protocol_scope = {"$APPDATA/images/**", "$APPDATA/archives/**", "$APPDATA/thumbnails/**"};
  ctx.plugins = nlohmann::json::parse(R"({"deep-link":{"desktop":{"schemes":["corvana"]}}})");
  ctx.dev_url = "http://localhost:1420/";
  ctx.frontend_dist = "../dist";
  ctx.icon_rgba = draw_icon();
  return ctx;
}

}  // namespace corvana::shell
