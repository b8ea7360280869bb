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

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t y = 0;
    for (int i = 0; i < 8; ++i)
      y = (y << 8) | ((x >> (8 * i)) & 0xff);
    x = y;
  }
  return x;
}

// The last 0-7 bytes, little-endian, with the length in the top byte.
std::uint64_t last_word(const unsigned char* p, std::size_t n) {
  std::uint64_t last = static_cast<std::uint64_t>(n) << 56;
  const std::size_t tail = n & 7;
  if (tail >= 4) {
    std::uint32_t lo;
    std::uint32_t hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + tail - 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    return last | lo | (static_cast<std::uint64_t>(hi) << (8 * (tail - 4)));
  }
  for (std::size_t i = 0; i < tail; ++i)
    last |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return last;
}

template <int C, int D>
std::uint64_t siphash_cd(std::string_view data, const SipKey& key) {
  SipState s{0x736f6d6570736575ULL ^ key.k0, 0x646f72616e646f6dULL ^ key.k1,
             0x6c7967656e657261ULL ^ key.k0, 0x7465646279746573ULL ^ key.k1};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  const std::size_t whole = n & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le64(p + i);
    s.v3 ^= m;
    for (int r = 0; r < C; ++r)
      s.round();
    s.v0 ^= m;
  }
  const std::uint64_t last = last_word(p + whole, n);
  s.v3 ^= last;
  for (int r = 0; r < C; ++r)
    s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < D; ++r)
    s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// SipHash-c-d of `first` followed by `second`, without joining them. The round counts are plain
// ints or std::integral_constant, so the common SipHash-2-4 gets its rounds unrolled.
template <typename CRounds, typename DRounds>
std::uint64_t siphash_pieces(std::string_view first, std::string_view second, const SipKey& key,
                             CRounds c, DRounds d) {
  SipState s{0x736f6d6570736575ULL ^ key.k0, 0x646f72616e646f6dULL ^ key.k1,
             0x6c7967656e657261ULL ^ key.k0, 0x7465646279746573ULL ^ key.k1};
  auto absorb = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int r = 0; r < c; ++r)
      s.round();
    s.v0 ^= m;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(first.data());
  const std::size_t whole = first.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8)
    absorb(load_le64(p + i));
  // The word that straddles the two pieces, then the whole words of the second.
  unsigned char carry[8] = {};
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
      absorb(load_le64(carry));
      fill = 0;
    }
  }
  if (fill == 0) {
    for (; j + 8 <= second.size(); j += 8)
      absorb(load_le64(q + j));
    fill = second.size() - j;
    if (fill > 0) std::memcpy(carry, q + j, fill);
  }
  absorb(last_word(carry, first.size() + second.size()));
  s.v2 ^= 0xff;
  for (int r = 0; r < d; ++r)
    s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// getrandom first; std::random_device if it is unavailable; the clock and an address as a last
// resort, which still keep the key from being known in advance.
SipKey draw_key() {
  std::uint64_t words[2] = {0, 0};
  std::size_t got = 0;
  auto* out = reinterpret_cast<unsigned char*>(words);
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
  static SipKey key = draw_key();
  return key;
}

}  // namespace

std::uint64_t siphash(std::string_view data, const SipKey& key, int c_rounds,
                      int d_rounds) noexcept {
  return siphash(data, {}, key, c_rounds, d_rounds);
}

std::uint64_t siphash(std::string_view first, std::string_view second, const SipKey& key,
                      int c_rounds, int d_rounds) noexcept {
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
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return siphash_cd<1, 3>(std::string_view(reinterpret_cast<const char*>(bytes), 8), key_storage());
}

const SipKey& process_hash_key() noexcept {
  return key_storage();
}

void replace_process_hash_key_for_testing(const SipKey& key) noexcept {
  key_storage() = key;
}

}  // namespace quobrel
