#include "select/keep_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "request/request_text.h"
#include "select/simhash.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

std::uint64_t keep(const std::vector<std::string>& items, std::uint64_t min, std::uint64_t max) {
  return estimate_keep_count(items, min, max);
}

// The estimate fed word by word, as a caller that walks the words anyway feeds it.
std::uint64_t keep_of_words(const std::vector<std::string>& items, std::uint64_t min,
                            std::uint64_t max) {
  KeepCountWalk walk;
  for (const std::string& item : items) {
    for (const std::string& word : lower_words(item))
      walk.add_word(word);
    walk.end_item();
  }
  return walk.estimate(min, max,
                       [&](std::size_t i) { return simhash_of_words(items[i]).value_or(0); });
}

// A plain transcription of the estimate: every item's signature compared with every distinct
// one, no early stop, no index. The routine under test must agree with it.
std::uint64_t reference_keep(const std::vector<std::string>& items, std::uint64_t min,
                             std::uint64_t max) {
  const std::uint64_t n = items.size();
  if (min >= n) return n;
  const std::uint64_t lo = min;
  const std::uint64_t hi = std::min(max, n);
  if (max <= min) return min;
  std::set<std::uint64_t> seen;
  std::vector<std::uint64_t> cum;
  for (const std::string& item : items) {
    for (std::uint64_t s : word_pair_shingles(lower_words(item)))
      seen.insert(s);
    cum.push_back(seen.size());
  }
  const std::uint64_t total = cum.back();
  std::uint64_t knee;
  if (total == 0) {
    knee = lo;
  } else if (n <= 2) {
    knee = hi;
  } else {
    double best = 0.0;
    std::size_t best_index = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = static_cast<double>(cum[i]) / static_cast<double>(total) -
                       static_cast<double>(i) / static_cast<double>(n - 1);
      if (v > best) {
        best = v;
        best_index = i;
      }
    }
    knee = best > 0.05 ? best_index + 1 : hi;
  }
  std::vector<SimHashSignature> distinct;
  for (const std::string& item : items) {
    const std::vector<std::string> words = lower_words(item);
    const SimHashSignature s = words.empty() ? 0 : simhash64(words);
    if (std::all_of(distinct.begin(), distinct.end(),
                    [&](SimHashSignature d) { return simhash_distance(d, s) >= 4; }))
      distinct.push_back(s);
  }
  if (knee < lo) return lo;
  return std::min({std::max<std::uint64_t>(distinct.size(), lo), knee, hi});
}

TEST(WordPairShingles, PairsAndSingleWords) {
  // Oracle values: FNV-1a-64 computed independently over the joined bytes.
  EXPECT_TRUE(word_pair_shingles({}).empty());
  const std::vector<std::string> one{"error"};
  EXPECT_EQ(word_pair_shingles(one), std::vector<std::uint64_t>{0xc7f5fc4f3972252aULL});
  const std::vector<std::string> three{"disk", "full", "again"};
  EXPECT_EQ(word_pair_shingles(three),
            (std::vector<std::uint64_t>{0x87d65fafd14ec9a8ULL, 0x7f9f2b45ae6227ebULL}));
  const std::vector<std::string> repeated{"a", "a", "a"};
  const auto shingles = word_pair_shingles(repeated);
  ASSERT_EQ(shingles.size(), 2u);
  EXPECT_EQ(shingles[0], shingles[1]);
}

struct KeepCase {
  const char* what;
  std::vector<std::string> items;
  std::uint64_t min;
  std::uint64_t max;
  std::uint64_t expected;
};

std::vector<std::string> distinct_single_words(int n) {
  std::vector<std::string> items;
  for (int i = 0; i < n; ++i)
    items.push_back("word" + std::to_string(i) + "x");
  return items;
}

