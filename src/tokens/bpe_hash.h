#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The key hash of the rank tables: the build-time generator and the lookups must agree on it.
namespace quobrel::tokens::detail {

inline std::uint64_t load_tail(const unsigned char* p, std::size_t n) {
  // n < 8
  std::uint64_t w = 0;
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = a | (static_cast<std::uint64_t>(b) << ((n - 4) * 8));
  } else if (n > 0) {
    w = p[0] | (static_cast<std::uint64_t>(p[n / 2]) << 8) |
        (static_cast<std::uint64_t>(p[n - 1]) << 16);
  }
  return w;
}

// The first eight bytes of a key, zero-padded.
inline std::uint64_t load_head(const unsigned char* p, std::size_t n) {
  if (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}

inline std::uint64_t hash_bytes(const unsigned char* p, std::size_t n) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xD6E8FEB86659FD93ull);
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
    p += 8;
    n -= 8;
  }
  h = (h ^ load_tail(p, n)) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 32;
  return h;
}

// The bytes around a character boundary: up to three before it and up to three after it.
inline std::uint64_t boundary_key(const unsigned char* before, std::size_t a,
                                  const unsigned char* after, std::size_t b) {
  std::uint64_t key = a | (b << 2);
  for (std::size_t i = 0; i < a; ++i)
    key |= static_cast<std::uint64_t>(before[i]) << (4 + 8 * i);
  for (std::size_t i = 0; i < b; ++i)
    key |= static_cast<std::uint64_t>(after[i]) << (28 + 8 * i);
  return key;
}

}  // namespace quobrel::tokens::detail
