#include "select/coverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "request/request_text.h"
#include "select/keep_count.h"

namespace quobrel {
namespace {

SampleItem item(std::vector<std::uint64_t> shingles, std::uint64_t cost = 1, double weight = 0.0) {
  return SampleItem{std::move(shingles), cost, weight};
}

using Indices = std::vector<std::uint64_t>;

// Fewer than `max_count` distinct shingles drawn from [0, alphabet), in draw order.
std::vector<std::uint64_t> random_shingles(std::mt19937& rng, std::uint64_t alphabet,
                                           std::size_t max_count) {
  std::vector<std::uint64_t> shingles;
  const std::size_t k = rng() % max_count;
  for (std::size_t j = 0; j < k; ++j) {
    const std::uint64_t s = rng() % alphabet;
    if (std::find(shingles.begin(), shingles.end(), s) == shingles.end()) shingles.push_back(s);
  }
  return shingles;
}

TEST(MakeSampleItem, DistinctShinglesInFirstOrder) {
  const SampleItem a = make_sample_item("Disk full. disk FULL again", 7, 2.5);
  // Pairs: disk|full, full|disk, disk|full (repeat), full|again.
  const std::vector<std::string> words{"disk", "full", "disk", "full", "again"};
  const std::vector<std::uint64_t> all = word_pair_shingles(words);
  EXPECT_EQ(a.shingles, (std::vector<std::uint64_t>{all[0], all[1], all[3]}));
  EXPECT_EQ(a.cost, 7u);
  EXPECT_EQ(a.weight, 2.5);

  EXPECT_TRUE(make_sample_item("--- !!", 1, 0).shingles.empty());
  const std::vector<std::string> one{"word"};
  EXPECT_EQ(make_sample_item("  Word ", 1, 0).shingles, word_pair_shingles(one));
}

TEST(CoverageGain, HalfWeightPlusHalfTheTargetLeft) {
  ShingleWeights covered;
  ShingleWeights target;
  target[1] = 0.5;  // held by one item at ratio 0.5
  target[2] = 1.2;  // held by four items at ratio 0.3
  EXPECT_DOUBLE_EQ(coverage_gain(item({1}), covered, target), 0.25);
  EXPECT_DOUBLE_EQ(coverage_gain(item({2}), covered, target), 0.5);
  covered[2] = 1.0;
  EXPECT_NEAR(coverage_gain(item({2}), covered, target), 0.1, 1e-12);
  covered[2] = 1.2;
  EXPECT_DOUBLE_EQ(coverage_gain(item({2}), covered, target), 0.0);
  // A shingle in neither map adds nothing; the weight still counts.
  EXPECT_DOUBLE_EQ(coverage_gain(item({99}, 1, 3.0), covered, target), 1.5);
  EXPECT_DOUBLE_EQ(coverage_gain(item({}, 1, 4.0), covered, target), 2.0);
}

struct SelectCase {
  const char* what;
  std::vector<SampleItem> items;
  std::uint64_t budget;
  double ratio;
  Indices expected;
};

TEST(GreedyCoverSelect, EdgeCases) {
  const std::vector<SelectCase> cases = {
      {"no items", {}, 5, 0.5, {}},
      {"budget 0", {item({1}, 1, 1)}, 0, 0.5, {}},
      {"cost 0 or above budget", {item({1}, 0, 1), item({2}, 4, 1)}, 3, 0.5, {}},
      // Equal scores: the smaller index first, and the budget allows one.
      {"tie by index", {item({1}), item({2})}, 1, 0.5, {0}},
      // Two identical items nobody else holds: the first covers every target; the second then
      // scores 0 and stops the selection although budget remains.
      {"identical pair", {item({5, 6}), item({5, 6})}, 10, 0.5, {0}},
      // With a weight the second copy keeps 0.5 x weight / cost and is still taken.
      {"identical pair with weight", {item({5, 6}, 2, 1.0), item({5, 6}, 2, 1.0)}, 10, 0.5, {0, 1}},
      // Shingle 7 is in four items, ratio 0.3: the first holder covers 1, the second 0.2; a third
      // gains nothing and stops it.
      {"shared shingle", {item({7}), item({7}), item({7}), item({7})}, 10, 0.3, {0, 1}},
      // Item 0 is best per unit of cost but no longer fits after item 2; item 1 still does.
      {"too expensive later",
       {item({1, 2, 3, 4}, 4, 0), item({5}, 1, 0), item({6, 7, 8, 9, 10}, 1, 0)},
       4,
       0.5,
       {1, 2}},
      {"wordless with weight", {item({}, 1, 2.0), item({1}, 1, 0)}, 5, 0.5, {0, 1}},
      {"wordless without weight stops", {item({}, 1, 0.0), item({1}, 1, 0)}, 5, 0.5, {1}},
      // Selected as 2 then 0, returned ascending.
      {"ascending", {item({1}), item({2}), item({3, 4, 5, 6})}, 2, 1.0, {0, 2}},
      {"NaN weight never selected",
       {item({1}, 1, std::numeric_limits<double>::quiet_NaN()), item({2})},
       5,
       0.5,
       {1}},
  };
  for (const SelectCase& c : cases)
    EXPECT_EQ(greedy_cover_select(c.items, c.budget, c.ratio), c.expected) << c.what;
}

// Plain eager greedy for unit costs: rescore every remaining item after each pick, take the best
// score, the smaller index on ties, stop when the best is not positive or the budget is spent.
Indices eager_greedy(const std::vector<SampleItem>& items, std::uint64_t budget, double ratio) {
  std::map<std::uint64_t, double> frequency;
  for (const SampleItem& it : items)
    for (std::uint64_t s : it.shingles)
      frequency[s] += 1.0;
  ShingleWeights target;
  for (const auto& [s, f] : frequency)
    target[s] = f * ratio;
  ShingleWeights covered;
  std::vector<bool> taken(items.size(), false);
  Indices chosen;
  while (chosen.size() < budget) {
    double best = 0.0;
    std::size_t best_index = items.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (taken[i]) continue;
      const double score = coverage_gain(items[i], covered, target);
      if (best_index == items.size() || score > best) {
        best = score;
        best_index = i;
      }
    }
    if (best_index == items.size() || !(best > 0.0)) break;
    taken[best_index] = true;
    chosen.push_back(best_index);
    for (std::uint64_t s : items[best_index].shingles) {
      double& c = covered[s];
      c = std::min(c + 1.0, *target.find(s));
    }
  }
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

TEST(GreedyCoverSelect, LazyAgreesWithEagerForUnitCosts) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::size_t n = rng() % 12;
    const std::uint64_t alphabet = 1 + rng() % 10;
    std::vector<SampleItem> items;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<std::uint64_t> shingles = random_shingles(rng, alphabet, 5);
      const double weight = (rng() % 3 == 0) ? 0.0 : static_cast<double>(rng() % 4);
      items.push_back(item(std::move(shingles), 1, weight));
    }
    const std::uint64_t budget = rng() % (n + 2);
    const double ratios[] = {0.3, 0.5, 1.0, 2.0};
    const double ratio = ratios[rng() % 4];
    ASSERT_EQ(greedy_cover_select(items, budget, ratio), eager_greedy(items, budget, ratio))
        << "trial " << trial;
  }
}

