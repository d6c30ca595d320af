#include "commands/oauth_commands.hpp"

#include "oauth_loopback/oauth_loopback.hpp"

namespace corvana::commands {

Result<uint16_t> start_oauth_loopback(AppHandle& app, std::string event_name) {
  return oauth::start_oauth_listener(app, std::move(event_name));
}

}  // namespace corvana::commands
