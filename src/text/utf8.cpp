#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/bit_count.h"
#include "text/unicode.h"
#include "text/utf8_decode.h"

namespace quobrel::text {

bool is_ascii(std::string_view s) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const char* p = s.data();
  const std::size_t n = s.size();
  if (n < 8) {
    // Short lines are common: two overlapping four-byte loads, or up to three bytes.
    if (n >= 4) {
      std::uint32_t head;
      std::uint32_t tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + n - 4, 4);
      return ((head | tail) & 0x80808080U) == 0;
    }
    unsigned bits = 0;
    for (std::size_t i = 0; i < n; ++i)
      bits |= static_cast<unsigned char>(p[i]);
    return bits < 0x80;
  }
  // Thirty-two bytes a step, then eight, then the last eight (read again in part) for the rest.
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & kHigh) != 0) return false;
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p + i, 8);
    if ((chunk & kHigh) != 0) return false;
  }
  std::uint64_t last;
  std::memcpy(&last, p + n - 8, 8);
  return (last & kHigh) == 0;
}

std::size_t first_non_ascii(std::string_view s) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const int mask = _mm_movemask_epi8(v);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return i;
  }
  return s.size();
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  const std::size_t n = s.size();
  while (pos < n) {
    // Skip ASCII eight bytes at a time.
    while (pos + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + pos, 8);
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= n) break;
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (detail::decode_at(s, pos) == 0xFFFD) {
      // U+FFFD itself is three bytes (EF BF BD); a one-byte advance means a malformed sequence.
      if (pos - start != 3) return false;
    }
  }
  return true;
}

char32_t decode_utf8(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return 0xFFFD;
  return detail::decode_at(s, pos);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

namespace {

// count_code_points' body, inlined into a copy per instruction set.
[[gnu::always_inline]] inline std::size_t count_code_points_body(std::string_view s) {
  // Every byte but a continuation byte (10xxxxxx) starts a character; the continuation bytes are
  // counted eight at a time, as the bytes whose top bit is set and whose next bit is clear.
  std::size_t continuations = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, s.data() + i, 8);
    continuations +=
        static_cast<std::size_t>(bit_count(chunk & ~(chunk << 1) & 0x8080808080808080ULL));
  }
  for (; i < s.size(); ++i)
    continuations += detail::is_continuation(static_cast<unsigned char>(s[i]));
  return s.size() - continuations;
}

}  // namespace

namespace detail {

std::size_t count_code_points_portable(std::string_view s) {
  return count_code_points_body(s);
}

QUOBREL_POPCNT_TARGET std::size_t count_code_points_popcnt(std::string_view s) {
  return count_code_points_body(s);
}

}  // namespace detail

std::size_t count_code_points(std::string_view s) {
  return has_popcnt_instruction() ? detail::count_code_points_popcnt(s)
                                  : detail::count_code_points_portable(s);
}

std::size_t floor_char_boundary(std::string_view s, std::size_t limit) {
  if (limit >= s.size()) return s.size();
  // A valid character has at most three continuation bytes.
  for (int k = 0;
       k < 3 && limit > 0 && detail::is_continuation(static_cast<unsigned char>(s[limit])); ++k) {
    --limit;
  }
  return limit;
}

}  // namespace quobrel::text
