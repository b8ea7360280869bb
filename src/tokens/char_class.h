#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Character classes the pre-tokenisation scanners need, with a BMP table built at build time and
// ICU for the rest.
namespace quobrel::tokens::detail {

enum : std::uint8_t {
  kLetter = 1,    // \p{L}
  kNumber = 2,    // \p{N}
  kUpperish = 4,  // [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]
  kLowerish = 8,  // [\p{Ll}\p{Lm}\p{Lo}\p{M}]
  kSpace = 16,    // \s (White_Space)
  kNewline = 32,  // [\r\n]
};

// The class bits of a code point from its ICU properties (any code point).
std::uint8_t compute_class(std::uint32_t cp);

// Class bits for U+0000..U+FFFF: compute_class's, built at build time into read-only data.
const std::uint8_t* bmp_classes();

inline std::uint8_t class_of(std::uint32_t cp, const std::uint8_t* bmp) {
  return cp < 0x10000 ? bmp[cp] : compute_class(cp);
}

// Decodes the code point at p (< end). Invalid UTF-8 gives U+FFFD over one byte, so every byte
// belongs to exactly one character.
inline std::uint32_t decode(const unsigned char* p, const unsigned char* end, std::uint32_t& len) {
  const unsigned b0 = p[0];
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  const std::size_t avail = static_cast<std::size_t>(end - p);
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (avail >= 2 && (p[1] & 0xC0) == 0x80) {
      len = 2;
      return ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (avail >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      const std::uint32_t cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        len = 3;
        return cp;
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (avail >= 4 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80) {
      const std::uint32_t cp =
          ((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        len = 4;
        return cp;
      }
    }
  }
  len = 1;
  return 0xFFFD;
}

}  // namespace quobrel::tokens::detail
