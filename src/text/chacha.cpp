/*
 * Computes ChaCha blocks and serves a seeded generator from them. chacha_block lays out the state,
 * runs paired column and diagonal passes of quarter_round and adds the input state back.
 * ChaCha12Rng holds the key, one cached block and a count of its used words; it computes the next
 * block under an incremented counter only once all 16 words are handed out.
 */
#include "text/chacha.h"

#include <bit>

namespace quobrel::text {
namespace {

void quarter_round(ChaChaBlock& s, int a, int b, int c, int d) {
  s[a] += s[b];
  s[d] = std::rotl(s[d] ^ s[a], 16);
  s[c] += s[d];
  s[b] = std::rotl(s[b] ^ s[c], 12);
  s[a] += s[b];
  s[d] = std::rotl(s[d] ^ s[a], 8);
  s[c] += s[d];
  s[b] = std::rotl(s[b] ^ s[c], 7);
}

}  // namespace

ChaChaBlock chacha_block(const ChaChaKey& key, std::uint32_t counter, const ChaChaNonce& nonce,
                         int rounds) {
  ChaChaBlock input{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (std::size_t i = 0; i < 8; ++i)
    input[4 + i] = key[i];
  input[12] = counter;
  for (std::size_t i = 0; i < 3; ++i)
    input[13 + i] = nonce[i];
  ChaChaBlock s = input;
  // Each pass is a double round, columns then diagonals, so 12 rounds give 6 passes (r = 0, 2, …,
  // 10); an odd count drops its last single round.
  for (int r = 0; r + 1 < rounds; r += 2) {
    quarter_round(s, 0, 4, 8, 12);
    quarter_round(s, 1, 5, 9, 13);
    quarter_round(s, 2, 6, 10, 14);
    quarter_round(s, 3, 7, 11, 15);
    quarter_round(s, 0, 5, 10, 15);
    quarter_round(s, 1, 6, 11, 12);
    quarter_round(s, 2, 7, 8, 13);
    quarter_round(s, 3, 4, 9, 14);
  }
  for (std::size_t i = 0; i < 16; ++i)
    s[i] += input[i];
  return s;
}

ChaCha12Rng::ChaCha12Rng(const std::array<std::uint8_t, 32>& seed) {
  for (std::size_t i = 0; i < 8; ++i) {
    key_[i] = static_cast<std::uint32_t>(seed[4 * i]) |
              static_cast<std::uint32_t>(seed[4 * i + 1]) << 8 |
              static_cast<std::uint32_t>(seed[4 * i + 2]) << 16 |
              static_cast<std::uint32_t>(seed[4 * i + 3]) << 24;
  }
}

std::uint32_t ChaCha12Rng::next_u32() {
  // used_ starts at 16, so the first call computes block 0 before handing out its word 0.
  if (used_ == block_.size()) {
    block_ = chacha_block(key_, counter_++, ChaChaNonce{}, 12);
    used_ = 0;
  }
  return block_[used_++];
}

std::uint32_t ChaCha12Rng::below(std::uint32_t bound) {
  // 2^32 mod bound words at the top of the range would favour the low values.
  const std::uint32_t reject_from = static_cast<std::uint32_t>(
      (std::uint64_t{1} << 32) / bound * bound - 1);  // last accepted word
  for (;;) {
    const std::uint32_t word = next_u32();
    if (word <= reject_from) return word % bound;
  }
}

}  // namespace quobrel::text
