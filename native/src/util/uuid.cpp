/*
 * Wraps libuuid's generator and formatter.
 */
#include "util/uuid.hpp"

#include <uuid/uuid.h>

namespace corvana {

std::string new_uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  // Holds 36 characters plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

}  // namespace corvana
