#include "stages/toolout/minhash.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "text/bytes.h"
#include "text/chacha.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quobrel {
namespace {

constexpr std::uint32_t MERSENNE_31 = 0x7FFFFFFF;  // 2^31 − 1

// x mod (2^31 − 1) without a division: 2^31 ≡ 1, so the high bit folds onto the low ones, and
// the sum (at most 2^31) needs one subtraction at most.
constexpr std::uint32_t mod_mersenne_31(std::uint32_t x) {
  const std::uint32_t folded = (x & MERSENNE_31) + (x >> 31);
  return folded >= MERSENNE_31 ? folded - MERSENNE_31 : folded;
}
static_assert(mod_mersenne_31(0xFFFFFFFFu) == 0xFFFFFFFFu % MERSENNE_31);
static_assert(mod_mersenne_31(MERSENNE_31) == 0);
static_assert(mod_mersenne_31(MERSENNE_31 - 1) == MERSENNE_31 - 1);
static_assert(mod_mersenne_31(0x80000000u) == 1);

// Lowers low[i] to the reduced value of each hash at position i. Every reduced value is below
// 2^31 - 1, so the minima are kept in signed lanes, which compare in one instruction where
// unsigned ones do not; the loop over positions vectorises, and with AVX2 the 32-bit products
// take one instruction too.
inline void lower_minima_body(const MinHashCoefficients& c,
                              const std::vector<std::uint32_t>& hashes,
                              std::array<std::int32_t, MINHASH_SIZE>& out) {
  std::array<std::int32_t, MINHASH_SIZE> low = out;  // local: no aliasing with the coefficients
  for (const std::uint32_t h : hashes) {
    for (std::size_t i = 0; i < MINHASH_SIZE; ++i) {
      const std::uint32_t x = c.a[i] * h + c.b[i];  // wraps mod 2^32 first
      const std::uint32_t folded = (x & MERSENNE_31) + (x >> 31);
      const auto value =
          static_cast<std::int32_t>(folded >= MERSENNE_31 ? folded - MERSENNE_31 : folded);
      low[i] = value < low[i] ? value : low[i];
    }
  }
  out = low;
}

void lower_minima(const MinHashCoefficients& c, const std::vector<std::uint32_t>& hashes,
                  std::array<std::int32_t, MINHASH_SIZE>& low) {
  lower_minima_body(c, hashes, low);
}

__attribute__((target("avx2"))) void lower_minima_avx2(
    const MinHashCoefficients& c, const std::vector<std::uint32_t>& hashes,
    std::array<std::int32_t, MINHASH_SIZE>& low) {
  lower_minima_body(c, hashes, low);
}

// Sixteen lanes a step where the processor has them.
__attribute__((target("avx512f"))) void lower_minima_avx512(
    const MinHashCoefficients& c, const std::vector<std::uint32_t>& hashes,
    std::array<std::int32_t, MINHASH_SIZE>& low) {
  lower_minima_body(c, hashes, low);
}

// Token hashes of tokens of at most 16 bytes, remembered per thread by their bytes and length:
// templates repeat a small vocabulary ("{}", "at", "error:", "warning:"). Direct-mapped with a
// fixed number of slots, so a lookup costs the same whatever the tokens and nothing grows.
class ShortTokenHashes {
 public:
  std::uint32_t get(std::string_view token) {
    if (token.size() > 16) return minhash_token_hash(token);
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    // Loads of known width, with no call to copy a token's bytes.
    if (token.size() > 8) {
      low = load_le64(token.data());
      high = load_le_bytes(token.data() + 8, token.size() - 8);
    } else {
      low = load_le_bytes(token.data(), token.size());
    }
    const auto length = static_cast<std::uint8_t>(token.size());
    const std::uint64_t mixed = (low + length) * 0x9E3779B97F4A7C15ULL ^ high;
    Slot& slot = slots_[(mixed * 0xD6E8FEB86659FD93ULL) >> (64 - kSlotBits)];
    if (slot.low != low || slot.high != high || slot.length != length) {
      slot.low = low;
      slot.high = high;
      slot.length = length;
      slot.hash = minhash_token_hash(token);
    }
    return slot.hash;
  }

