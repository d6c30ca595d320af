/*
 * Runs the tag-translation commands against the database. Each command takes a connection from the
 * pool in AppState, hands its arguments to TagTranslationRepository and returns the repository's
 * Result as its own, so the queries and their rules live there and not here. Saving differs: it
 * loops over its input inside a transaction and gathers the stored rows. No state is kept between
 * calls.
 */
#include "commands/tag_translation_commands.hpp"

#include "catalogue/command_signatures.hpp"
#include "db/transaction.hpp"
#include "repositories/tag_translation_repository.hpp"

namespace corvana::commands {

using models::TagTranslation;

// Saves the batch one entry at a time and answers with the rows as the repository returned them,
// in input order. An empty batch still takes a connection and enters a transaction, then gives an
// empty list.
Result<std::vector<TagTranslation>> save_tag_translations(
    AppState& state, std::vector<models::NewTagTranslation> translations) {
  // Taken before the transaction starts, so failing to get a connection ends the command with
  // nothing written.
  auto conn = CORVANA_TRY(state.db_pool.get());
  // The return type is spelled out because the body leaves in two ways, with a plain vector at the
  // end or with an error from CORVANA_TRY, and both have to become one Result.
  return db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<std::vector<TagTranslation>> {
    std::vector<TagTranslation> stored;
    stored.reserve(translations.size());
    // The first failing save ends the loop. With three entries and a failure on the second, the
    // third is not tried and the caller gets the error, not a list of one. Each save must go
    // through tx, not conn, to belong to the transaction.
    for (const auto& t : translations) stored.push_back(CORVANA_TRY(TagTranslationRepository::save(tx, t)));
    return stored;
  });
}

// Tags and language reach the repository as given, with no trimming, case folding or removal of
// duplicates on the way.
Result<std::vector<TagTranslation>> get_cached_tag_translations(AppState& state,
                                                                std::vector<std::string> tags,
                                                                std::string language) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TagTranslationRepository::get_cached(conn, tags, language);
}

Result<void> delete_tag_translation(AppState& state, std::string tag_en, std::string language) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TagTranslationRepository::delete_one(conn, tag_en, language);
}

// The bool is the repository's own answer and is separate from failure, so a caller must check the
// Result before reading it.
Result<bool> revert_manual_tag_translation(AppState& state, std::string tag_en, std::string language) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TagTranslationRepository::revert_manual(conn, tag_en, language);
}

// The processing list comes from the caller, as this layer keeps no record of running
// translations. Offset and limit are passed on without a range check here.
Result<models::TagTranslationStatusPage> list_tag_translation_status(AppState& state, std::string language,
                                                                     std::string search,
                                                                     std::vector<std::string> processing,
                                                                     uint32_t offset, uint32_t limit) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TagTranslationRepository::list_status(conn, language, search, processing, offset, limit);
}

Result<models::UntranslatedTagBacklog> get_untranslated_tag_backlog(AppState& state, std::string language,
                                                                    std::vector<std::string> exclude,
                                                                    uint32_t limit) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TagTranslationRepository::get_untranslated_backlog(conn, language, exclude, limit);
}

Result<uint32_t> purge_invalid_tag_translations(AppState& state, std::string language) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TagTranslationRepository::purge_invalid(conn, language);
}

// Takes no language, unlike the purge above, so the call can't be narrowed to one language.
Result<void> clear_tag_translations(AppState& state) {
  auto conn = CORVANA_TRY(state.db_pool.get());
  return TagTranslationRepository::delete_all(conn);
}

std::vector<catalogue::BodyBinding> tag_translation_bodies() {
  using catalogue::bind_body;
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
