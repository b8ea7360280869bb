#pragma once

// Little-endian word loads from byte buffers, for the hashing and bit-parallel scanning code.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quobrel {

// The 8 bytes at `p` as a little-endian word.
inline std::uint64_t load_le64(const void* p) noexcept {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

// The `n` bytes at `p` (n <= 8) as a little-endian word, reading no byte outside them.
inline std::uint64_t load_le_bytes(const void* p, std::size_t n) noexcept {
  const auto* b = static_cast<const unsigned char*>(p);
  if (n >= 4) {
    // Two overlapping 4-byte loads cover 4 to 8 bytes.
    std::uint32_t lo;
    std::uint32_t hi;
    std::memcpy(&lo, b, 4);
    std::memcpy(&hi, b + n - 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    return lo | (static_cast<std::uint64_t>(hi) << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  // The first, middle and last byte cover 1 to 3 bytes.
  return std::uint64_t{b[0]} | (std::uint64_t{b[n / 2]} << (8 * (n / 2))) |
         (std::uint64_t{b[n - 1]} << (8 * (n - 1)));
}

// Whether two byte strings are equal. Words of up to 16 bytes, the usual keys of word tables,
// are compared by word loads rather than by a call.
inline bool equal_bytes(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n <= 8) return load_le_bytes(a.data(), n) == load_le_bytes(b.data(), n);
  if (n <= 16)
    return load_le64(a.data()) == load_le64(b.data()) &&
           load_le64(a.data() + n - 8) == load_le64(b.data() + n - 8);
  return std::memcmp(a.data(), b.data(), n) == 0;
}

// The line feeds among the `n` bytes at `p`. Byte-wide counters over blocks of 255 bytes let the
// compiler count 16 or 32 bytes a step, where std::count widens every lane to 64 bits.
inline std::size_t count_line_feeds(const char* p, std::size_t n) noexcept {
  std::size_t feeds = 0;
  while (n > 0) {
    const std::size_t block = n < 255 ? n : 255;
    unsigned char in_block = 0;
    for (std::size_t k = 0; k < block; ++k)
      in_block = static_cast<unsigned char>(in_block + (p[k] == '\n' ? 1 : 0));
    feeds += in_block;
    p += block;
    n -= block;
  }
  return feeds;
}

}  // namespace quobrel
