#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Standard base64 (RFC 4648 section 4: "+" and "/", "=" padding).
namespace quobrel::base64 {

// Encodes bytes with canonical "=" padding and no line breaks.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Strict canonical decoding: only the 64 alphabet characters, exactly the canonical "=" padding
// (so the length is a multiple of 4), and zero unused bits in the last character. Anything else
// (white space or line breaks anywhere, missing or extra padding, URL-safe characters) is refused
// with nullopt. The result holds the decoded bytes.
std::optional<std::string> decode(std::string_view text);

// Whether c is one of the 64 alphabet characters ("=" is not).
bool is_alphabet(char c);

// Length of the encoding of n bytes.
constexpr std::size_t encoded_size(std::size_t n) {
  return (n + 2) / 3 * 4;
}

}  // namespace quobrel::base64
