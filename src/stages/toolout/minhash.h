#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/seeded_hash.h"

// MinHash signatures of token lists, for finding near-identical line templates: two signatures
// agree at a position with the probability that the two token sets share their minimum there,
// which is their Jaccard similarity.
namespace quobrel {

inline constexpr std::size_t MINHASH_SIZE = 64;
using MinHashSignature = std::array<std::uint32_t, MINHASH_SIZE>;

// The fixed seed of the coefficient generator and the fixed key of the token hash: the same on
// every call, so folding is deterministic.
inline constexpr std::array<std::uint8_t, 32> MINHASH_SEED = {
    0x71, 0x75, 0x6f, 0x62, 0x72, 0x65, 0x6c, 0x2d, 0x6d, 0x69, 0x6e, 0x68, 0x61, 0x73, 0x68, 0x2d,
    0x63, 0x6f, 0x65, 0x66, 0x66, 0x69, 0x63, 0x69, 0x65, 0x6e, 0x74, 0x73, 0x2d, 0x76, 0x30, 0x31};
inline constexpr SipKey MINHASH_TOKEN_KEY{0x5d3a9c4e1f27b806ULL, 0xa4c1e09b7f3562d8ULL};

// The hash of one token: SipHash-2-4 of its bytes followed by 0xFF, low 32 bits.
std::uint32_t minhash_token_hash(std::string_view token);

struct MinHashCoefficients {
  std::array<std::uint32_t, MINHASH_SIZE> a{};  // multipliers, each in [1, 2^31 - 2]
  std::array<std::uint32_t, MINHASH_SIZE> b{};  // addends, each in [0, 2^31 - 2]
};
// The coefficients drawn from ChaCha12 under `seed`: the 64 multipliers, then the 64 addends.
MinHashCoefficients draw_minhash_coefficients(const std::array<std::uint8_t, 32>& seed);

class MinHasher {
 public:
  explicit MinHasher(const MinHashCoefficients& coefficients) : c_(coefficients) {}
  // The hasher of MINHASH_SEED, built once per process.
  static const MinHasher& standard();

  // Position i holds the minimum over the tokens of ((a_i·h + b_i) mod 2^32) mod (2^31 − 1), h the
  // token hash; every position is 0xFFFFFFFF for no tokens.
  MinHashSignature sign(const std::vector<std::string_view>& tokens) const;
  // sign() of the pieces of `text` between spaces, empty pieces left out (a line template's
  // tokens), without a list of them.
  MinHashSignature sign_spaced(std::string_view text) const;
  // The same from token hashes already computed.
  MinHashSignature sign_hashes(const std::vector<std::uint32_t>& hashes) const;

 private:
  MinHashCoefficients c_;
};

// The number of positions at which two signatures agree (0 to 64).
std::size_t equal_positions(const MinHashSignature& x, const MinHashSignature& y);

}  // namespace quobrel
