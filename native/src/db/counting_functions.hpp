#pragma once
// Counting inside a statement. The views that count tags over many images
// read a row per tag of each image: handing each row back to C++ costs about
// as much again as reading it. With these functions a statement does the
// counting itself and hands back one row.
//
// They take their sums or words as a pointer bound with Statement::bind_pointer
// under the type names below, which SQL text cannot forge; they are direct
// only (no view, trigger or schema may call them).
//   corvana_tally(id, ?sums, n)           an aggregate: adds n to the sum of
//                                         id; answers the number of rows
//   corvana_gather_images(key, ?words)    an aggregate: sets the bit of the
//                                         image of each full-text row key
//                                         (key >> 32, the image's rowid);
//                                         answers the number of rows
#include <cstdint>
#include <vector>

#include "db/db_connection.hpp"

struct sqlite3;

namespace corvana::db {

inline constexpr const char* kIdSumsType = "corvana_id_sums";  // IdSums
// Bits by rowid: bit `r & 63` of word `r >> 6` stands for rowid r.
inline constexpr const char* kRowidWordsType = "corvana_rowid_words";  // std::vector<std::uint64_t>

// Sums per small non-negative id, as an array.
struct IdSums {
  std::vector<std::int64_t> sums;
  void add(std::int64_t id, std::int64_t n) {
    if (id < 0) return;
    const auto i = static_cast<std::size_t>(id);
    if (i >= sums.size()) sums.resize(std::max(i + 1, sums.size() * 2), 0);
    sums[i] += n;
  }
};

// Registers them on a connection; done for every connection when it opens.
int register_counting_functions(sqlite3* db);

}  // namespace corvana::db
