#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stages/ngram/words.h"
#include "tokens/token_counter.h"

// Token costs of the glossary stage's phrases and entries, one class per kind of counter, each
// with:
//   phrase_tokens(s, m): tokens of the phrase of m words at position s;
//   set_alias(alias): prepares a pass; returns a value that changes whenever the entry costs of
//     the pass may differ from those of the previous pass;
//   alias_tokens(): tokens of the pass's alias;
//   entry_tokens(s, m): tokens of "<alias>=<phrase>; ".
// The selection calls the first and last for every candidate it bounds, so they stay inline.
namespace quobrel::ngram::detail {

// Any counter: counts the full texts.
class DirectCosts {
 public:
  DirectCosts(const TokenCounter& counter, const WordSequence& words)
      : counter_(counter), words_(words) {}

  std::int64_t phrase_tokens(std::size_t s, std::size_t m) {
    return static_cast<std::int64_t>(counter_.count(words_.phrase(s, m)));
  }
  std::int64_t set_alias(std::string_view alias);
  std::int64_t alias_tokens() const { return alias_tokens_; }
  std::int64_t entry_tokens(std::size_t s, std::size_t m);

 private:
  const TokenCounter& counter_;
  const WordSequence& words_;
  std::string alias_;
  std::int64_t alias_tokens_ = 0;
  std::int64_t pass_ = 0;
};

// A byte-pair encoding splits text into pieces before merging, and no piece crosses a single
// space from its left: a space always starts the next piece. So the tokens of "w1 w2 ... wm" are
// those of "w1" plus those of each " wi", and an entry "<alias>=w1 ... wm; " costs the alias,
// "=w1", the middle " wi" and " wm; ". Each such piece is counted once per distinct word, and only
// for words that occur at least twice: the costs hold for phrases that repeat, the only ones the
// selection asks about.
class PieceCosts {
 public:
  PieceCosts(const TokenCounter& counter, const WordSequence& words);

  std::int64_t phrase_tokens(std::size_t s, std::size_t m) {
    return bare(words_.symbols()[s]) + spaced_sum(s + 1, s + m);
  }
  std::int64_t set_alias(std::string_view alias) {
    alias_tokens_ = static_cast<std::int64_t>(counter_.count(alias));
    return alias_tokens_;
  }
  std::int64_t alias_tokens() const { return alias_tokens_; }
  std::int64_t entry_tokens(std::size_t s, std::size_t m) {
    const std::vector<std::uint32_t>& symbols = words_.symbols();
    return alias_tokens_ + after_equals(symbols[s]) + spaced_sum(s + 1, s + m - 1) +
           before_end(symbols[s + m - 1]);
  }

 private:
  // The tokens of prefix + word + suffix, counted on first use.
  // Counts too large for a slot (never met in practice) are counted again on each use.
  static constexpr std::uint32_t kUncounted = 0xFFFFFFFF;
  std::int64_t memo(std::vector<std::uint32_t>& table, std::uint32_t id, std::string_view prefix,
                    std::string_view suffix) {
    const std::uint32_t known = table[id];
    return known != kUncounted ? known : count_piece(table, id, prefix, suffix);
  }
  std::int64_t count_piece(std::vector<std::uint32_t>& table, std::uint32_t id,
                           std::string_view prefix, std::string_view suffix);
  std::int64_t bare(std::uint32_t id) { return memo(bare_, id, "", ""); }
  std::int64_t after_equals(std::uint32_t id) { return memo(after_equals_, id, "=", ""); }
  std::int64_t before_end(std::uint32_t id) { return memo(before_end_, id, " ", "; "); }

  // Tokens of " w" over positions [from, to).
  std::int64_t spaced_sum(std::size_t from, std::size_t to) const {
    return static_cast<std::uint32_t>(spaced_prefix_[to] - spaced_prefix_[from]);
  }

  const TokenCounter& counter_;
  const WordSequence& words_;
  // Running sums kept modulo 2^32: half the memory of 64-bit sums, and the difference over a
  // phrase of at most 32 words, far below 2^32, comes out exact all the same.
  std::vector<std::uint32_t> spaced_prefix_;
  std::vector<std::uint32_t> bare_, after_equals_, before_end_;
  std::int64_t alias_tokens_ = 0;
};

// round(raw * 0.72), halves away from zero; raw * 72 is even, so it never ends in exactly 50
// and the integer form gives the same result as the floating-point one.
inline std::int64_t scale_estimate(std::uint64_t raw) {
  return static_cast<std::int64_t>((raw * 72 + 50) / 100);
}

// The character-class estimate is a scaled sum over runs, and a single space between words
// costs nothing and ends every run, so raw costs add up word by word; "=" and ";" cost one
// each and the closing space nothing.
class EstimateCosts {
 public:
  explicit EstimateCosts(const WordSequence& words);

  std::int64_t phrase_tokens(std::size_t s, std::size_t m) { return scale_estimate(raw_sum(s, m)); }
  std::int64_t set_alias(std::string_view alias) {
    alias_raw_ = approx_raw_cost(alias);
    return static_cast<std::int64_t>(alias_raw_);
  }
  std::int64_t alias_tokens() const { return scale_estimate(alias_raw_); }
  std::int64_t entry_tokens(std::size_t s, std::size_t m) {
    return scale_estimate(alias_raw_ + raw_sum(s, m) + 2);
  }

 private:
  std::uint64_t raw_sum(std::size_t s, std::size_t m) const {
    return static_cast<std::uint32_t>(raw_prefix_[s + m] - raw_prefix_[s]);
  }

  // Modulo 2^32, as PieceCosts keeps its sums.
  std::vector<std::uint32_t> raw_prefix_;
  std::uint64_t alias_raw_ = 0;
};

}  // namespace quobrel::ngram::detail
