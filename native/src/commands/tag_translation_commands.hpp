/*
 * Declares the tag-translation commands as free functions that take AppState first and then their
 * arguments by value. Failure travels in the returned Result, and the binding function at the end
 * makes the commands reachable by name. Parameter lists matter beyond this header, since each
 * function is bound against a sig type of the same name.
 */
#pragma once
// Commands over the tag-translation cache: batch saves (one transaction),
// look-ups, the background-translation page and its clean-ups.
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "models/tag_translation.hpp"
#include "state/app_state.hpp"

namespace corvana::commands {

// The result holds one stored row for each input entry, in the same order, or an error and no
// rows.
Result<std::vector<models::TagTranslation>> save_tag_translations(
    AppState& state, std::vector<models::NewTagTranslation> translations);
Result<std::vector<models::TagTranslation>> get_cached_tag_translations(AppState& state,
                                                                        std::vector<std::string> tags,
                                                                        std::string language);
Result<void> delete_tag_translation(AppState& state, std::string tag_en, std::string language);
// A false value is still a successful Result; errors come separately.
Result<bool> revert_manual_tag_translation(AppState& state, std::string tag_en, std::string language);
// Both string lists and numbers are plain values from the caller, so successive pages depend on
// the caller repeating the same language, search and processing list.
Result<models::TagTranslationStatusPage> list_tag_translation_status(AppState& state, std::string language,
                                                                     std::string search,
                                                                     std::vector<std::string> processing,
                                                                     uint32_t offset, uint32_t limit);
Result<models::UntranslatedTagBacklog> get_untranslated_tag_backlog(AppState& state, std::string language,
                                                                    std::vector<std::string> exclude,
                                                                    uint32_t limit);
// Limited to the given language, where clear_tag_translations takes none.
Result<uint32_t> purge_invalid_tag_translations(AppState& state, std::string language);
Result<void> clear_tag_translations(AppState& state);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> tag_translation_bodies();

}  // namespace corvana::commands
