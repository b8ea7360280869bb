#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quobrel::tokens {

// The pre-tokenisation pattern an encoding uses; each family has its own scanner.
enum class PatternFamily : std::uint8_t { R50k, Cl100k, O200k };

struct SpecialToken {
  std::string_view text;
  std::uint32_t rank;
};

// One published encoding as embedded at build time. The rank table [begin, end) holds a
// little-endian u32 rank count, one length byte per rank (0 for an unused rank), then the bytes
// of every token in rank order.
struct EncodingSpec {
  std::string_view name;
  std::string_view table;
  PatternFamily family;
  const unsigned char* begin;
  const unsigned char* end;
  std::span<const SpecialToken> specials;
};

// o200k_base, cl100k_base, p50k_base, p50k_edit and r50k_base, in that order.
std::span<const EncodingSpec> published_encodings();

}  // namespace quobrel::tokens
