#include "repositories/image_id_sets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

using namespace corvana;

namespace {

using Ids = std::vector<std::int64_t>;

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

Ids shared(Ids a, const Ids& b) {
  Ids out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

Ids united(const Ids& a, const Ids& b) {
  Ids out;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

}  // namespace

// The bit sets meet, join, take out, count and list as the plain set
// operations do, across word edges (rowids 63, 64, 127) and with sets of
// different lengths either side.
TEST(ImageIdSets, BitSetsMatchThePlainSetOperations) {
  Rng rng{11};
  // Rowids as a library gives them: dense from 1 up.
  auto dense = [&](std::uint64_t per_mille) {
    Ids out;
    for (std::int64_t r = 1; r <= 3000; ++r)
      if (rng.next() % 1000 < per_mille) out.push_back(r);
    return out;
  };
  const std::vector<Ids> sets = {{}, {0}, {63, 64, 127}, dense(2), dense(300), dense(950)};
  auto minus = [](const Ids& a, const Ids& b) {
    Ids out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
  };
  for (const auto& a : sets) {
    for (const auto& b : sets) {
      const ImageBits ba = ImageBits::of(a), bb = ImageBits::of(b);
      EXPECT_EQ(ba.rowids(), a);
      EXPECT_EQ(ba.count(), a.size());
      EXPECT_EQ(ba.empty(), a.empty());
      ImageBits both = ba, either = ba, left = ba;
      both &= bb;
      either |= bb;
      left.remove(bb);
      EXPECT_EQ(both.rowids(), shared(a, b));
      EXPECT_EQ(either.rowids(), united(a, b));
      EXPECT_EQ(left.rowids(), minus(a, b));
      EXPECT_EQ(both.empty(), shared(a, b).empty());
      for (const auto r : b) EXPECT_EQ(ba.test(r), std::binary_search(a.begin(), a.end(), r));
    }
  }
  ImageBits words;
  words.add_word(1, (std::uint64_t{1} << 63) | 1u);
  words.add_word(-1, 1);
  EXPECT_EQ(words.rowids(), (Ids{64, 127}));
  words.reset(127);
  words.reset(64);
  EXPECT_TRUE(words.empty());
  EXPECT_FALSE(words.test(-5));

  // Words as a statement gathers them, with empty words at the end.
  const ImageBits gathered = ImageBits::of_words({std::uint64_t{1} << 5, 0, 1, 0, 0});
  EXPECT_EQ(gathered.rowids(), (Ids{5, 128}));
  EXPECT_EQ(gathered.words().size(), 3u);
  EXPECT_TRUE(ImageBits::of_words({0, 0}).empty());
  EXPECT_EQ(ImageBits::of_words(ImageBits::of({1, 70, 300}).words()).rowids(), (Ids{1, 70, 300}));
}
