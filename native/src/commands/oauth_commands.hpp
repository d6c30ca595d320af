#pragma once
#include <cstdint>
#include <vector>
#include <string>

#include "catalogue/command_spec.hpp"
#include "util/app_handle.hpp"
#include "util/app_error.hpp"

namespace corvana::commands {

// Opens the one-shot loopback listener of a sign-in and answers its port at
// once; the redirect or the time-out later arrives as the event `event_name`.
Result<uint16_t> start_oauth_loopback(AppHandle& app, std::string event_name);

// Binds the bodies of this family's commands to their entries of the command table.
std::vector<catalogue::BodyBinding> oauth_bodies();

}  // namespace corvana::commands
