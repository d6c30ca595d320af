/*
 * Pairs the prompt chunk, tag statistics and tag embedding commands with their functions, giving
 * the command table one list for the family. The functions are only pointed to here; they run when
 * a command is called.
 */
#include "commands/family_bodies.hpp"
#include "commands/prompt_chunk_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

std::vector<catalogue::BodyBinding> prompt_chunk_bodies() {
  // The signature type and the function in an entry must belong to the same command. Several of
  // these commands take similar arguments, so check all three parts of an entry when copying one
  // for a new command.
  return {
      bind_body<sig::save_prompt_chunks>("save_prompt_chunks", &save_prompt_chunks),
      bind_body<sig::append_prompt_chunks>("append_prompt_chunks", &append_prompt_chunks),
      bind_body<sig::create_prompt_chunk>("create_prompt_chunk", &create_prompt_chunk),
      bind_body<sig::list_prompt_chunks>("list_prompt_chunks", &list_prompt_chunks),
      bind_body<sig::list_prompt_chunks_by_persona>("list_prompt_chunks_by_persona",
                                                    &list_prompt_chunks_by_persona),
      bind_body<sig::list_all_prompt_chunks>("list_all_prompt_chunks", &list_all_prompt_chunks),
      bind_body<sig::update_prompt_chunk>("update_prompt_chunk", &update_prompt_chunk),
      bind_body<sig::delete_prompt_chunk>("delete_prompt_chunk", &delete_prompt_chunk),
      bind_body<sig::get_tag_catalog>("get_tag_catalog", &get_tag_catalog),
      bind_body<sig::get_cooccurring_tags>("get_cooccurring_tags", &get_cooccurring_tags),
      bind_body<sig::get_tag_insights_export>("get_tag_insights_export", &get_tag_insights_export),
      bind_body<sig::list_all_tag_embeddings>("list_all_tag_embeddings", &list_all_tag_embeddings),
      bind_body<sig::save_tag_embeddings>("save_tag_embeddings", &save_tag_embeddings),
  };
}

}  // namespace corvana::commands
