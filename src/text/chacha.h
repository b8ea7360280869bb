#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The ChaCha stream cipher's block function and a deterministic random generator over it, for
// draws that must be the same on every platform and standard library.
namespace quobrel::text {

using ChaChaKey = std::array<std::uint32_t, 8>;
using ChaChaNonce = std::array<std::uint32_t, 3>;
using ChaChaBlock = std::array<std::uint32_t, 16>;

// One block of the ChaCha function with `rounds` rounds (20 for ChaCha20, 12 for ChaCha12), in
// the state layout of RFC 8439: four constants, the key, a 32-bit block counter, the nonce. The
// result is the state after the rounds plus the input state, as 16 little-endian words.
ChaChaBlock chacha_block(const ChaChaKey& key, std::uint32_t counter, const ChaChaNonce& nonce,
                         int rounds);

// A random generator: the key stream of ChaCha12 under a 32-byte seed (key words read little
// endian), nonce zero, block counter from 0; words are handed out in stream order.
class ChaCha12Rng {
 public:
  explicit ChaCha12Rng(const std::array<std::uint8_t, 32>& seed);

  std::uint32_t next_u32();
  // A uniform draw in [0, bound), bound > 0: by rejection, so that no value is favoured. A word
  // at or above the largest multiple of bound that fits in 2^32 is discarded and another drawn.
  std::uint32_t below(std::uint32_t bound);

 private:
  ChaChaKey key_{};
  ChaChaBlock block_{};
  std::uint32_t counter_ = 0;
  std::size_t used_ = 16;
};

}  // namespace quobrel::text
