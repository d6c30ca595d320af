#pragma once
// The tag statistics of the tag-insights view: read-only aggregates over the
// tag index. The queries are members of PromptChunkRepository (declared with
// it); this header adds the arithmetic they share.
#include <cstdint>

#include "repositories/prompt_chunk_repository.hpp"

namespace corvana {

// `part` of `whole` as a whole percentage, halves rounded away from zero,
// saturated to the 32-bit range; 0 when there is nothing to divide by.
std::int32_t rounded_percentage(std::int64_t part, std::int64_t whole);

}  // namespace corvana
