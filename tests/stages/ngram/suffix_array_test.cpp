/*
 * Checks suffix_array, lcp_array and capped_lcp against plain versions, a sort of all suffix
 * starts and a direct count of common prefixes, on a small fixed case and on random sequences,
 * some periodic, some long with large alphabets. Fixed seeds make a failing round repeat.
 */
#include "stages/ngram/suffix_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace quobrel::ngram {
namespace {

// A suffix that is a prefix of another sorts first, as std::lexicographical_compare orders them.
std::vector<std::uint32_t> naive_suffix_array(const std::vector<std::uint32_t>& s) {
  std::vector<std::uint32_t> sa(s.size());
  std::iota(sa.begin(), sa.end(), 0u);
  std::sort(sa.begin(), sa.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::lexicographical_compare(s.begin() + a, s.end(), s.begin() + b, s.end());
  });
  return sa;
}

// lcp[r] is the common prefix length of the suffixes ranked r-1 and r; lcp[0] stays 0.
std::vector<std::uint32_t> naive_lcp(const std::vector<std::uint32_t>& s,
                                     const std::vector<std::uint32_t>& sa) {
  std::vector<std::uint32_t> lcp(s.size(), 0);
  for (std::size_t r = 1; r < sa.size(); ++r) {
    std::uint32_t h = 0;
    while (sa[r - 1] + h < s.size() && sa[r] + h < s.size() && s[sa[r - 1] + h] == s[sa[r] + h])
      ++h;
    lcp[r] = h;
  }
  return lcp;
}

TEST(SuffixArray, SmallFixedInputs) {
  EXPECT_TRUE(suffix_array({}, 1).empty());
  // The second argument is the alphabet size, one more than the largest symbol.
  EXPECT_EQ(suffix_array(std::vector<std::uint32_t>{5}, 6), std::vector<std::uint32_t>{0});
  // a b a b a b $ with a=0, b=1, $=2: the terminator is the largest symbol.
  const std::vector<std::uint32_t> s = {0, 1, 0, 1, 0, 1, 2};
  const std::vector<std::uint32_t> sa = suffix_array(s, 3);
  EXPECT_EQ(sa, (std::vector<std::uint32_t>{0, 2, 4, 1, 3, 5, 6}));
  // For example "abab$" at rank 1 shares 4 symbols with "ababab$" at rank 0, and "b$" shares 1
  // with "bab$".
  EXPECT_EQ(lcp_array(s, sa), (std::vector<std::uint32_t>{0, 4, 2, 0, 3, 1, 0}));
}

TEST(SuffixArray, MatchesNaiveSortOnRandomSequences) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = 1 + rng() % 300;
    const std::uint32_t alphabet = 1 + rng() % (round % 3 == 0 ? 2 : 40);
    std::vector<std::uint32_t> s(n);
    for (auto& x : s)
      x = rng() % alphabet;
    // Half the rounds are periodic, the worst case for repeated structure.
    if (round % 2 == 0)
      for (std::size_t i = 7; i < n; ++i)
        s[i] = s[i % 7];
    const std::vector<std::uint32_t> sa = suffix_array(s, alphabet);
    const std::vector<std::uint32_t> expected = naive_suffix_array(s);
    ASSERT_EQ(sa, expected) << "round " << round;
    const std::vector<std::uint32_t> lcp = naive_lcp(s, sa);
    ASSERT_EQ(lcp_array(s, sa), lcp) << "round " << round;
    // capped_lcp on adjacent ranks must equal the true common prefix cut at the cap, a cap of 0
    // included.
    for (const std::uint32_t cap : {0u, 1u, 3u, 33u})
      for (std::size_t r = 1; r < n; ++r)
        ASSERT_EQ(capped_lcp(s, sa[r - 1], sa[r], cap), std::min(lcp[r], cap))
            << "round " << round << " row " << r << " cap " << cap;
  }
}

// Long repeats, deep recursion and large alphabets: the cases where the reduced text is itself
// long and full of equal names.
TEST(SuffixArray, MatchesNaiveSortOnLongRepetitiveSequences) {
  std::mt19937 rng(777);
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = 500 + rng() % 1500;
    const std::uint32_t alphabet = round % 4 == 0 ? 2 : 1 + rng() % 5000;
    const std::size_t period = 1 + rng() % 40;
    std::vector<std::uint32_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
      s[i] = i < period || rng() % 50 == 0 ? rng() % alphabet : s[i - period];
    const std::vector<std::uint32_t> sa = suffix_array(s, alphabet);
    ASSERT_EQ(sa, naive_suffix_array(s)) << "round " << round;
  }
}

}  // namespace
}  // namespace quobrel::ngram
