/*
 * Checks ShingleSet and ShingleMap against std::set and std::map fed the same seeded random keys,
 * comparing insert results, sizes and every lookup. The map test starts from reserve(10) with up
 * to 20,000 distinct keys, halves every value through transform_values, and checks try_emplace on
 * a fresh key.
 */
#include "select/shingle_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>

namespace quobrel {
namespace {

// Against the standard containers, with the awkward key 0 and enough keys to grow many times.
TEST(ShingleSet, AgreesWithStdSet) {
  std::mt19937_64 rng(5);
  ShingleSet set;
  std::set<std::uint64_t> reference;
  for (int i = 0; i < 50'000; ++i) {
    // Steps 0, 97, 194 and so on use key 0, so 0 is inserted first and from then on only as a
    // duplicate.
    const std::uint64_t key = (i % 97 == 0) ? 0 : rng() % 30'000;
    ASSERT_EQ(set.insert(key), reference.insert(key).second) << key;
  }
  EXPECT_EQ(set.size(), reference.size());
  for (std::uint64_t key = 0; key < 31'000; ++key)
    ASSERT_EQ(set.contains(key), reference.count(key) == 1) << key;
  ShingleSet empty;
  EXPECT_FALSE(empty.contains(0));
  EXPECT_FALSE(empty.contains(7));
  EXPECT_EQ(empty.size(), 0u);
}

TEST(ShingleMap, AgreesWithStdMap) {
  std::mt19937_64 rng(6);
  ShingleMap<double> map;
  std::map<std::uint64_t, double> reference;
  map.reserve(10);
  for (int i = 0; i < 50'000; ++i) {
    const std::uint64_t key = rng() % 20'000;
    map[key] += 1.0;
    reference[key] += 1.0;
  }
  EXPECT_EQ(map.size(), reference.size());
  map.transform_values([](double& v) { v *= 0.5; });
  for (std::uint64_t key = 0; key < 20'500; ++key) {
    const double* found = map.find(key);
    const auto expected = reference.find(key);
    ASSERT_EQ(found != nullptr, expected != reference.end()) << key;
    // Exact equality holds: each value is a sum of 1.0s, and halving it loses nothing in a double.
    if (found) ASSERT_EQ(*found, expected->second * 0.5) << key;
  }
  const auto [value, added] = map.try_emplace(123'456);
  EXPECT_TRUE(added);
  EXPECT_EQ(*value, 0.0);
  EXPECT_FALSE(map.try_emplace(123'456).second);
}

}  // namespace
}  // namespace quobrel
