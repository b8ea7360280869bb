#pragma once

// Suffix and LCP arrays over interned words: the glossary stage finds repeated phrases with them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quobrel::ngram {

// The suffix array of `s`: the start positions of its suffixes in lexicographic order, symbols
// compared as numbers and a suffix that ends comparing lower than any further symbol. Every
// symbol must be below `alphabet_size`. Linear time (induced sorting); `s` must hold fewer than
// 2^31 symbols.
std::vector<std::uint32_t> suffix_array(std::span<const std::uint32_t> s,
                                        std::uint32_t alphabet_size);

// The longest-common-prefix array of `s` and its suffix array `sa` (Kasai's method, linear):
// lcp[r] is the number of leading symbols shared by the suffixes at sa[r-1] and sa[r] for
// r >= 1; lcp[0] is 0.
std::vector<std::uint32_t> lcp_array(std::span<const std::uint32_t> s,
                                     std::span<const std::uint32_t> sa);

// The number of leading symbols shared by the suffixes at a and b, counted up to `cap`: what
// the LCP array holds for adjacent rows, without the rank array Kasai's method needs.
// Inline: the glossary stage calls it once per suffix-array row.
inline std::uint32_t capped_lcp(std::span<const std::uint32_t> s, std::uint32_t a, std::uint32_t b,
                                std::uint32_t cap) {
  const std::size_t limit = std::min<std::size_t>(cap, s.size() - std::max(a, b));
  std::uint32_t h = 0;
  while (h < limit && s[a + h] == s[b + h])
    ++h;
  return h;
}

}  // namespace quobrel::ngram
