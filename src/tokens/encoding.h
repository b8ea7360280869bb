#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokens/bpe_data.h"
#include "tokens/bpe_ranks.h"

namespace quobrel::tokens {

// The six published OpenAI byte-pair encodings.
enum class EncodingId : std::uint8_t {
  O200kHarmony,
  O200kBase,
  Cl100kBase,
  P50kBase,
  P50kEdit,
  R50kBase
};

inline constexpr std::size_t ENCODING_COUNT = 6;

std::string_view encoding_name(EncodingId id);

// One byte-pair encoding: ranks, pre-tokenisation pattern and special tokens.
class Encoding {
 public:
  Encoding(std::string_view name, const BpeRanks& ranks, PatternFamily family,
           std::vector<std::pair<std::string, std::uint32_t>> specials);

  // The number of tokens of text, every special token allowed: a special token's text counts as
  // one token and the text between special tokens is pre-tokenised on its own.
  std::uint64_t count(std::string_view text) const;

  // The token ranks of text, with the same rules (for tests and tools).
  std::vector<std::uint32_t> encode(std::string_view text) const;

  std::string_view name() const { return name_; }
  PatternFamily family() const { return family_; }
  const BpeRanks& ranks() const { return ranks_; }
  const std::vector<std::pair<std::string, std::uint32_t>>& specials() const { return specials_; }

 private:
  // The earliest special token at or after `from`: its offset (text.size() when none) and length.
  std::size_t find_special(std::string_view text, std::size_t from, std::size_t& len) const;
  std::uint64_t count_ordinary(std::string_view text) const;

  std::string name_;
  const BpeRanks& ranks_;
  PatternFamily family_;
  std::vector<std::pair<std::string, std::uint32_t>> specials_;  // sorted by text
  std::vector<std::size_t> special_lengths_;                     // distinct, ascending
  std::array<bool, 256> first_bytes_{};
  std::array<bool, 256> second_bytes_{};  // second bytes of the specials
  bool any_second_byte_ = false;          // a one-byte special exists
  bool single_first_byte_ = false;
  unsigned char first_byte_ = 0;
};

// The process-wide encoding, built once on first use (thread-safe) and never released. Throws
// std::runtime_error only if the embedded data is corrupt.
const Encoding& get_encoding(EncodingId id);

}  // namespace quobrel::tokens
