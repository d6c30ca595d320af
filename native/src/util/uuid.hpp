#pragma once
// Identifiers of new rows: random version-4 UUIDs in the lower-case hyphenated
// form ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx") that every table stores.
#include <string>

namespace corvana {

std::string new_uuid_v4();

}  // namespace corvana
