/*
 * Pairs the token-usage commands' names with the functions that carry them out and returns the
 * pairs as one list. The signature type, the name string and the function in an entry have to
 * belong to the same command, so adding or renaming a command means changing all three together.
 */
#include "commands/family_bodies.hpp"
#include "commands/token_usage_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

std::vector<catalogue::BodyBinding> token_usage_bodies() {
  return {
      bind_body<sig::record_token_usage>("record_token_usage", &record_token_usage),
      bind_body<sig::get_token_usage_summary>("get_token_usage_summary", &get_token_usage_summary),
      bind_body<sig::list_recent_token_usage>("list_recent_token_usage", &list_recent_token_usage),
      bind_body<sig::get_token_usage_by_model>("get_token_usage_by_model", &get_token_usage_by_model),
      bind_body<sig::get_token_usage_feature_breakdown>("get_token_usage_feature_breakdown",
                                                        &get_token_usage_feature_breakdown),
      bind_body<sig::get_latest_token_usage_for_image>("get_latest_token_usage_for_image",
                                                       &get_latest_token_usage_for_image),
      bind_body<sig::clear_token_usage_logs>("clear_token_usage_logs", &clear_token_usage_logs),
  };
}

}  // namespace corvana::commands
