/*
 * Computes SipHash digests of byte strings, either whole or as two pieces streamed as if joined,
 * and keyed hashes under a process-wide random key. Both paths absorb 8-byte little-endian words
 * into SipHashState, then finish with the leftover bytes and the total length in the top byte. The
 * process key is drawn on the first call to key_storage and shared by seeded_hash, SeededU64Hash
 * and process_hash_key.
 */
#include "text/seeded_hash.h"

#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <type_traits>

namespace quobrel {
namespace {

template <int C, int D>
std::uint64_t siphash_cd(std::string_view data, const SipKey& key) {
  SipHashState s(key);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  // Rounds n down to a multiple of 8; n = 13 gives whole = 8 and a 5-byte tail.
  const std::size_t whole = n & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8)
    s.absorb(load_le64(p + i), C);
  // Only the low byte of the length survives the shift: with n = 13 the final word holds the 5
  // tail bytes and 13 in its top byte.
  return s.finish(load_le_bytes(p + whole, n - whole) | (static_cast<std::uint64_t>(n) << 56), C,
                  D);
}

// SipHash-c-d of `first` followed by `second`, without joining them. The round counts are plain
// ints or std::integral_constant, so the common SipHash-2-4 gets its rounds unrolled.
template <typename CRounds, typename DRounds>
std::uint64_t siphash_pieces(std::string_view first, std::string_view second, const SipKey& key,
                             CRounds c, DRounds d) {
  SipHashState s(key);
  const auto* p = reinterpret_cast<const unsigned char*>(first.data());
  const std::size_t whole = first.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8)
    s.absorb(load_le64(p + i), c);
  // The word that straddles the two pieces, then the whole words of the second.
  unsigned char carry[8] = {};
  // carry gathers the tail of first, topped up from second; e.g. first 13 bytes, second 10: fill
  // 5, take 3, absorbed at fill 8, j = 3, then 7 bytes stay in carry and the length is 23.
  std::size_t fill = first.size() - whole;
  if (fill > 0) std::memcpy(carry, p + whole, fill);
  const auto* q = reinterpret_cast<const unsigned char*>(second.data());
  std::size_t j = 0;
  if (fill > 0) {
    const std::size_t take = std::min(8 - fill, second.size());
    if (take > 0) std::memcpy(carry + fill, q, take);
    fill += take;
    j = take;
    if (fill == 8) {
      s.absorb(load_le64(carry), c);
      fill = 0;
    }
  }
  // Skipped when second ran out before carry filled, so carry already holds every leftover byte.
  if (fill == 0) {
    for (; j + 8 <= second.size(); j += 8)
      s.absorb(load_le64(q + j), c);
    fill = second.size() - j;
    if (fill > 0) std::memcpy(carry, q + j, fill);
  }
  const std::uint64_t length = first.size() + second.size();
  return s.finish(load_le_bytes(carry, fill) | (length << 56), c, d);
}

// getrandom first; std::random_device if it is unavailable; the clock and an address as a last
// resort, which still keep the key from being known in advance.
SipKey draw_key() {
  std::uint64_t words[2] = {0, 0};
  std::size_t got = 0;
  auto* out = reinterpret_cast<unsigned char*>(words);
  // A partial read keeps its bytes and asks for the rest; a zero return or an error other than
  // EINTR ends the loop.
  while (got < sizeof words) {
    const ssize_t r = getrandom(out + got, sizeof words - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // Fallback sources are XORed onto whatever getrandom delivered. random_device may throw; the
  // clock and an address are mixed in either way.
  if (got < sizeof words) {
    try {
      std::random_device device;
      words[0] ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
      words[1] ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
    }
    words[0] ^=
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    words[1] ^= reinterpret_cast<std::uintptr_t>(&got);
  }
  return SipKey{words[0], words[1]};
}

SipKey& key_storage() noexcept {
  // A function-local static is initialised exactly once, even when first calls race.
  static SipKey key = draw_key();
  return key;
}

}  // namespace

std::uint64_t siphash(std::string_view data, const SipKey& key, int c_rounds,
                      int d_rounds) noexcept {
  // An empty second piece gives the same digest as hashing data alone.
  return siphash(data, {}, key, c_rounds, d_rounds);
}

std::uint64_t siphash(std::string_view first, std::string_view second, const SipKey& key,
                      int c_rounds, int d_rounds) noexcept {
  // Either branch gives the same digest; only 2-4 gets compile-time round counts.
  if (c_rounds == 2 && d_rounds == 4) {
    return siphash_pieces(first, second, key, std::integral_constant<int, 2>{},
                          std::integral_constant<int, 4>{});
  }
  return siphash_pieces(first, second, key, c_rounds, d_rounds);
}

std::uint64_t seeded_hash(std::string_view data) noexcept {
  return siphash_cd<1, 3>(data, key_storage());
}

std::size_t SeededU64Hash::operator()(std::uint64_t value) const noexcept {
  // Little-endian serialization keeps the hash independent of host byte order: 0x0102 becomes
  // bytes 02 01 00 00 00 00 00 00.
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return siphash_cd<1, 3>(std::string_view(reinterpret_cast<const char*>(bytes), 8), key_storage());
}

const SipKey& process_hash_key() noexcept {
  return key_storage();
}

void replace_process_hash_key_for_testing(const SipKey& key) noexcept {
  // Later seeded hashes use the new key, so hashes computed earlier stop matching.
  key_storage() = key;
}

}  // namespace quobrel
