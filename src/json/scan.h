#pragma once

// Byte scanning shared by the JSON reader and writer: finds the next byte that ends a run of
// bytes that can be copied as they are.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quobrel::json::detail {

// In a string being read: '"', '\\', a control byte (< 0x20) or a non-ASCII byte (>= 0x80),
// which needs validating.
inline bool is_read_special(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
}

// In a string being written: '"', '\\' or a control byte.
inline bool is_write_special(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20;
}

// Returns the first p in [p, end) with is_read_special(*p), or end.
inline const char* find_read_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare with 0x20 catches control bytes and every byte >= 0x80.
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmplt_epi8(v, space));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !is_read_special(static_cast<unsigned char>(*p)))
    ++p;
  return p;
}

// Returns the first p in [p, end) with is_write_special(*p), or end.
inline const char* find_write_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i limit = _mm_set1_epi8(0x1F);
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned v <= 0x1F exactly when the saturating v - 0x1F is zero.
    __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(v, limit), zero);
    __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !is_write_special(static_cast<unsigned char>(*p)))
    ++p;
  return p;
}

// Returns the first p in [p, end) holding '"' or '\\', or end.
inline const char* find_quote_or_backslash(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != '"' && *p != '\\')
    ++p;
  return p;
}

// An upper bound of the bytes the rest of a string decodes to, from p (inside the string) to its
// closing quote: a two-byte escape gives one byte, a \uXXXX escape at most three (a surrogate
// pair, twelve bytes, gives four). Exact but for surrogate pairs; malformed text gives some bound.
inline std::size_t decoded_size_bound(const char* p, const char* end) {
  std::size_t n = 0;
  for (;;) {
    const char* q = find_quote_or_backslash(p, end);
    n += static_cast<std::size_t>(q - p);
    if (q == end || *q == '"' || end - q < 2) return n;
    const std::ptrdiff_t width = q[1] == 'u' ? 6 : 2;
    n += q[1] == 'u' ? 3 : 1;
    p = end - q < width ? end : q + width;
  }
}

// Length of the valid UTF-8 sequence starting at p (whose first byte is >= 0x80), or 0 when it is
// not valid (overlong, surrogate, above U+10FFFF, truncated or a stray continuation byte).
inline std::size_t utf8_sequence_length(const char* p, const char* end) {
  auto at = [&](std::ptrdiff_t i) -> unsigned { return static_cast<unsigned char>(p[i]); };
  std::ptrdiff_t avail = end - p;
  unsigned b0 = at(0);
  auto cont = [&](std::ptrdiff_t i) { return (at(i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return avail >= 2 && cont(1) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (avail < 3) return 0;
    unsigned b1 = at(1);
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    return b1 >= lo && b1 <= hi && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (avail < 4) return 0;
    unsigned b1 = at(1);
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return b1 >= lo && b1 <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace quobrel::json::detail
