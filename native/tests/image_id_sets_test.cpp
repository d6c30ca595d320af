#include "repositories/image_id_sets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db_test_support.hpp"

using namespace corvana;
using corvana::testing::exec_ok;
using corvana::testing::TempDir;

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

// Rowids spread over a wide range, large ones included, some repeated.
std::int64_t id_of(std::uint64_t n) {
  std::int64_t id = static_cast<std::int64_t>(n % 1000) * 7919;
  if (n % 7 == 0) id += std::int64_t{1} << 40;
  return id;
}

// Sets drawn as a share of 3000 candidate ids, sorted and each once.
Ids draw(Rng& rng, std::uint64_t per_mille) {
  Ids out;
  for (std::uint64_t n = 0; n < 3000; ++n)
    if (rng.next() % 1000 < per_mille) out.push_back(id_of(n));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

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

// Every way of combining the sources gives what the plain set operations
// give: sets empty, tiny, sparse and nearly whole, read from an index (where
// a long skip takes a new descent) or from a list, alone, intersected, and
// united inside an intersection.
TEST(ImageIdSets, SharedIdsMatchThePlainSetOperations) {
  TempDir dir;
  auto conn = db::DbConnection::open(dir.path() / "ids.db");
  ASSERT_TRUE(conn);
  exec_ok(
      *conn,
      "CREATE TABLE ids (set_no TEXT NOT NULL, id INTEGER NOT NULL, PRIMARY KEY (set_no, id)) WITHOUT ROWID");
  Rng rng{7};
  const std::vector<std::uint64_t> shares = {0, 2, 30, 300, 950};
  std::vector<Ids> sets;
  for (auto share : shares) {
    for (int copy = 0; copy < 2; ++copy) {
      sets.push_back(draw(rng, share));
      auto st = conn->prepare("INSERT INTO ids (set_no, id) VALUES (?1, ?2)");
      ASSERT_TRUE(st);
      for (const auto& id : sets.back()) {
        st->reset();
        st->bind_all(std::to_string(sets.size() - 1), id);
        ASSERT_TRUE(st->run());
      }
    }
  }
  auto from_index = [&](std::size_t i) {
    auto s = RowIdSource::open(*conn, "SELECT id FROM ids WHERE set_no = ?1 ORDER BY id",
                               "SELECT id FROM ids WHERE set_no = ?1 AND id >= ?2 ORDER BY id",
                               {std::to_string(i)}, sets[i].size());
    EXPECT_TRUE(s);
    return std::unique_ptr<IdSource>(std::move(*s));
  };
  auto collect = [](const std::vector<IdSource*>& sources) {
    Ids out;
    auto r = for_each_shared_id(sources, [&](std::int64_t id) { out.push_back(id); });
    EXPECT_TRUE(r);
    return out;
  };

  for (std::size_t a = 0; a < sets.size(); ++a) {
    for (std::size_t b = 0; b < sets.size(); ++b) {
      SCOPED_TRACE("sets " + std::to_string(a) + " and " + std::to_string(b));
      auto ia = from_index(a);
      EXPECT_EQ(collect({ia.get()}), sets[a]);
      // An index against a list, either leading.
      auto ib = from_index(b);
      ListIdSource lb(sets[b]);
      ia = from_index(a);
      EXPECT_EQ(collect({ia.get(), &lb}), shared(sets[a], sets[b]));
      // Three at once, one of them the union of two more.
      const std::size_t c = (a + 3) % sets.size(), d = (b + 5) % sets.size();
      std::vector<std::unique_ptr<IdSource>> parts;
      parts.push_back(from_index(c));
      parts.push_back(std::make_unique<ListIdSource>(sets[d]));
      UnionIdSource either(std::move(parts));
      ia = from_index(a);
      EXPECT_EQ(collect({ia.get(), ib.get(), &either}),
                shared(shared(sets[a], sets[b]), united(sets[c], sets[d])));
    }
  }
}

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
