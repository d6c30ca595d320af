/*
 * Lists the bindings for synchronisation in one table: reading changed rows, writing rows received
 * from another device, applying a whole bundle, and keeping records of synced files. The functions
 * come from three headers, for the sync, preflight and record commands. Nothing runs here beyond
 * building the vector.
 */
#include "commands/family_bodies.hpp"
#include "commands/sync_commands.hpp"
#include "commands/sync_preflight_commands.hpp"
#include "commands/sync_record_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

// The dirty lists cover more kinds of row than the single-row upserts do: template folders, prompt
// templates and tag translations can be listed here but have no upsert row of their own in this
// table.
std::vector<catalogue::BodyBinding> sync_bodies() {
  // The names are long and much alike, and the text is not checked by the compiler against the
  // signature or the function, so a copied row needs all three parts changed. For example, the
  // mapping commands differ from the source image commands only by their persona prefix and
  // mapping suffix.
  return {
      bind_body<sig::list_dirty_personas>("list_dirty_personas", &list_dirty_personas),
      bind_body<sig::list_dirty_source_images>("list_dirty_source_images", &list_dirty_source_images),
      bind_body<sig::list_dirty_prompt_chunks>("list_dirty_prompt_chunks", &list_dirty_prompt_chunks),
      bind_body<sig::list_dirty_persona_source_image_mappings>("list_dirty_persona_source_image_mappings",
                                                               &list_dirty_persona_source_image_mappings),
      bind_body<sig::list_dirty_template_folders>("list_dirty_template_folders",
                                                  &list_dirty_template_folders),
      bind_body<sig::list_dirty_prompt_templates>("list_dirty_prompt_templates",
                                                  &list_dirty_prompt_templates),
      bind_body<sig::list_dirty_tag_translations>("list_dirty_tag_translations",
                                                  &list_dirty_tag_translations),
      bind_body<sig::upsert_synced_persona>("upsert_synced_persona", &upsert_synced_persona),
      bind_body<sig::upsert_synced_source_image>("upsert_synced_source_image", &upsert_synced_source_image),
      bind_body<sig::upsert_synced_prompt_chunk>("upsert_synced_prompt_chunk", &upsert_synced_prompt_chunk),
      bind_body<sig::upsert_synced_persona_source_image_mapping>("upsert_synced_persona_source_image_mapping",
                                                                 &upsert_synced_persona_source_image_mapping),
      bind_body<sig::apply_sync_bundle>("apply_sync_bundle", &apply_sync_bundle),
      bind_body<sig::get_sync_local_summary>("get_sync_local_summary", &get_sync_local_summary),
      bind_body<sig::list_sync_pending_files>("list_sync_pending_files", &list_sync_pending_files),
      bind_body<sig::list_sync_records>("list_sync_records", &list_sync_records),
      bind_body<sig::upsert_sync_record>("upsert_sync_record", &upsert_sync_record),
      bind_body<sig::delete_sync_records_for_provider>("delete_sync_records_for_provider",
                                                       &delete_sync_records_for_provider),
      bind_body<sig::record_pulled_file>("record_pulled_file", &record_pulled_file),
  };
}

}  // namespace corvana::commands
