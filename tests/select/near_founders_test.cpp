#include "select/near_founders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quobrel {
namespace {

// The plain definition: each item that may join compares with every founder so far, in order.
std::vector<std::uint32_t> founders_by_definition(const std::vector<SimHashSignature>& signatures,
                                                  const std::vector<std::uint8_t>& may_join,
                                                  std::uint32_t max_distance) {
  std::vector<std::uint32_t> founder(signatures.size());
  std::vector<std::uint32_t> founders;
  for (std::uint32_t i = 0; i < signatures.size(); ++i) {
    founder[i] = i;
    if (may_join.empty() || may_join[i] != 0) {
      for (const std::uint32_t f : founders) {
        if (static_cast<std::uint32_t>(__builtin_popcountll(signatures[f] ^ signatures[i])) <=
            max_distance) {
          founder[i] = f;
          break;
        }
      }
    }
    if (founder[i] == i) founders.push_back(i);
  }
  return founder;
}

SimHashSignature flip_bits(SimHashSignature s, int count, std::mt19937_64& rng) {
  for (int k = 0; k < count; ++k)
    s ^= std::uint64_t{1} << (rng() % 64);
  return s;
}

// Bits set with the given chances in 100 (0 and 100 fix a bit).
SimHashSignature skewed(const std::array<std::uint32_t, 64>& odds, std::mt19937_64& rng) {
  SimHashSignature s = 0;
  for (std::size_t i = 0; i < 64; ++i)
    s |= static_cast<std::uint64_t>(rng() % 100 < odds[i]) << i;
  return s;
}

struct Shape {
  const char* name;
  // Draws the next signature given those drawn so far.
  std::function<SimHashSignature(const std::vector<SimHashSignature>&, std::mt19937_64&)> draw;
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  out.push_back({"random, a third near copies",
                 [](const auto& so_far, std::mt19937_64& rng) -> SimHashSignature {
                   if (!so_far.empty() && rng() % 3 == 0)
                     return flip_bits(so_far[rng() % so_far.size()], static_cast<int>(rng() % 7),
                                      rng);
                   return static_cast<SimHashSignature>(rng());
                 }});
  out.push_back({"one template: 20 free bits",
                 [](const auto& so_far, std::mt19937_64& rng) -> SimHashSignature {
                   const SimHashSignature base = 0x5a5a5a5a5a5a5a5aULL;
                   if (!so_far.empty() && rng() % 4 == 0)
                     return flip_bits(so_far[rng() % so_far.size()], static_cast<int>(rng() % 5),
                                      rng);
                   return base ^ (static_cast<SimHashSignature>(rng()) & 0x00000000FFFFF000ULL);
                 }});
  out.push_back({"skewed bits", [](const auto& so_far, std::mt19937_64& rng) -> SimHashSignature {
                   static const std::array<std::uint32_t, 64> odds = [] {
                     std::array<std::uint32_t, 64> o{};
                     std::mt19937_64 r(64);
                     for (std::uint32_t& x : o)
                       x = std::array<std::uint32_t, 5>{0, 12, 50, 88, 100}[r() % 5];
                     return o;
                   }();
                   if (!so_far.empty() && rng() % 4 == 0)
                     return flip_bits(so_far[rng() % so_far.size()], static_cast<int>(rng() % 6),
                                      rng);
                   return skewed(odds, rng);
                 }});
  out.push_back({"few distinct values", [](const auto&, std::mt19937_64& rng) -> SimHashSignature {
                   return static_cast<SimHashSignature>(rng() % 5) * 0x0101010101010101ULL;
                 }});
  // Neighbours one bit apart in a chain (a Gray code, its bits spread over the word): items
  // join their neighbours' founders or found, so an item's first few near items are often no
  // founders and the tables are searched further.
  out.push_back({"Gray-code chain", [](const auto& so_far, std::mt19937_64&) -> SimHashSignature {
                   const std::uint64_t gray = so_far.size() ^ (so_far.size() >> 1);
                   SimHashSignature spread = 0;
                   for (std::uint64_t bit = 0; bit < 64; ++bit)
                     spread |= ((gray >> bit) & 1) << (bit * 7 % 64);
                   return spread;
                 }});
  out.push_back({"all equal", [](const auto&, std::mt19937_64&) { return SimHashSignature{42}; }});
  return out;
}

// Lists short enough to be scanned and long enough to be indexed (four blocks for varied
// signatures, six for clustered ones), every distance around the indexed limit, and items that
// may not join mixed in.
TEST(NearFounders, AgreesWithTheDefinition) {
  for (const Shape& shape : shapes()) {
    for (const std::size_t n :
         {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{500}, std::size_t{6000}}) {
      for (const std::uint32_t d : {0u, 1u, 2u, 3u, 4u, 64u}) {
        if (n == 6000 && d > 3) continue;  // the scan path is already covered at 500
        std::mt19937_64 rng(n * 131 + d);
        std::vector<SimHashSignature> signatures;
        for (std::size_t i = 0; i < n; ++i)
          signatures.push_back(shape.draw(signatures, rng));
        std::vector<std::uint8_t> may_join;
        if (rng() % 2 == 0) {
          for (std::size_t i = 0; i < n; ++i)
            may_join.push_back(rng() % 8 != 0);
        }
        const std::vector<std::uint32_t> expected = founders_by_definition(signatures, may_join, d);
        ASSERT_EQ(near_founders(signatures, may_join, d), expected)
            << shape.name << ", " << n << " items, distance " << d;
        for (const std::uint32_t level : {0u, 1u, 2u}) {
          ASSERT_EQ(detail::near_founders_with(signatures, may_join, d, level), expected)
              << shape.name << ", " << n << " items, distance " << d << ", level " << level;
        }
      }
    }
  }
}

TEST(NearFounders, PicksTheEarliestFounderNotTheClosest) {
  // 100 fillers (at least 57 bits set, far from the rest) make the list long enough to be indexed.
  std::vector<SimHashSignature> signatures;
  for (std::uint64_t i = 0; i < 100; ++i)
    signatures.push_back(~0ULL ^ (i << 8));
  signatures.push_back(0b111);   // 100: founds
  signatures.push_back(0b1);     // 101: 2 bits from 100, joins it
  signatures.push_back(0);       // 102: 3 bits from 100, 1 from 101 (not a founder)
  signatures.push_back(0b1000);  // 103: 4 bits from 100: founds
  signatures.push_back(0b1001);  // 104: 3 bits from 100 and 1 from 103: the earlier one
  const std::vector<std::uint32_t> founder = near_founders(signatures, {}, 3);
  EXPECT_EQ(founder[100], 100u);
  EXPECT_EQ(founder[101], 100u);
  EXPECT_EQ(founder[102], 100u);
  EXPECT_EQ(founder[103], 103u);
  EXPECT_EQ(founder[104], 100u);
  EXPECT_EQ(founder[0], 0u);
}

// An item that may not join founds even next to an equal founder, and later items may join it.
TEST(NearFounders, ItemsThatMayNotJoinFoundGroups) {
  std::vector<SimHashSignature> signatures(80, 0);
  std::vector<std::uint8_t> may_join(80, 1);
  may_join[0] = 0;
  may_join[5] = 0;
  const std::vector<std::uint32_t> founder = near_founders(signatures, may_join, 0);
  for (std::size_t i = 0; i < signatures.size(); ++i)
    EXPECT_EQ(founder[i], i == 5 ? 5u : 0u) << i;
}

}  // namespace
}  // namespace quobrel
