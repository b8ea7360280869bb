#pragma once

#include <cstddef>
#include <string_view>

// Inline UTF-8 decoding shared by the text routines.
namespace quobrel::text::detail {

inline bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Decodes one code point at s[pos] (pos < s.size()) and advances pos past it. A malformed
// sequence yields U+FFFD and advances by one byte, so callers never loop or read out of bounds
// even on text that was not validated.
inline char32_t decode_at(std::string_view s, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t left = s.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left >= 2 && is_continuation(p[1])) {
      pos += 2;
      return (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left >= 3 && is_continuation(p[1]) && is_continuation(p[2])) {
      const char32_t cp =
          (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        pos += 3;
        return cp;
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left >= 4 && is_continuation(p[1]) && is_continuation(p[2]) && is_continuation(p[3])) {
      const char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                          (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        pos += 4;
        return cp;
      }
    }
  }
  ++pos;
  return 0xFFFD;
}

// Start of the code point that ends just before `end` (end > 0).
inline std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  // A valid character has at most three continuation bytes.
  for (int k = 0; k < 3 && i > 0 && is_continuation(static_cast<unsigned char>(s[i])); ++k)
    --i;
  std::size_t probe = i;
  decode_at(s, probe);
  // Malformed bytes count as one character each, as decode_at treats them.
  return probe == end ? i : end - 1;
}

}  // namespace quobrel::text::detail