TEST(EstimateKeepCount, EdgeCases) {
  const std::vector<std::string> abc{"alpha beta gamma", "alpha beta", "beta gamma"};
  const std::vector<KeepCase> cases = {
      {"no items", {}, 0, 10, 0},
      {"no items, min above", {}, 5, 1, 0},
      {"min equals n", {"a b", "c d", "e f"}, 3, 10, 3},
      {"min above n", {"a b", "c d"}, 3, 10, 2},
      {"max at min", {"a b", "c d", "e f", "g h"}, 2, 2, 2},
      {"max below min", {"a b", "c d", "e f", "g h"}, 2, 1, 2},
      {"no words anywhere", {"---", "", "!!!", "***"}, 1, 10, 1},
      {"no words, min 0", {"---", "", "!!!", "***"}, 0, 10, 0},
      {"two identical items", {"same line here", "same line here"}, 0, 10, 1},
      {"single item with words", {"one line"}, 0, 10, 1},
      {"single item without words", {"..."}, 0, 10, 0},
      {"first holds every pair, min 0", abc, 0, 10, 1},
      {"first holds every pair, min 1", abc, 1, 10, 1},
      {"first holds every pair, min 2", abc, 2, 10, 2},
      {"equal growth, n 19: knee 1", distinct_single_words(19), 0, 100, 1},
      {"equal growth, n 20: no knee", distinct_single_words(20), 0, 100, 20},
      {"knee beyond max is cut", distinct_single_words(25), 0, 5, 5},
  };
  for (const KeepCase& c : cases) {
    EXPECT_EQ(keep(c.items, c.min, c.max), c.expected) << c.what;
    EXPECT_EQ(reference_keep(c.items, c.min, c.max), c.expected) << "reference: " << c.what;
  }
}

// Items whose signature lies exactly `bits` from the signature of "alpha": "alpha alpha y z" has
// bit i set only where "alpha" has it and y or z does too, so its distance can be steered by
// choosing y and z.
std::string item_at_distance(unsigned bits) {
  const SimHashSignature base = simhash64(std::vector<std::string>{"alpha"});
  for (int y = 0; y < 200; ++y) {
    for (int z = y + 1; z < 200; ++z) {
      const std::string text = "alpha alpha w" + std::to_string(y) + " w" + std::to_string(z);
      if (simhash_distance(simhash64(lower_words(text)), base) == bits) return text;
    }
  }
  return "";
}

TEST(EstimateKeepCount, NearDuplicatesAreWithinThreeBits) {
  const std::string three = item_at_distance(3);
  const std::string four = item_at_distance(4);
  ASSERT_FALSE(three.empty());
  ASSERT_FALSE(four.empty());
  // Two items with words: the knee is min(max, n) = 2, so the distinct count decides.
  EXPECT_EQ(keep({"alpha", three}, 0, 10), 1u);
  EXPECT_EQ(keep({"alpha", four}, 0, 10), 2u);
}

TEST(EstimateKeepCount, DistinctCountBelowMinIsRaised) {
  // Orders of the same five words: each adds word pairs but all share one signature.
  std::vector<std::string> words{"alpha", "beta", "gamma", "delta", "omega"};
  std::vector<std::string> items;
  do {
    std::string line;
    for (const std::string& w : words)
      line += w + " ";
    items.push_back(line);
  } while (std::next_permutation(words.begin(), words.end()) && items.size() < 30);
  const std::uint64_t result = keep(items, 3, 30);
  EXPECT_EQ(result, reference_keep(items, 3, 30));
  EXPECT_EQ(result, 3u);
}

TEST(EstimateKeepCount, ViewsAndStringsAgree) {
  const std::vector<std::string> items{"a b c", "a b", "d e f", "g h"};
  const std::vector<std::string_view> views(items.begin(), items.end());
  EXPECT_EQ(estimate_keep_count(views, 1, 3), estimate_keep_count(items, 1, 3));
}

