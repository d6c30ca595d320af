/*
 * Builds the list that ties each tag-translation command name to the function that runs it. The
 * list holds only function pointers, so building it needs no AppState and opens no connection; the
 * work starts when a bound function is called with its state and arguments.
 */
#include "commands/family_bodies.hpp"
#include "commands/tag_translation_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

std::vector<catalogue::BodyBinding> tag_translation_bodies() {
  // Each entry carries its name three times, as the sig type, as the string and as the function.
  // Change all three together when renaming a command.
  return {
      bind_body<sig::save_tag_translations>("save_tag_translations", &save_tag_translations),
      bind_body<sig::get_cached_tag_translations>("get_cached_tag_translations",
                                                  &get_cached_tag_translations),
      bind_body<sig::delete_tag_translation>("delete_tag_translation", &delete_tag_translation),
      bind_body<sig::revert_manual_tag_translation>("revert_manual_tag_translation",
                                                    &revert_manual_tag_translation),
      bind_body<sig::list_tag_translation_status>("list_tag_translation_status",
                                                  &list_tag_translation_status),
      bind_body<sig::get_untranslated_tag_backlog>("get_untranslated_tag_backlog",
                                                   &get_untranslated_tag_backlog),
      bind_body<sig::purge_invalid_tag_translations>("purge_invalid_tag_translations",
                                                     &purge_invalid_tag_translations),
      bind_body<sig::clear_tag_translations>("clear_tag_translations", &clear_tag_translations),
  };
}

}  // namespace corvana::commands