 private:
  static constexpr int kSlotBits = 11;
  struct Slot {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint32_t hash = 0;
    std::uint8_t length = 0xFF;  // no token: empty slots match nothing
  };
  std::array<Slot, std::size_t{1} << kSlotBits> slots_{};
};

constinit thread_local ShortTokenHashes t_short_token_hashes;

// One bit per byte of the 64 from `p` that is a space.
std::uint64_t space_bits(const char* p) {
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  for (int part = 0; part < 4; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    const auto hit = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    bits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(hit)) << (16 * part);
  }
#else
  for (int i = 0; i < 64; ++i)
    if (p[i] == ' ') bits |= std::uint64_t{1} << i;
#endif
  return bits;
}

}  // namespace

std::uint32_t minhash_token_hash(std::string_view token) {
  // SipHash-2-4 of the token's bytes and 0xFF, its blocks read straight from the token: the
  // 0xFF ends the last partial block, or completes a block of its own when the token's length
  // is 7 mod 8.
  static constexpr SipHashState kKeyed(MINHASH_TOKEN_KEY);
  SipHashState state = kKeyed;
  const char* p = token.data();
  const std::size_t n = token.size();
  const std::size_t whole = n & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8)
    state.absorb(load_le64(p + i), 2);
  const std::size_t rest = n - whole;
  const std::uint64_t tail = load_le_bytes(p + whole, rest) | (std::uint64_t{0xFF} << (8 * rest));
  const std::uint64_t length = static_cast<std::uint64_t>(n + 1) << 56;
  if (rest == 7) {
    state.absorb(tail, 2);
    return static_cast<std::uint32_t>(state.finish(length, 2, 4));
  }
  return static_cast<std::uint32_t>(state.finish(tail | length, 2, 4));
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
  if (hashes.empty()) return signature;
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  std::array<std::int32_t, MINHASH_SIZE> low;
  low.fill(std::numeric_limits<std::int32_t>::max());
  if (avx512) {
    lower_minima_avx512(c_, hashes, low);
  } else if (avx2) {
    lower_minima_avx2(c_, hashes, low);
  } else {
    lower_minima(c_, hashes, low);
  }
  for (std::size_t i = 0; i < MINHASH_SIZE; ++i)
    signature[i] = static_cast<std::uint32_t>(low[i]);
  return signature;
}

MinHashSignature MinHasher::sign(const std::vector<std::string_view>& tokens) const {
  thread_local std::vector<std::uint32_t> hashes;
  hashes.clear();
  for (std::string_view token : tokens)
    hashes.push_back(t_short_token_hashes.get(token));
  return sign_hashes(hashes);
}

MinHashSignature MinHasher::sign_spaced(std::string_view text) const {
  thread_local std::vector<std::uint32_t> hashes;
  hashes.clear();
  ShortTokenHashes& cache = t_short_token_hashes;
  // The spaces of 64 bytes at a time, as bits: a template's tokens are a few bytes long, too
  // short for a search call per token to pay.
  const std::size_t n = text.size();
  std::size_t start = 0;  // of the current token
  char tail[64];
  for (std::size_t at = 0; at < n; at += 64) {
    const char* p = text.data() + at;
    const std::size_t left = n - at;
    if (left < 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, left);
      p = tail;
    }
    for (std::uint64_t spaces = space_bits(p); spaces != 0; spaces &= spaces - 1) {
      const std::size_t space = at + static_cast<std::size_t>(std::countr_zero(spaces));
      if (space > start) hashes.push_back(cache.get(text.substr(start, space - start)));
      start = space + 1;
    }
  }
  if (n > start) hashes.push_back(cache.get(text.substr(start)));
  return sign_hashes(hashes);
}

std::size_t equal_positions(const MinHashSignature& x, const MinHashSignature& y) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < MINHASH_SIZE; ++i)
    n += x[i] == y[i] ? 1 : 0;
  return n;
}

}  // namespace quobrel
