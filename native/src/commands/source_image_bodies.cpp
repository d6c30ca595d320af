/*
 * Lists the bindings for the source image commands, including the one that cancels a pending
 * import. It takes the functions' addresses and calls none of them.
 */
#include "commands/family_bodies.hpp"
#include "commands/source_image_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

// The functions differ in their parameters: some take an AppHandle beside the state, while the
// cancel and delete-impact commands take the state alone. The signature type in each row goes with
// the function named beside it, so a changed parameter list concerns both.
std::vector<catalogue::BodyBinding> source_image_bodies() {
  return {
      bind_body<sig::cancel_pending_import>("cancel_pending_import", &cancel_pending_import),
      bind_body<sig::get_source_image>("get_source_image", &get_source_image),
      bind_body<sig::list_source_images>("list_source_images", &list_source_images),
      bind_body<sig::list_all_source_images>("list_all_source_images", &list_all_source_images),
      bind_body<sig::list_unmapped_source_images>("list_unmapped_source_images",
                                                  &list_unmapped_source_images),
      bind_body<sig::update_source_image>("update_source_image", &update_source_image),
      bind_body<sig::update_source_image_subject_type>("update_source_image_subject_type",
                                                       &update_source_image_subject_type),
      bind_body<sig::delete_source_image>("delete_source_image", &delete_source_image),
      bind_body<sig::get_source_image_delete_impact>("get_source_image_delete_impact",
                                                     &get_source_image_delete_impact),
  };
}

}  // namespace corvana::commands
