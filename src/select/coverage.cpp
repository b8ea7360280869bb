#include "select/coverage.h"

#include <algorithm>
#include <cmath>
#include <queue>

#include "request/request_text.h"
#include "select/keep_count.h"

namespace quobrel {
namespace {

struct HeapEntry {
  double score;
  std::uint64_t stamp;
  std::uint64_t index;
};

// Whether `a` comes out of the heap after `b`: greater scores first, then smaller indices. A
// score that does not compare (NaN, from a NaN weight) ranks below every number, so the order
// stays strict and such an entry stops the selection when it reaches the top.
struct ComesLater {
  bool operator()(const HeapEntry& a, const HeapEntry& b) const {
    const bool a_nan = std::isnan(a.score);
    const bool b_nan = std::isnan(b.score);
    if (a_nan != b_nan) return a_nan;
    if (!a_nan && a.score != b.score) return a.score < b.score;
    return a.index > b.index;
  }
};

double score_of(const SampleItem& item, const ShingleWeights& covered,
                const ShingleWeights& target) {
  return coverage_gain(item, covered, target) / static_cast<double>(item.cost);
}

}  // namespace

SampleItem make_sample_item(std::string_view text, std::uint64_t cost, double weight) {
  return sample_item_of_words(lower_words(text), cost, weight);
}

SampleItem sample_item_of_words(std::span<const std::string> lower_words, std::uint64_t cost,
                                double weight) {
  SampleItem item;
  item.cost = cost;
  item.weight = weight;
  std::vector<std::uint64_t> all = word_pair_shingles(lower_words);
  // Short texts (most rows and segments) are deduplicated by scanning; long ones by a set.
  constexpr std::size_t kScanLimit = 32;
  if (all.size() <= kScanLimit) {
    for (const std::uint64_t shingle : all) {
      if (std::find(item.shingles.begin(), item.shingles.end(), shingle) == item.shingles.end())
        item.shingles.push_back(shingle);
    }
    return item;
  }
  ShingleSet seen;
  item.shingles.reserve(all.size());
  for (const std::uint64_t shingle : all) {
    if (seen.insert(shingle)) item.shingles.push_back(shingle);
  }
  return item;
}

double coverage_gain(const SampleItem& item, const ShingleWeights& covered,
                     const ShingleWeights& target) {
  double sum = 0.0;
  for (const std::uint64_t shingle : item.shingles) {
    const double* c = covered.find(shingle);
    const double* t = target.find(shingle);
    const double have = c ? *c : 0.0;
    const double want = t ? *t : 0.0;
    sum += std::min(have + 1.0, want) - std::min(have, want);
  }
  return 0.5 * item.weight + 0.5 * sum;
}

std::vector<std::uint64_t> greedy_cover_select(std::span<const SampleItem> items,
                                               std::uint64_t budget, double ratio) {
  std::vector<std::uint64_t> chosen;
  if (items.empty() || budget == 0) return chosen;

  // Document frequency first, then scaled into the target in place.
  ShingleWeights target;
  for (const SampleItem& item : items) {
    for (const std::uint64_t shingle : item.shingles)
      target[shingle] += 1.0;
  }
  target.transform_values([ratio](double& count) { count *= ratio; });

  ShingleWeights covered;
  std::uint64_t spent = 0;
  std::uint64_t selections = 0;
  std::vector<HeapEntry> initial;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SampleItem& item = items[i];
    if (item.cost < 1 || item.cost > budget) continue;
    initial.push_back({score_of(item, covered, target), 0, i});
  }
  std::priority_queue<HeapEntry, std::vector<HeapEntry>, ComesLater> heap(ComesLater{},
                                                                          std::move(initial));
  while (!heap.empty()) {
    HeapEntry top = heap.top();
    heap.pop();
    const SampleItem& item = items[top.index];
    if (item.cost > budget - spent) continue;  // no longer fits: dropped for good
    if (top.stamp != selections) {
      heap.push({score_of(item, covered, target), selections, top.index});
      continue;
    }
    if (!(top.score > 0.0)) break;
    for (const std::uint64_t shingle : item.shingles) {
      const double* t = target.find(shingle);
      double& c = covered[shingle];
      c = std::min(c + 1.0, t ? *t : 0.0);
    }
    chosen.push_back(top.index);
    spent += item.cost;
    ++selections;
  }
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

}  // namespace quobrel
