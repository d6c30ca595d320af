#pragma once
#include <cstdint>
#include <string>

#include "util/app_handle.hpp"
#include "util/app_error.hpp"

namespace corvana::commands {

// Opens the one-shot loopback listener of a sign-in and answers its port at
// once; the redirect or the time-out later arrives as the event `event_name`.
Result<uint16_t> start_oauth_loopback(AppHandle& app, std::string event_name);

}  // namespace corvana::commands
