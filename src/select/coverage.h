#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "select/shingle_map.h"

namespace quobrel {

// One candidate of the coverage sampler.
struct SampleItem {
  // The distinct word-pair shingles of the candidate's text, in order of first appearance.
  std::vector<std::uint64_t> shingles;
  // What selecting the item spends of the budget.
  std::uint64_t cost = 0;
  // The caller's preference for the item, added to its gain.
  double weight = 0.0;
};

// Shingle -> amount: the coverage target of each shingle, or how much of it is covered.
using ShingleWeights = ShingleMap<double>;

// The item of `text`: the shingles of its lower-cased words, each once; cost and weight as given.
SampleItem make_sample_item(std::string_view text, std::uint64_t cost, double weight);
// The same from the text's lower-cased words, for callers that have them already.
SampleItem sample_item_of_words(std::span<const std::string> lower_words, std::uint64_t cost,
                                double weight);

// The value of selecting `item` now: half its weight plus half the target it would still cover,
// one unit per shingle (a shingle missing from a map counts as 0 there).
double coverage_gain(const SampleItem& item, const ShingleWeights& covered,
                     const ShingleWeights& target);

// The items a lazy greedy selection picks for the best coverage per unit of cost within
// `budget`; each shingle's target is the number of items holding it times `ratio`. Items of
// cost 0 or above the budget never take part; the selection stops at the first up-to-date best
// item whose score is not positive. The chosen indices, ascending.
std::vector<std::uint64_t> greedy_cover_select(std::span<const SampleItem> items,
                                               std::uint64_t budget, double ratio);

}  // namespace quobrel
