/*
 * Gathers the image import, demo image and thumbnail regeneration commands, whose functions live
 * in other sources, into one list of bindings for the command table.
 */
#include "commands/demo_seed_commands.hpp"
#include "commands/family_bodies.hpp"
#include "commands/image_import.hpp"
#include "commands/thumbnail_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

std::vector<catalogue::BodyBinding> image_pipeline_bodies() {
  // A command left out of this list gets no binding from this function.
  return {
      bind_body<sig::import_source_image>("import_source_image", &import_source_image),
      bind_body<sig::seed_demo_image>("seed_demo_image", &seed_demo_image),
      bind_body<sig::regenerate_missing_thumbnails>("regenerate_missing_thumbnails",
                                                    &regenerate_missing_thumbnails),
  };
}

}  // namespace corvana::commands
