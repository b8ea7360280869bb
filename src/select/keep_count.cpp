#include "select/keep_count.h"

#include <algorithm>

#include "request/request_text.h"
#include "select/lower_word_walk.h"
#include "select/simhash.h"
#include "text/fnv1a.h"
#include "text/seeded_hash.h"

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

// Lists of at most this many signatures are searched in full: cheaper than building an index.
constexpr std::uint64_t kScannedDistinct = 256;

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

std::uint64_t KeepCountWalk::process_multiplier() {
  static const std::uint64_t m = seeded_hash("keep count shingles") | 1;
  return m;
}

void KeepCountWalk::grow() {
  std::vector<std::uint64_t> old = std::move(slots_);
  bits_ = old.empty() ? 6 : bits_ + 1;
  slots_.assign(std::size_t{1} << bits_, 0);
  mask_ = slots_.size() - 1;
  for (const std::uint64_t key : old) {
    if (key == 0) continue;
    std::size_t i = slot_of(key);
    while (slots_[i] != 0)
      i = (i + 1) & mask_;
    slots_[i] = key;
  }
}

std::uint64_t KeepCountWalk::estimate(
    std::uint64_t min, std::uint64_t max,
    const std::function<SimHashSignature(std::size_t)>& signature) const {
  const std::uint64_t n = cumulative_.size();
  if (min >= n) return n;
  const std::uint64_t lo = min;
  const std::uint64_t hi = std::min(max, n);
  if (max <= min) return min;
  const std::uint64_t knee = coverage_knee(cumulative_, lo, hi);
  if (knee < lo) return lo;

  // The result is min(max(distinct, lo), knee, hi): once distinct reaches that cap, further
  // items cannot change it, so the pass stops there.
  const std::uint64_t cap = std::min(knee, hi);
  if (cap <= kScannedDistinct) {
    std::vector<SimHashSignature> distinct;
    for (std::size_t i = 0; i < n && distinct.size() < cap; ++i) {
      const SimHashSignature s = signature(i);
      const bool near = std::any_of(distinct.begin(), distinct.end(), [&](SimHashSignature d) {
        return simhash_distance(d, s) <= kNearDistance;
      });
      if (!near) distinct.push_back(s);
    }
    return std::min<std::uint64_t>(std::max<std::uint64_t>(distinct.size(), lo), cap);
  }
  SimHashIndex distinct(kNearDistance);
  for (std::size_t i = 0; i < n; ++i) {
    if (distinct.size() >= cap) break;
    const SimHashSignature s = signature(i);
    if (!distinct.find_first_within(s)) distinct.add(s);
  }
  return std::min<std::uint64_t>(std::max<std::uint64_t>(distinct.size(), lo), cap);
}

namespace {

template <typename Text>
std::uint64_t keep_count_of(std::span<const Text> items, std::uint64_t min, std::uint64_t max) {
  const std::uint64_t n = items.size();
  if (min >= n) return n;
  if (max <= min) return min;
  KeepCountWalk walk;
  std::string scratch;
  for (const Text& item : items) {
    for_each_lower_word(item, scratch, [&](std::string_view word) { walk.add_word(word); });
    walk.end_item();
  }
  return walk.estimate(min, max,
                       [&](std::size_t i) { return simhash_of_words(items[i]).value_or(0); });
}

}  // namespace

std::uint64_t estimate_keep_count(std::span<const std::string_view> items, std::uint64_t min,
                                  std::uint64_t max) {
  return keep_count_of(items, min, max);
}

std::uint64_t estimate_keep_count(std::span<const std::string> items, std::uint64_t min,
                                  std::uint64_t max) {
  return keep_count_of(items, min, max);
}

}  // namespace quobrel
