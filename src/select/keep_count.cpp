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

// Counts distinct shingles: open addressing, the slot taken by a multiply-shift under a
// process-drawn odd multiplier (so crafted shingles cannot be made to share one probe chain).
// Cheaper per shingle than the keyed hash of ShingleSet, which matters at one shingle a word.
class DistinctShingles {
 public:
  void insert(std::uint64_t key) {
    if (key == 0) {
      has_zero_ = true;
      return;
    }
    if ((stored_ + 1) * 4 > slots_.size() * 3) grow();
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      if (slots_[i] == key) return;
      if (slots_[i] == 0) {
        slots_[i] = key;
        ++stored_;
        return;
      }
    }
  }
  std::size_t size() const { return stored_ + (has_zero_ ? 1 : 0); }

 private:
  std::size_t slot_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * multiplier()) >> (64 - bits_));
  }
  static std::uint64_t multiplier() {
    static const std::uint64_t m = seeded_hash("keep count shingles") | 1;
    return m;
  }
  void grow() {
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

  std::vector<std::uint64_t> slots_;
  int bits_ = 0;
  std::size_t mask_ = 0;
  std::size_t stored_ = 0;
  bool has_zero_ = false;
};

// Lists of at most this many signatures are searched in full: cheaper than building an index.
constexpr std::uint64_t kScannedDistinct = 256;

// `Items` gives size(), for_each_word(i, visit) (visit(word) with each of lower_words of item i)
// and simhash(i) (simhash_of_words of item i, 0 without words).
template <typename Items>
std::uint64_t keep_count_of(const Items& items, std::uint64_t min, std::uint64_t max) {
  const std::uint64_t n = items.size();
  if (min >= n) return n;
  const std::uint64_t lo = min;
  const std::uint64_t hi = std::min(max, n);
  if (max <= min) return min;

  DistinctShingles seen;
  std::vector<std::uint64_t> cumulative;
  cumulative.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // word_pair_shingles(lower_words(item)), streamed: a pair needs only the hash of its first
    // word and the separator.
    std::uint64_t previous = 0;
    std::size_t words = 0;
    items.for_each_word(i, [&](std::string_view word) {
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
  if (cap <= kScannedDistinct) {
    std::vector<SimHashSignature> distinct;
    for (std::size_t i = 0; i < n && distinct.size() < cap; ++i) {
      const SimHashSignature signature = items.simhash(i);
      const bool near = std::any_of(distinct.begin(), distinct.end(), [&](SimHashSignature d) {
        return simhash_distance(d, signature) <= kNearDistance;
      });
      if (!near) distinct.push_back(signature);
    }
    return std::min<std::uint64_t>(std::max<std::uint64_t>(distinct.size(), lo), cap);
  }
  SimHashIndex distinct(kNearDistance);
  for (std::size_t i = 0; i < n; ++i) {
    if (distinct.size() >= cap) break;
    const SimHashSignature signature = items.simhash(i);
    if (!distinct.find_first_within(signature)) distinct.add(signature);
  }
  return std::min<std::uint64_t>(std::max<std::uint64_t>(distinct.size(), lo), cap);
}

// Texts, split into words as they are walked.
template <typename Text>
struct TextItems {
  std::span<const Text> texts;
  mutable std::string scratch;
  std::size_t size() const { return texts.size(); }
  template <typename Visit>
  void for_each_word(std::size_t i, Visit&& visit) const {
    for_each_lower_word(texts[i], scratch, visit);
  }
  SimHashSignature simhash(std::size_t i) const { return simhash_of_words(texts[i]).value_or(0); }
};

// Texts split into their words already.
struct WordItems {
  std::span<const std::span<const std::string_view>> words;
  std::size_t size() const { return words.size(); }
  template <typename Visit>
  void for_each_word(std::size_t i, Visit&& visit) const {
    for (const std::string_view word : words[i])
      visit(word);
  }
  SimHashSignature simhash(std::size_t i) const { return simhash64(words[i]); }
};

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
  return keep_count_of(TextItems<std::string_view>{items, {}}, min, max);
}

std::uint64_t estimate_keep_count(std::span<const std::string> items, std::uint64_t min,
                                  std::uint64_t max) {
  return keep_count_of(TextItems<std::string>{items, {}}, min, max);
}

std::uint64_t estimate_keep_count_of_words(std::span<const std::span<const std::string_view>> words,
                                           std::uint64_t min, std::uint64_t max) {
  return keep_count_of(WordItems{words}, min, max);
}

}  // namespace quobrel