// Early stopping and the block index must not change the answer: random lists, some with heavy
// near-duplication, some of fresh lines (so the knee and the distinct count run long), against
// the plain transcription, over many min and max.
// The walk counts what a set of the items' word-pair shingles holds, item after item, whether
// its words come lower-cased or as ASCII words it lowers itself: words of every length around
// eight-byte chunks, in both cases, repeated pairs, one-word items, and words beyond ASCII.
TEST(KeepCountWalk, CountsTheDistinctPairsOfASetOfShingles) {
  std::mt19937 rng(8);
  const std::vector<std::string> stems = {
      "a",   "Ab",       "ERROR",        "disk", "Configuration", "INTERNATIONALIZATION",
      "x_y", "12345678", "\u00e9t\u00e9"};
  for (int trial = 0; trial < 40; ++trial) {
    KeepCountWalk lowered;
    KeepCountWalk raw;
    std::set<std::uint64_t> seen;
    for (int item = 0; item < 200; ++item) {
      std::vector<std::string> words;
      for (int n = static_cast<int>(rng() % 5); n > 0; --n) {
        std::string word = stems[rng() % stems.size()];
        for (int k = static_cast<int>(rng() % 12); k > 0; --k)
          word += static_cast<char>(rng() % 2 == 0 ? 'a' + rng() % 3 : 'A' + rng() % 3);
        words.push_back(word);
      }
      std::vector<std::string> lower;
      for (const std::string& word : words) {
        lower.push_back(text::to_lower(word));
        lowered.add_word(lower.back());
        if (text::is_ascii(word)) {
          raw.add_ascii_word_lowering(word);
        } else {
          raw.add_word(lower.back());
        }
      }
      lowered.end_item();
      raw.end_item();
      for (const std::uint64_t shingle : word_pair_shingles(lower))
        seen.insert(shingle);
      ASSERT_EQ(lowered.distinct_pairs(), seen.size()) << trial << " " << item;
      ASSERT_EQ(raw.distinct_pairs(), seen.size()) << trial << " " << item;
    }
  }
}

TEST(EstimateKeepCount, AgreesWithThePlainEstimate) {
  std::mt19937 rng(42);
  const std::vector<std::string> vocabulary{"error",   "disk",  "full", "retry", "ok",    "job",
                                            "done",    "node",  "warn", "the",   "a",     "of",
                                            "timeout", "cache", "miss", "hit",   "write", "read"};
  for (int trial = 0; trial < 63; ++trial) {
    // The last trials are long enough for a distinct count past the searched-in-full lists.
    const int n =
        trial >= 60 ? 300 + static_cast<int>(rng() % 300) : 1 + static_cast<int>(rng() % 150);
    std::vector<std::string> items;
    for (int i = 0; i < n; ++i) {
      std::string line;
      if (trial % 3 == 0) {
        line = "fresh" + std::to_string(i) + " line" + std::to_string(i * 7) + " tail";
      } else {
        const int len = static_cast<int>(rng() % 8);
        for (int k = 0; k < len; ++k)
          line += vocabulary[rng() % vocabulary.size()] + " ";
        if (trial % 3 == 2 && rng() % 2) line += std::to_string(rng() % 1000);
        if (trial % 5 == 1 && rng() % 3 == 0) line += " \u00c9t\u00c9 Disk-\u0130";
      }
      items.push_back(line);
    }
    for (std::uint64_t min : {0u, 1u, 3u}) {
      for (std::uint64_t max : {std::uint64_t{5}, std::uint64_t{40},
                                static_cast<std::uint64_t>(n / 3), std::uint64_t{1000}}) {
        const std::uint64_t expected = reference_keep(items, min, max);
        ASSERT_EQ(keep(items, min, max), expected)
            << "trial " << trial << " min " << min << " max " << max;
        ASSERT_EQ(keep_of_words(items, min, max), expected)
            << "trial " << trial << " min " << min << " max " << max;
      }
    }
  }
}

}  // namespace
}  // namespace quobrel
