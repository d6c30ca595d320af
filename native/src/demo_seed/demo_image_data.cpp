// The demo picture's PNG file, taken into the executable as it is at build
// time (the path comes from the build: CORVANA_DEMO_PNG_PATH).
#include <cstddef>

#include "demo_seed/demo_seed.hpp"

#ifndef CORVANA_DEMO_PNG_PATH
#error "CORVANA_DEMO_PNG_PATH must name the demo PNG"
#endif

extern "C" {
extern const char corvana_demo_png_start[];
extern const char corvana_demo_png_end[];
}

asm(".section .rodata\n"
    ".balign 16\n"
    ".type corvana_demo_png_start, @object\n"
    "corvana_demo_png_start:\n"
    ".incbin \"" CORVANA_DEMO_PNG_PATH
    "\"\n"
    ".type corvana_demo_png_end, @object\n"
    "corvana_demo_png_end:\n"
    ".byte 0\n"
    ".previous\n");

namespace corvana::demo_seed {

std::string_view demo_png() {
  return std::string_view(corvana_demo_png_start,
                          static_cast<std::size_t>(corvana_demo_png_end - corvana_demo_png_start));
}

}  // namespace corvana::demo_seed
