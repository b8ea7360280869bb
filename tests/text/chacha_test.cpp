#include "text/chacha.h"

#include <set>

#include <gtest/gtest.h>

namespace quobrel::text {
namespace {

// RFC 8439, section 2.3.2: the ChaCha20 block for its test key, nonce and counter 1.
TEST(ChaChaBlock, MatchesTheRfc8439VectorAtTwentyRounds) {
  ChaChaKey key;
  for (std::uint32_t i = 0; i < 8; ++i)
    key[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
  const ChaChaNonce nonce = {0x09000000, 0x4a000000, 0x00000000};
  const ChaChaBlock expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(chacha_block(key, 1, nonce, 20), expected);
  EXPECT_NE(chacha_block(key, 1, nonce, 12), expected);
}

TEST(ChaCha12Rng, IsTheTwelveRoundKeyStreamInOrder) {
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i)
    seed[i] = static_cast<std::uint8_t>(i);
  ChaChaKey key;
  for (std::uint32_t i = 0; i < 8; ++i)
    key[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
  ChaCha12Rng rng(seed);
  for (std::uint32_t block = 0; block < 3; ++block) {
    const ChaChaBlock words = chacha_block(key, block, ChaChaNonce{}, 12);
    for (std::uint32_t w : words)
      EXPECT_EQ(rng.next_u32(), w);
  }
}

TEST(ChaCha12Rng, DrawsBelowABoundStayInRangeAndRejectTheTop) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 7;
  ChaCha12Rng a(seed);
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::uint32_t v = a.below(3);
    EXPECT_LT(v, 3u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 3u);
  // A bound just above half the range rejects nearly half the words: each accepted draw is the
  // next word below the bound, taken as it is.
  const std::uint32_t bound = 0x80000001u;
  ChaCha12Rng drawn(seed);
  ChaCha12Rng words(seed);
  for (int i = 0; i < 200; ++i) {
    std::uint32_t word;
    do {
      word = words.next_u32();
    } while (word >= bound);
    EXPECT_EQ(drawn.below(bound), word);
  }
  ChaCha12Rng c(seed);
  EXPECT_EQ(c.below(1), 0u);
}

}  // namespace
}  // namespace quobrel::text
