#pragma once

// The glossary stage's view of its texts: the words of the prose texts interned as one symbol
// sequence for the suffix array.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quobrel::ngram::detail {

// Interns the whitespace-separated words of the prose texts (numbered by first appearance) and
// lays out the symbol sequence: the words of each text followed by a sentinel unique to that
// text (the number of distinct words plus the text's index). The texts must outlive it.
class WordSequence {
 public:
  explicit WordSequence(std::span<const std::string_view> texts);

  const std::vector<std::uint32_t>& symbols() const { return symbols_; }
  // Word ids are below distinct(); sentinels from there up to alphabet() - 1.
  std::uint32_t distinct() const { return distinct_; }
  std::uint32_t alphabet() const { return alphabet_; }
  std::string_view word(std::uint32_t id) const { return words_[id]; }

  // The phrase of m words starting at position s, joined by single spaces.
  std::string phrase(std::size_t s, std::size_t m) const;

 private:
  void split(std::string_view text);
  void add(std::string_view word);
  void reserve_table(std::size_t expected);
  void grow();

  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::string_view> words_;
  std::vector<std::uint32_t> slots_;  // open-addressing table of word ids
  std::vector<std::uint32_t> symbols_;
  std::uint32_t distinct_ = 0;
  std::uint32_t alphabet_ = 0;
};

}  // namespace quobrel::ngram::detail
