#include "select/keep_count.h"

#include <algorithm>

#include "request/request_text.h"
#include "select/lower_word_walk.h"
#include "select/shingle_map.h"
#include "select/simhash.h"
#include "text/fnv1a.h"

namespace quobrel {
namespace {

constexpr std::string_view kWordSeparator("\x1F", 1);
// Items closer than this many bits are near-duplicates of each other.
constexpr std::uint32_t kNearDistance = 3;
constexpr double kKneeThreshold = 0.05;

// The item after which the share of word pairs seen runs furthest ahead of the share of items
// walked; `lo` when no item has words, `hi` when the curve has no clear knee.
std::uint64_t coverage_knee(std::span<const std::uint64_t> cumulative, std::uint64_t lo,
                            std::uint64_t hi) {
  const std::size_t n = cumulative.size();
  const std::uint64_t total = cumulative[n - 1];
  if (total == 0) return lo;
  if (n <= 2) return hi;
  double best = 0.0;
  std::size_t best_index = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double value = static_cast<double>(cumulative[i]) / static_cast<double>(total) -
                         static_cast<double>(i) / static_cast<double>(n - 1);
    if (value > best) {
      best = value;
      best_index = i;
    }
  }
  return best > kKneeThreshold ? best_index + 1 : hi;
}

template <typename Text>
std::uint64_t keep_count_of(std::span<const Text> items, std::uint64_t min, std::uint64_t max) {
  const std::uint64_t n = items.size();
  if (min >= n) return n;
  const std::uint64_t lo = min;
  const std::uint64_t hi = std::min(max, n);
  if (max <= min) return min;

  ShingleSet seen;
  std::vector<std::uint64_t> cumulative;
  cumulative.reserve(items.size());
  std::string scratch;
  for (const Text& item : items) {
    // word_pair_shingles(lower_words(item)), streamed: a pair needs only the hash of its first
    // word and the separator.
    std::uint64_t previous = 0;
    std::size_t words = 0;
    for_each_lower_word(item, scratch, [&](std::string_view word) {
      if (words++ > 0) seen.insert(fnv1a64(word, previous));
      previous = fnv1a64(kWordSeparator, fnv1a64(word));
    });
    if (words == 1) seen.insert(previous);
    cumulative.push_back(seen.size());
  }
  const std::uint64_t knee = coverage_knee(cumulative, lo, hi);
  if (knee < lo) return lo;

  // The result is min(max(distinct, lo), knee, hi): once distinct reaches that cap, further
  // items cannot change it, so the pass stops there.
  const std::uint64_t cap = std::min(knee, hi);
  SimHashIndex distinct(kNearDistance);
  for (const Text& item : items) {
    if (distinct.size() >= cap) break;
    const SimHashSignature signature = simhash_of_words(item).value_or(0);
    if (!distinct.find_first_within(signature)) distinct.add(signature);
  }
  return std::min<std::uint64_t>(std::max<std::uint64_t>(distinct.size(), lo), cap);
}

}  // namespace

std::vector<std::uint64_t> word_pair_shingles(std::span<const std::string> words) {
  std::vector<std::uint64_t> shingles;
  if (words.empty()) return shingles;
  if (words.size() == 1) {
    shingles.push_back(fnv1a64(kWordSeparator, fnv1a64(words[0])));
    return shingles;
  }
  shingles.reserve(words.size() - 1);
  for (std::size_t j = 0; j + 1 < words.size(); ++j)
    shingles.push_back(fnv1a64(words[j + 1], fnv1a64(kWordSeparator, fnv1a64(words[j]))));
  return shingles;
}

std::uint64_t estimate_keep_count(std::span<const std::string_view> items, std::uint64_t min,
                                  std::uint64_t max) {
  return keep_count_of(items, min, max);
}

std::uint64_t estimate_keep_count(std::span<const std::string> items, std::uint64_t min,
                                  std::uint64_t max) {
  return keep_count_of(items, min, max);
}

}  // namespace quobrel
