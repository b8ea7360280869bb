#pragma once

// Byte scanning shared by the JSON reader and writer: finds the next byte that ends a run of
// bytes that can be copied as they are.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The bytes the escapes of the string from p to end add to it: one for '"', '\\' and the five
// control characters with a short escape (\b \t \n \f \r), five for the other control characters
// (\u00xx).
inline std::size_t escape_extra(const char* p, const char* end) {
  std::size_t extra = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i limit = _mm_set1_epi8(0x1F);
  const __m128i zero = _mm_setzero_si128();
  auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  auto lane_sum = [&](__m128i counts) {
    const __m128i sums = _mm_sad_epu8(counts, zero);
    return static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  };
  // Per-byte-lane counts (a match compares as -1), summed before any lane can pass 255.
  while (end - p >= 16) {
    __m128i specials = zero;
    __m128i long_escapes = zero;
    for (int step = 0; step < 255 && end - p >= 16; ++step, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(v, limit), zero);
      const __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
      const __m128i short_escape =
          _mm_or_si128(_mm_or_si128(_mm_or_si128(is(v, '\b'), is(v, '\t')),
                                    _mm_or_si128(is(v, '\n'), is(v, '\f'))),
                       is(v, '\r'));
      specials = _mm_sub_epi8(specials, special);
      long_escapes = _mm_sub_epi8(long_escapes, _mm_andnot_si128(short_escape, control));
    }
    extra += lane_sum(specials) + 4 * lane_sum(long_escapes);
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      extra += 1;
    } else if (c < 0x20) {
      extra += c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r' ? 1 : 5;
    }
  }
  return extra;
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

// The bytes equal to '"', '\\' and 'u' among the 64 at p, bit i standing for p[i].
struct StringMasks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t u = 0;
};

inline StringMasks string_masks64(const char* p) {
  StringMasks m;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i u = _mm_set1_epi8('u');
  for (int k = 0; k < 64; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    auto bits = [&](__m128i c) {
      return static_cast<std::uint64_t>(
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c))))
             << k;
    };
    m.quote |= bits(quote);
    m.backslash |= bits(backslash);
    m.u |= bits(u);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (p[i] == '"') m.quote |= bit;
    if (p[i] == '\\') m.backslash |= bit;
    if (p[i] == 'u') m.u |= bit;
  }
#endif
  return m;
}

// An upper bound of the bytes the rest of a string decodes to, from p (inside the string, not
// inside an escape) to its closing quote: a two-byte escape gives one byte, a \uXXXX escape at
// most three (a surrogate pair, twelve bytes, gives four). Exact but for surrogate pairs;
// malformed text gives some bound. Reads 64 bytes a step without stopping at each escape: which
// bytes an escape covers follows from the parity of each backslash run, carried across steps.
inline std::size_t decoded_size_bound(const char* p, const char* end) {
  constexpr std::uint64_t kEven = 0x5555555555555555ULL;
  std::size_t raw = 0;
  std::size_t saved = 0;
  std::uint64_t carry = 0;  // 1 when the first byte of the next step is escaped
  alignas(16) char padded[64];
  while (p < end) {
    const std::size_t left = static_cast<std::size_t>(end - p);
    const char* block = p;
    std::uint64_t valid = ~std::uint64_t{0};
    if (left < 64) {
      std::memset(padded, 0, sizeof padded);
      std::memcpy(padded, p, left);
      block = padded;
      valid >>= 64 - left;
    }
    const StringMasks m = string_masks64(block);
    // The escaped bytes: those after an odd-numbered backslash of a run. A run starting on an
    // odd bit carries out of the sum below where one starting on an even bit does not, which
    // tells the two parities apart without a loop.
    const std::uint64_t backslash = m.backslash & ~carry;
    const std::uint64_t follows = (backslash << 1) | carry;
    const std::uint64_t odd_starts = backslash & ~kEven & ~follows;
    std::uint64_t even_runs = 0;
    carry = __builtin_add_overflow(odd_starts, backslash, &even_runs) ? 1 : 0;
    const std::uint64_t escaped = (kEven ^ (even_runs << 1)) & follows;
    const std::uint64_t closing = m.quote & ~escaped & valid;
    const std::uint64_t inside = closing != 0 ? (closing & (~closing + 1)) - 1 : valid;
    raw += static_cast<std::size_t>(std::popcount(inside));
    saved += static_cast<std::size_t>(std::popcount(escaped & inside)) +
             2 * static_cast<std::size_t>(std::popcount(escaped & m.u & inside));
    if (closing != 0) break;
    if (left <= 64) {
      // A backslash cut off by the end escapes nothing; reading escape by escape does not count it.
      if (left < 64 ? (escaped >> left) & 1 : carry) --raw;
      break;
    }
    p += 64;
  }
  return raw > saved ? raw - saved : 0;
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
