#include "stages/toolout/minhash.h"

#include <algorithm>
#include <string>

#include "text/chacha.h"

namespace quobrel {
namespace {

constexpr std::uint32_t MERSENNE_31 = 0x7FFFFFFF;  // 2^31 − 1

}  // namespace

std::uint32_t minhash_token_hash(std::string_view token) {
  std::string message;
  message.reserve(token.size() + 1);
  message += token;
  message += '\xFF';
  return static_cast<std::uint32_t>(siphash(message, MINHASH_TOKEN_KEY, 2, 4));
}

MinHashCoefficients draw_minhash_coefficients(const std::array<std::uint8_t, 32>& seed) {
  text::ChaCha12Rng rng(seed);
  MinHashCoefficients c;
  for (std::uint32_t& a : c.a)
    a = 1 + rng.below(MERSENNE_31 - 1);  // [1, 2^31 − 2]
  for (std::uint32_t& b : c.b)
    b = rng.below(MERSENNE_31);  // [0, 2^31 − 2]
  return c;
}

const MinHasher& MinHasher::standard() {
  static const MinHasher hasher(draw_minhash_coefficients(MINHASH_SEED));
  return hasher;
}

MinHashSignature MinHasher::sign_hashes(const std::vector<std::uint32_t>& hashes) const {
  MinHashSignature signature;
  signature.fill(0xFFFFFFFFu);
  for (std::uint32_t h : hashes) {
    for (std::size_t i = 0; i < MINHASH_SIZE; ++i) {
      const std::uint32_t value = (c_.a[i] * h + c_.b[i]) % MERSENNE_31;  // wraps mod 2^32 first
      signature[i] = std::min(signature[i], value);
    }
  }
  return signature;
}

MinHashSignature MinHasher::sign(const std::vector<std::string_view>& tokens) const {
  std::vector<std::uint32_t> hashes;
  hashes.reserve(tokens.size());
  for (std::string_view token : tokens)
    hashes.push_back(minhash_token_hash(token));
  return sign_hashes(hashes);
}

std::size_t equal_positions(const MinHashSignature& x, const MinHashSignature& y) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < MINHASH_SIZE; ++i)
    n += x[i] == y[i] ? 1 : 0;
  return n;
}

}  // namespace quobrel