// The lazy selection as written, for any costs, with an ordered set for the heap (each item has at
// most one entry, so (score descending, index ascending) fixes the order): checks the heap order,
// the drop of items that no longer fit before rescoring, and the stop at a current entry.
Indices lazy_by_ordered_set(const std::vector<SampleItem>& items, std::uint64_t budget,
                            double ratio) {
  if (items.empty() || budget == 0) return {};
  std::map<std::uint64_t, double> frequency;
  for (const SampleItem& it : items)
    for (std::uint64_t s : it.shingles)
      frequency[s] += 1.0;
  ShingleWeights target;
  for (const auto& [s, f] : frequency)
    target[s] = f * ratio;
  ShingleWeights covered;
  auto score = [&](std::size_t i) {
    return coverage_gain(items[i], covered, target) / static_cast<double>(items[i].cost);
  };
  struct Entry {
    double score;
    std::uint64_t stamp;
    std::size_t index;
    bool operator<(const Entry& o) const {
      return score != o.score ? score > o.score : index < o.index;
    }
  };
  std::set<Entry> heap;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].cost >= 1 && items[i].cost <= budget) heap.insert({score(i), 0, i});
  Indices chosen;
  std::uint64_t spent = 0;
  while (!heap.empty()) {
    const Entry top = *heap.begin();
    heap.erase(heap.begin());
    if (spent + items[top.index].cost > budget) continue;
    if (top.stamp != chosen.size()) {
      heap.insert({score(top.index), chosen.size(), top.index});
      continue;
    }
    if (top.score <= 0.0) break;
    for (std::uint64_t s : items[top.index].shingles) {
      double& c = covered[s];
      c = std::min(c + 1.0, *target.find(s));
    }
    chosen.push_back(top.index);
    spent += items[top.index].cost;
  }
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

TEST(GreedyCoverSelect, AgreesWithTheSelectionAsWrittenForAnyCosts) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::size_t n = rng() % 14;
    const std::uint64_t alphabet = 1 + rng() % 12;
    std::vector<SampleItem> items;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<std::uint64_t> shingles = random_shingles(rng, alphabet, 6);
      const double weight = (rng() % 3 == 0) ? 0.0 : static_cast<double>(rng() % 5) * 0.5;
      items.push_back(item(std::move(shingles), rng() % 5, weight));
    }
    const std::uint64_t budget = rng() % (2 * n + 3);
    const double ratios[] = {0.3, 0.5, 1.0};
    const double ratio = ratios[rng() % 3];
    ASSERT_EQ(greedy_cover_select(items, budget, ratio), lazy_by_ordered_set(items, budget, ratio))
        << "trial " << trial;
  }
}

TEST(GreedyCoverSelect, ManyItemsStayWithinBudget) {
  std::vector<SampleItem> items;
  for (int i = 0; i < 5000; ++i)
    items.push_back(
        make_sample_item("row " + std::to_string(i % 700) + " value " + std::to_string(i % 13),
                         1 + static_cast<std::uint64_t>(i % 3), 0.0));
  const Indices chosen = greedy_cover_select(items, 300, 0.5);
  std::uint64_t spent = 0;
  for (std::uint64_t i : chosen)
    spent += items[i].cost;
  EXPECT_LE(spent, 300u);
  EXPECT_FALSE(chosen.empty());
  EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
}

}  // namespace
}  // namespace quobrel
