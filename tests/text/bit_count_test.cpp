#include "text/bit_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace quobrel::text {
namespace {

int count_by_loop(std::uint64_t x) {
  int n = 0;
  for (; x != 0; x >>= 1)
    n += static_cast<int>(x & 1);
  return n;
}

QUOBREL_POPCNT_TARGET int count_with_instruction(std::uint64_t x) {
  return bit_count(x);
}

// Against a bit-by-bit count, in an ordinary function and in one compiled for the instruction,
// on the edges and on random words of every density.
TEST(BitCount, AgreesWithABitByBitCount) {
  std::vector<std::uint64_t> words = {0,
                                      1,
                                      ~std::uint64_t{0},
                                      std::uint64_t{1} << 63,
                                      0x8080808080808080ULL,
                                      0x5555555555555555ULL};
  std::mt19937_64 rng(5);
  for (int round = 0; round < 5000; ++round) {
    std::uint64_t x = rng();
    for (int k = round % 4; k > 0; --k)
      x &= rng();
    words.push_back(round % 2 == 0 ? x : ~x);
  }
  for (const std::uint64_t x : words) {
    ASSERT_EQ(bit_count(x), count_by_loop(x)) << x;
    if (has_popcnt_instruction()) ASSERT_EQ(count_with_instruction(x), count_by_loop(x)) << x;
  }
}

}  // namespace
}  // namespace quobrel::text
