#pragma once

#include <cstdint>
#include <string_view>

#include "tokens/encoding.h"

namespace quobrel {

// Counts the tokens of texts for one request. Holds no mutable state.
class TokenCounter {
 public:
  virtual ~TokenCounter() = default;
  // The token count of a UTF-8 text; 0 for the empty text.
  virtual std::uint64_t count(std::string_view text) const = 0;
  // count(after), given that `before` counts `before_count` (an edit of it): a counter that can
  // counts only what changed.
  virtual std::uint64_t recount(std::string_view before, std::uint64_t before_count,
                                std::string_view after) const {
    (void)before;
    (void)before_count;
    return count(after);
  }
  // count(text), filling `tally` with what recount_tallied reuses (left not kept by a counter
  // that keeps none).
  virtual std::uint64_t count_tallied(std::string_view text, tokens::CutTally& tally) const {
    tally = {};
    return count(text);
  }
  // recount(before, before_count, after), reusing before's tally and filling after's.
  virtual std::uint64_t recount_tallied(std::string_view before, std::uint64_t before_count,
                                        const tokens::CutTally& before_tally,
                                        std::string_view after,
                                        tokens::CutTally& after_tally) const {
    (void)before_tally;
    after_tally = {};
    return recount(before, before_count, after);
  }
  // count_tallied and recount_tallied with the piece counts of the call in `pieces` (a counter
  // that keeps none ignores them): the same counts.
  virtual std::uint64_t count_tallied_sharing(std::string_view text, tokens::CutTally& tally,
                                              tokens::PieceMemo& pieces) const {
    (void)pieces;
    return count_tallied(text, tally);
  }
  virtual std::uint64_t recount_tallied_sharing(std::string_view before, std::uint64_t before_count,
                                                const tokens::CutTally& before_tally,
                                                std::string_view after,
                                                tokens::CutTally& after_tally,
                                                tokens::PieceMemo& pieces) const {
    (void)pieces;
    return recount_tallied(before, before_count, before_tally, after, after_tally);
  }
  // Whether the count is the model's exact count.
  virtual bool is_exact() const = 0;
  // The counter's name, a static text.
  virtual std::string_view label() const = 0;
};

// Counts with a published byte-pair encoding, every special token allowed.
class BpeTokenCounter final : public TokenCounter {
 public:
  BpeTokenCounter(const tokens::Encoding& encoding, std::string_view label, bool exact)
      : encoding_(encoding), label_(label), exact_(exact) {}

  std::uint64_t count(std::string_view text) const override { return encoding_.count(text); }
  std::uint64_t recount(std::string_view before, std::uint64_t before_count,
                        std::string_view after) const override {
    return encoding_.recount(before, before_count, after);
  }
  std::uint64_t count_tallied(std::string_view text, tokens::CutTally& tally) const override {
    return encoding_.count(text, tally);
  }
  std::uint64_t recount_tallied(std::string_view before, std::uint64_t before_count,
                                const tokens::CutTally& before_tally, std::string_view after,
                                tokens::CutTally& after_tally) const override {
    return encoding_.recount(before, before_count, before_tally, after, after_tally);
  }
  std::uint64_t count_tallied_sharing(std::string_view text, tokens::CutTally& tally,
                                      tokens::PieceMemo& pieces) const override {
    return encoding_.count(text, tally, pieces);
  }
  std::uint64_t recount_tallied_sharing(std::string_view before, std::uint64_t before_count,
                                        const tokens::CutTally& before_tally,
                                        std::string_view after, tokens::CutTally& after_tally,
                                        tokens::PieceMemo& pieces) const override {
    return encoding_.recount(before, before_count, before_tally, after, after_tally, pieces);
  }
  bool is_exact() const override { return exact_; }
  std::string_view label() const override { return label_; }

  const tokens::Encoding& encoding() const { return encoding_; }

 private:
  const tokens::Encoding& encoding_;
  std::string_view label_;
  bool exact_;
};

// Estimates the count from character classes (see approx_token_count).
class ApproxTokenCounter final : public TokenCounter {
 public:
  explicit ApproxTokenCounter(std::string_view label) : label_(label) {}

  std::uint64_t count(std::string_view text) const override;
  // The tally keeps the unscaled sum, so that an edit is recounted by the blocks of lines it
  // changed (a line feed followed by a character other than white space ends every run).
  std::uint64_t count_tallied(std::string_view text, tokens::CutTally& tally) const override;
  std::uint64_t recount_tallied(std::string_view before, std::uint64_t before_count,
                                const tokens::CutTally& before_tally, std::string_view after,
                                tokens::CutTally& after_tally) const override;
  bool is_exact() const override { return false; }
  std::string_view label() const override { return label_; }

 private:
  std::string_view label_;
};

// The character-class estimate: alphanumeric runs cost one per four code points (rounded up),
// whitespace runs one per four after the first, every other code point one; the sum is scaled
// by 0.72 and rounded half away from zero. Bytes that are not valid UTF-8 count as U+FFFD.
std::uint64_t approx_token_count(std::string_view text);
// The sum approx_token_count scales: a single space between words costs nothing and ends every
// run, so callers may add these sums word by word and scale once.
std::uint64_t approx_raw_cost(std::string_view text);
namespace detail {
// approx_raw_cost's two copies: for any processor, and for one with the popcnt instruction
// (callable only there). Both are kept so that tests can hold them to the same answers.
std::uint64_t approx_raw_cost_portable(std::string_view text);
std::uint64_t approx_raw_cost_popcnt(std::string_view text);
}  // namespace detail
// Whether offset p of text is a line start whose character is not white space: approx_raw_cost
// of the text is then that of the text before p plus that of the text from p.
bool is_approx_cut(std::string_view text, std::size_t p);

}  // namespace quobrel
