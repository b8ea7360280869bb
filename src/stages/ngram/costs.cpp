/*
 * Builds the tables behind the glossary stage's token costs. DirectCosts counts each entry's full
 * text on every call. PieceCosts counts each repeated word's pieces once and sums the spaced
 * pieces through prefix sums. EstimateCosts sums character-class raw costs the same way. Each
 * prefix array holds one slot per word position plus one, so the cost of a phrase is the
 * difference of two slots.
 */
#include "stages/ngram/costs.h"

namespace quobrel::ngram::detail {

std::int64_t DirectCosts::set_alias(std::string_view alias) {
  alias_.assign(alias);
  alias_tokens_ = static_cast<std::int64_t>(counter_.count(alias_));
  // Each call returns a new value, so callers must treat every pass as one whose entry costs may
  // all differ.
  return ++pass_;  // nothing is known about how entry costs depend on the alias
}

// With alias "x1" and phrase "a b", the counted text is "x1=a b; ".
std::int64_t DirectCosts::entry_tokens(std::size_t s, std::size_t m) {
  std::string entry = alias_;
  entry.push_back('=');
  entry.append(words_.phrase(s, m));
  entry.append("; ");
  return static_cast<std::int64_t>(counter_.count(entry));
}

PieceCosts::PieceCosts(const TokenCounter& counter, const WordSequence& words)
    : counter_(counter), words_(words) {
  const std::vector<std::uint32_t>& symbols = words.symbols();
  const std::uint32_t distinct = words.distinct();
  // Every word of a repeated phrase occurs at least twice, and costs are asked only for the
  // words of repeated phrases, so a word met once is never counted: about half the distinct
  // words of prose.
  std::vector<std::uint8_t> seen(distinct, 0);
  // The count stops at 2, so the byte never overflows and two occurrences are enough to mark a
  // word as repeated.
  for (const std::uint32_t symbol : symbols)
    if (symbol < distinct && seen[symbol] < 2) ++seen[symbol];
  std::vector<std::int64_t> spaced(distinct, 0);
  std::string buffer;
  for (std::uint32_t id = 0; id < distinct; ++id) {
    if (seen[id] < 2) continue;
    buffer.clear();
    buffer.push_back(' ');
    buffer.append(words.word(id));
    spaced[id] = static_cast<std::int64_t>(counter.count(buffer));
  }
  spaced_prefix_.resize(symbols.size() + 1, 0);
  // Positions of words met once, or with an out-of-range symbol, add 0.
  for (std::size_t p = 0; p < symbols.size(); ++p)
    spaced_prefix_[p + 1] = spaced_prefix_[p] + static_cast<std::uint32_t>(
                                                    symbols[p] < distinct ? spaced[symbols[p]] : 0);
  // Every slot starts uncounted, so memo counts each piece on its first use.
  bare_.assign(distinct, kUncounted);
  after_equals_.assign(distinct, kUncounted);
  before_end_.assign(distinct, kUncounted);
}

std::int64_t PieceCosts::count_piece(std::vector<std::uint32_t>& table, std::uint32_t id,
                                     std::string_view prefix, std::string_view suffix) {
  std::string text(prefix);
  text.append(words_.word(id));
  text.append(suffix);
  const std::uint64_t tokens = counter_.count(text);
  // A count that does not fit below the marker is not stored, so it is counted again on each later
  // use.
  if (tokens < kUncounted) table[id] = static_cast<std::uint32_t>(tokens);
  return static_cast<std::int64_t>(tokens);
}

EstimateCosts::EstimateCosts(const WordSequence& words) {
  const std::vector<std::uint32_t>& symbols = words.symbols();
  const std::uint32_t distinct = words.distinct();
  std::vector<std::uint64_t> raw(distinct);
  for (std::uint32_t id = 0; id < distinct; ++id)
    raw[id] = approx_raw_cost(words.word(id));
  raw_prefix_.resize(symbols.size() + 1, 0);
  for (std::size_t p = 0; p < symbols.size(); ++p)
    raw_prefix_[p + 1] =
        raw_prefix_[p] + static_cast<std::uint32_t>(symbols[p] < distinct ? raw[symbols[p]] : 0);
}

}  // namespace quobrel::ngram::detail
