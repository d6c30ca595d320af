// The demo picture's PNG file and its thumbnail, taken into the executable as
// they are at build time (the paths come from the build: CORVANA_DEMO_PNG_PATH,
// CORVANA_DEMO_THUMBNAIL_PATH).
#include <cstddef>

#include "demo_seed/demo_seed.hpp"

#ifndef CORVANA_DEMO_PNG_PATH
#error "CORVANA_DEMO_PNG_PATH must name the demo PNG"
#endif
#ifndef CORVANA_DEMO_THUMBNAIL_PATH
#error "CORVANA_DEMO_THUMBNAIL_PATH must name the demo thumbnail"
#endif

extern "C" {
// C linkage makes these names match the assembler labels below; declared as arrays, each name is
// itself the address of its label.
extern const char corvana_demo_png_start[];
extern const char corvana_demo_png_end[];
extern const char corvana_demo_thumbnail_start[];
extern const char corvana_demo_thumbnail_end[];
}

// Each end label stands directly after the file's last byte and before the added zero, so end
// minus start is the exact file size. The closing .previous returns to the section in use before;
// without it, what the compiler emits next could land in .rodata.
asm(".section .rodata\n"
    ".balign 16\n"
    ".type corvana_demo_png_start, @object\n"
    "corvana_demo_png_start:\n"
    ".incbin \"" CORVANA_DEMO_PNG_PATH
    "\"\n"
    ".type corvana_demo_png_end, @object\n"
    "corvana_demo_png_end:\n"
    ".byte 0\n"
    ".balign 16\n"
    ".type corvana_demo_thumbnail_start, @object\n"
    "corvana_demo_thumbnail_start:\n"
    ".incbin \"" CORVANA_DEMO_THUMBNAIL_PATH
    "\"\n"
    ".type corvana_demo_thumbnail_end, @object\n"
    "corvana_demo_thumbnail_end:\n"
    ".byte 0\n"
    ".previous\n");

namespace corvana::demo_seed {

// The view points into the executable's read-only data, so it stays valid for the whole run
// without a copy.
std::string_view demo_png() {
  return std::string_view(corvana_demo_png_start,
                          static_cast<std::size_t>(corvana_demo_png_end - corvana_demo_png_start));
}

std::string_view demo_thumbnail_jpeg() {
  return std::string_view(corvana_demo_thumbnail_start,
                          static_cast<std::size_t>(corvana_demo_thumbnail_end - corvana_demo_thumbnail_start));
}

}  // namespace corvana::demo_seed
