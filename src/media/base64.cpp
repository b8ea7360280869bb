/*
 * Encodes bytes to standard base64 text and decodes it back under strict canonical rules, using
 * one compile-time table that maps each character to its 6-bit value or to kInvalid. encode packs
 * each 3 input bytes into a 24-bit value, emits four characters, then pads a 1- or 2-byte tail.
 * decode checks length and padding first and sizes its output exactly. It then refuses any
 * character outside the alphabet and any nonzero unused bit.
 */
#include "media/base64.h"

#include <array>

namespace quobrel::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// Every byte starts as kInvalid, then the 64 alphabet positions get their index, so "=" and every
// other byte stay invalid.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table)
    v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

inline std::uint8_t value_of(char c) {
  return kDecode[static_cast<unsigned char>(c)];
}

}  // namespace

bool is_alphabet(char c) {
  return value_of(c) != kInvalid;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // The output is sized exactly once and written only through dst; for n = 0 the result is the
  // empty string.
  out.resize(encoded_size(bytes.size()));
  char* dst = out.data();
  const std::uint8_t* src = bytes.data();
  std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) |
                            std::uint32_t{src[i + 2]};
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = kAlphabet[(v >> 6) & 63];
    *dst++ = kAlphabet[v & 63];
  }
  const std::size_t rest = n - i;
  // A single trailing byte fills 12 bits: for "M" (0x4D), v = 0x4D0000 gives indices 19 and 16, so
  // the output is "TQ==".
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{src[i]} << 16;
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = '=';
    *dst++ = '=';
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8);
    *dst++ = kAlphabet[(v >> 18) & 63];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = kAlphabet[(v >> 6) & 63];
    *dst++ = '=';
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size()));
}

std::optional<std::string> decode(std::string_view text) {
  const std::size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  if (n == 0) return std::string();
  std::size_t pad = 0;
  // Only the last two characters are treated as padding; a "=" anywhere else maps to kInvalid and
  // fails the character test.
  if (text[n - 1] == '=') pad = text[n - 2] == '=' ? 2 : 1;

  std::string out;
  // Exact output size: eight characters ending in "==" decode to 8 / 4 * 3 - 2 = 4 bytes.
  out.resize(n / 4 * 3 - pad);
  char* dst = out.data();
  const char* src = text.data();
  // A padded last group is left to the tail code below, which reads only its real characters.
  const std::size_t full = (pad == 0) ? n : n - 4;
  for (std::size_t i = 0; i < full; i += 4) {
    const std::uint32_t a = value_of(src[i]), b = value_of(src[i + 1]), c = value_of(src[i + 2]),
                        d = value_of(src[i + 3]);
    // kInvalid has its top bits set, so one test covers all four characters.
    if ((a | b | c | d) & 0xC0) return std::nullopt;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    *dst++ = static_cast<char>(v >> 16);
    *dst++ = static_cast<char>((v >> 8) & 0xFF);
    *dst++ = static_cast<char>(v & 0xFF);
  }
  if (pad == 0) return out;

  const char* last = src + n - 4;
  const std::uint32_t a = value_of(last[0]), b = value_of(last[1]);
  if ((a | b) & 0xC0) return std::nullopt;
  if (pad == 2) {
    // One byte: the second character carries 2 bits; its low 4 bits must be zero.
    if (b & 0x0F) return std::nullopt;
    *dst++ = static_cast<char>((a << 2) | (b >> 4));
  } else {
    const std::uint32_t c = value_of(last[2]);
    if (c & 0xC0) return std::nullopt;
    // Two bytes: the third character's low 2 bits must be zero.
    if (c & 0x03) return std::nullopt;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
    *dst++ = static_cast<char>(v >> 16);
    *dst++ = static_cast<char>((v >> 8) & 0xFF);
  }
  return out;
}

}  // namespace quobrel::base64
