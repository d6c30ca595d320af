/*
 * Passes the sign-in command straight to the loopback listener and binds it to its command name;
 * no sign-in state is kept here.
 */
#include "commands/oauth_commands.hpp"

#include "catalogue/command_signatures.hpp"
#include "oauth_loopback/oauth_loopback.hpp"

namespace corvana::commands {

Result<uint16_t> start_oauth_loopback(AppHandle& app, std::string event_name) {
  return oauth::start_oauth_listener(app, std::move(event_name));
}

std::vector<catalogue::BodyBinding> oauth_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::start_oauth_loopback>("start_oauth_loopback", &start_oauth_loopback),
  };
}

}  // namespace corvana::commands
