#pragma once

// Byte-class tests on 16 bytes at a time, for the scanners that read ASCII text in 64-byte
// blocks and keep one bit per byte.

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace quobrel::text {

// The lanes of `v` whose byte lies in [low, low + n], compared unsigned: v - low <= n.
inline __m128i bytes_in_range(__m128i v, char low, char n) {
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(low));
  return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(n)), d);
}

// The lane bits of `hit` as the bits of the 16-byte part `part` of a 64-byte block.
inline std::uint64_t block_bits(__m128i hit, int part) {
  return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hit)))
         << (16 * part);
}

}  // namespace quobrel::text
#endif
