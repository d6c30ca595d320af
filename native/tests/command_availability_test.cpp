#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue/command_catalogue.hpp"
#include "commands/command_bodies.hpp"
#include "lib/dispatch.hpp"

using namespace corvana;

// Commands routed and decoded whose bodies are not built yet. Each body that
// lands removes its name here; the list only shrinks.
TEST(CommandAvailability, OnlyTheseCommandsAreNotBuiltYet) {
  Dispatcher d(catalogue::command_table(), commands::command_bodies(), nullptr, nullptr, nullptr);
  auto unavailable = d.unavailable();
  std::sort(unavailable.begin(), unavailable.end());
  const std::vector<std::string> expected = {
      "apply_sync_bundle",
      "delete_sync_records_for_provider",
      "get_sync_local_summary",
      "list_dirty_persona_source_image_mappings",
      "list_dirty_personas",
      "list_dirty_prompt_chunks",
      "list_dirty_prompt_templates",
      "list_dirty_source_images",
      "list_dirty_tag_translations",
      "list_dirty_template_folders",
      "list_sync_pending_files",
      "list_sync_records",
      "record_pulled_file",
      "upsert_sync_record",
      "upsert_synced_persona",
      "upsert_synced_persona_source_image_mapping",
      "upsert_synced_prompt_chunk",
      "upsert_synced_source_image",
  };
  EXPECT_EQ(unavailable, expected);
}
