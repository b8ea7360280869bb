// Phrase discovery and greedy selection for the glossary stage.
//
// Every phrase that occurs at least twice is the common prefix of a run of adjacent suffixes in
// the suffix array, so the candidates of one length m are the maximal runs of the LCP array with
// values >= m. Those runs nest into the LCP-interval tree: an interval with LCP l whose parent
// has LCP p holds the candidates of every length from p+1 to l, all with the same occurrences.
// The selection works on these intervals ("nodes") instead of one record per phrase, and keeps
// them in a max-heap ordered by an upper bound of their best benefit; only the node on top is
// evaluated exactly, so a pass costs a few heap operations instead of a scan of every phrase.
// The bound holds because the free occurrences of a phrase only ever shrink and its benefit grows
// with them; the heap is rebuilt whenever the alias of a pass costs differently than before.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stages/ngram/costs.h"
#include "stages/ngram/ngram.h"
#include "stages/ngram/suffix_array.h"
#include "stages/ngram/words.h"
#include "stages/shared/release_storage.h"

namespace quobrel::ngram {
namespace {

using detail::DirectCosts;
using detail::EstimateCosts;
using detail::PieceCosts;
using detail::WordSequence;

constexpr std::uint32_t kMaxWords = 32;
// A candidate's positions fit in two words of the covered bits.
static_assert(kMaxWords < 64);
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

// Sorts positions ascending: std::sort for short lists, two 16-bit counting passes for long
// ones (degenerate texts give intervals holding a large share of all positions).
void sort_positions(std::vector<std::uint32_t>& values, std::vector<std::uint32_t>& scratch) {
  if (values.size() < 512) {
    std::sort(values.begin(), values.end());
    return;
  }
  scratch.resize(values.size());
  std::vector<std::uint32_t> counts(1 << 16);
  for (int shift = 0; shift < 32; shift += 16) {
    std::fill(counts.begin(), counts.end(), 0);
    for (const std::uint32_t v : values)
      ++counts[(v >> shift) & 0xFFFF];
    std::uint32_t total = 0;
    for (std::uint32_t& c : counts) {
      const std::uint32_t here = c;
      c = total;
      total += here;
    }
    for (const std::uint32_t v : values)
      scratch[counts[(v >> shift) & 0xFFFF]++] = v;
    values.swap(scratch);
  }
}

// An LCP interval: suffix-array rows lb..rb share their first `lcp` words; it holds the
// candidates of lengths m_lo..m_hi.
struct Node {
  std::uint32_t lb;
  std::uint32_t rb;
  std::uint32_t first;  // smallest start position
  // Bit m - m_lo is set while the candidate of length m may still have two free occurrences.
  std::uint32_t live_bits;
  // For intervals of more than two rows: the index of the m_lo entry in Selector::avail_, which
  // keeps an upper bound of each candidate's free occurrences. Two rows need no such entry.
  // Split in two to keep a node in 24 bytes: there is one per repeated phrase family.
  std::uint32_t avail_low;
  std::uint8_t m_lo;
  std::uint8_t m_hi;
  std::uint16_t avail_high;

  std::size_t avail_at() const { return (static_cast<std::size_t>(avail_high) << 32) | avail_low; }
};
static_assert(sizeof(Node) == 24);

// A node's best candidate (by bound or exactly), as ordered by the selection.
struct Pick {
  std::int64_t benefit = kNone;
  std::uint32_t m = 0;
  std::uint32_t first = 0;
  std::uint32_t node = 0;
};

template <class Costs>
class Selector {
 public:
  Selector(const WordSequence& words, std::span<const std::uint32_t> sa)
      : words_(words), sa_(sa), covered_(words.symbols().size() / 64 + 2, 0) {
    collect_nodes();
    sorted_at_.assign(nodes_.size(), kUnsorted);
  }

  bool has_candidates() const { return !nodes_.empty(); }

  std::vector<std::string> run(Costs& costs, std::string_view sigil, std::uint64_t max_entries) {
    costs_ = &costs;
    std::vector<std::string> chosen;
    std::vector<std::uint32_t> live(nodes_.size());
    for (std::uint32_t i = 0; i < live.size(); ++i)
      live[i] = i;
    bool have_state = false;
    std::int64_t state = 0;
    while (chosen.size() < max_entries) {
      std::string alias(sigil);
      alias += std::to_string(chosen.size() + 1);
      const std::int64_t next_state = costs_->set_alias(alias);
      alias_tokens_ = costs_->alias_tokens();
      if (!have_state || next_state != state) {
        rebuild(live);
        have_state = true;
        state = next_state;
      }
      std::optional<Pick> pick = next_pick();
      if (!pick) break;
      chosen.push_back(select(*pick));
    }
    return chosen;
  }

 private:
  // The selection order: greater benefit, then more words, then the earlier first occurrence,
  // then the byte-wise greater text.
  bool better(const Pick& a, const Pick& b) const {
    if (a.benefit != b.benefit) return a.benefit > b.benefit;
    if (a.m != b.m) return a.m > b.m;
    if (a.first != b.first) return a.first < b.first;
    // Equal length and equal first start mean the same phrase, so two different candidates
    // never get here; the last rule keeps the order total all the same.
    return words_.phrase(a.first, a.m) > words_.phrase(b.first, b.m);
  }

  // Walks the LCP array, computed row by row and capped one above the longest phrase: deeper
  // intervals hold no candidate of their own, and a run of rows sharing more than kMaxWords words
  // still closes as one interval with the same bounds and parent, so the nodes come out as with
  // the full values, from a byte per row instead of 32-bit values and a rank array.
  void collect_nodes() {
    const std::span<const std::uint32_t> symbols = words_.symbols();
    const std::size_t n = sa_.size();
    // A byte per row; walked twice, to size the nodes exactly and then to fill them.
    static_assert(kMaxWords + 1 <= 255);
    std::vector<std::uint8_t> lcp(n, 0);
    for (std::size_t i = 1; i < n; ++i)
      lcp[i] = static_cast<std::uint8_t>(capped_lcp(symbols, sa_[i - 1], sa_[i], kMaxWords + 1));
    std::size_t count = 0;
    walk_intervals(lcp, [&](std::uint32_t node_lcp, std::uint32_t, std::uint32_t,
                            std::uint32_t parent) { count += candidates(node_lcp, parent); });
    nodes_.reserve(count);
    std::size_t avail_total = 0;
    walk_intervals(
        lcp, [&](std::uint32_t node_lcp, std::uint32_t lb, std::uint32_t rb, std::uint32_t parent) {
          if (candidates(node_lcp, parent)) add_node(node_lcp, lb, rb, parent, avail_total);
        });
    release_storage(lcp);
    avail_.resize(avail_total);
    for (Node& node : nodes_) {
      const std::uint32_t size = node.rb - node.lb + 1;
      node.live_bits = 0;
      for (std::uint32_t m = node.m_lo; m <= node.m_hi; ++m) {
        if (size == 2) {
          // Two starts: both are kept only when they do not overlap.
          const std::uint32_t p = sa_[node.lb];
          const std::uint32_t q = sa_[node.rb];
          if ((p > q ? p - q : q - p) < m) continue;
        } else {
          avail_[node.avail_at() + (m - node.m_lo)] = size;
        }
        node.live_bits |= 1u << (m - node.m_lo);
      }
    }
  }

  // Calls visit(lcp, lb, rb, parent lcp) for each LCP interval, children before parents.
  template <class Visit>
  static void walk_intervals(std::span<const std::uint8_t> lcp, Visit visit) {
    const std::size_t n = lcp.size();
    struct Open {
      std::uint32_t lcp;
      std::uint32_t lb;
    };
    std::vector<Open> stack;
    stack.push_back({0, 0});
    for (std::size_t i = 1; i <= n; ++i) {
      const std::uint32_t current = i < n ? lcp[i] : 0;
      std::uint32_t lb = static_cast<std::uint32_t>(i - 1);
      while (current < stack.back().lcp) {
        const Open top = stack.back();
        stack.pop_back();
        const std::uint32_t parent = std::max(current, stack.back().lcp);
        visit(top.lcp, top.lb, static_cast<std::uint32_t>(i - 1), parent);
        lb = top.lb;
      }
      if (current > stack.back().lcp) stack.push_back({current, lb});
    }
  }

  // Whether the interval holds a candidate length: one above its parent's and at least 2, up to
  // its own and at most kMaxWords.
  static bool candidates(std::uint32_t node_lcp, std::uint32_t parent) {
    return std::max<std::uint32_t>(parent + 1, 2) <= std::min(node_lcp, kMaxWords);
  }

  void add_node(std::uint32_t node_lcp, std::uint32_t lb, std::uint32_t rb, std::uint32_t parent,
                std::size_t& avail_total) {
    const std::uint32_t m_lo = std::max<std::uint32_t>(parent + 1, 2);
    const std::uint32_t m_hi = std::min(node_lcp, kMaxWords);
    if (m_lo > m_hi) return;
    std::uint32_t first = sa_[lb];
    for (std::uint32_t r = lb + 1; r <= rb; ++r)
      first = std::min(first, sa_[r]);
    nodes_.push_back({lb, rb, first, 0, static_cast<std::uint32_t>(avail_total),
                      static_cast<std::uint8_t>(m_lo), static_cast<std::uint8_t>(m_hi),
                      static_cast<std::uint16_t>(avail_total >> 32)});
    if (rb - lb + 1 > 2) avail_total += m_hi - m_lo + 1;
  }

  // An upper bound of the free occurrences of the node's candidate of length m.
  std::uint32_t cached_avail(const Node& node, std::uint32_t m) const {
    if (((node.live_bits >> (m - node.m_lo)) & 1u) == 0) return 0;
    if (node.rb - node.lb + 1 == 2) return 2;
    return avail_[node.avail_at() + (m - node.m_lo)];
  }

  void store_avail(Node& node, std::uint32_t m, std::uint32_t value) {
    if (value < 2) {
      node.live_bits &= ~(1u << (m - node.m_lo));
      return;
    }
    if (node.rb - node.lb + 1 > 2) avail_[node.avail_at() + (m - node.m_lo)] = value;
  }

  const std::vector<std::uint32_t>& sorted_starts(std::uint32_t index) {
    std::uint32_t& at = sorted_at_[index];
    if (at == kUnsorted) {
      at = static_cast<std::uint32_t>(sorted_.size());
      std::vector<std::uint32_t>& starts = sorted_.emplace_back();
      const Node& node = nodes_[index];
      starts.assign(sa_.begin() + node.lb, sa_.begin() + node.rb + 1);
      sort_positions(starts, scratch_);
    }
    return sorted_[at];
  }

  // Whether none of the m positions from `start` is covered: one or two words of a bit per
  // position, since m is at most 32.
  bool span_free(std::uint32_t start, std::uint32_t m) const {
    const std::size_t w = start / 64;
    const unsigned b = start % 64;
    std::uint64_t bits = covered_[w] >> b;
    if (b + m > 64) bits |= covered_[w + 1] << (64 - b);
    return (bits & ((std::uint64_t{1} << m) - 1)) == 0;
  }
  void cover(std::uint32_t start, std::uint32_t m) {
    for (std::uint32_t p = start; p < start + m; ++p)
      covered_[p / 64] |= std::uint64_t{1} << (p % 64);
  }

  // The occurrences kept after pruning: from the left, each one starting at or after the end of
  // the previous kept one. Calls `visit` with each.
  template <class Visit>
  void for_each_retained(std::uint32_t index, std::uint32_t m, Visit visit) {
    const Node& node = nodes_[index];
    if (node.rb - node.lb + 1 == 2) {
      const std::uint32_t p = std::min(sa_[node.lb], sa_[node.rb]);
      const std::uint32_t q = std::max(sa_[node.lb], sa_[node.rb]);
      visit(p);
      if (q >= static_cast<std::uint64_t>(p) + m) visit(q);
      return;
    }
    std::uint64_t end = 0;
    bool any = false;
    for (const std::uint32_t start : sorted_starts(index)) {
      if (any && start < end) continue;
      any = true;
      end = static_cast<std::uint64_t>(start) + m;
      visit(start);
    }
  }

  std::int64_t benefit(const Node& node, std::uint32_t m, std::uint32_t free_count) {
    const std::int64_t gain = costs_->phrase_tokens(node.first, m) - alias_tokens_;
    if (gain <= 0) return kNone;
    const std::int64_t value =
        gain * static_cast<std::int64_t>(free_count) - costs_->entry_tokens(node.first, m);
    return value > 0 ? value : kNone;
  }

  // The node's best candidate by the cached free counts, which bound the exact ones from above.
  Pick bound_pick(std::uint32_t index) {
    const Node& node = nodes_[index];
    Pick best;
    for (std::uint32_t m = node.m_lo; m <= node.m_hi; ++m) {
      const std::uint32_t cached = cached_avail(node, m);
      if (cached < 2) continue;
      const Pick candidate{benefit(node, m, cached), m, node.first, index};
      if (candidate.benefit != kNone && (best.benefit == kNone || better(candidate, best)))
        best = candidate;
    }
    return best;
  }

  // The node's best candidate with exact free counts; `alive` tells whether any of its
  // candidates can still be chosen at all.
  Pick exact_pick(std::uint32_t index, bool& alive) {
    Node& node = nodes_[index];
    Pick best;
    alive = false;
    for (std::uint32_t m = node.m_lo; m <= node.m_hi; ++m) {
      if (cached_avail(node, m) < 2) continue;
      std::uint32_t free_count = 0;
      for_each_retained(index, m, [&](std::uint32_t start) { free_count += span_free(start, m); });
      store_avail(node, m, free_count);
      if (free_count < 2) continue;
      alive = true;
      const Pick candidate{benefit(node, m, free_count), m, node.first, index};
      if (candidate.benefit != kNone && (best.benefit == kNone || better(candidate, best)))
        best = candidate;
    }
    return best;
  }

  auto heap_order() const {
    return [this](const Pick& a, const Pick& b) { return better(b, a); };
  }

  void push(const Pick& pick) {
    heap_.push_back(pick);
    std::push_heap(heap_.begin(), heap_.end(), heap_order());
  }

  void rebuild(std::vector<std::uint32_t>& live) {
    heap_.clear();
    std::size_t kept = 0;
    for (const std::uint32_t index : live) {
      if (nodes_[index].live_bits == 0) continue;
      live[kept++] = index;
      const Pick pick = bound_pick(index);
      if (pick.benefit != kNone) heap_.push_back(pick);
    }
    live.resize(kept);
    std::make_heap(heap_.begin(), heap_.end(), heap_order());
  }

  // The best candidate of the pass, or none when no candidate has a positive benefit.
  std::optional<Pick> next_pick() {
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), heap_order());
      const std::uint32_t index = heap_.back().node;
      heap_.pop_back();
      bool alive = false;
      const Pick exact = exact_pick(index, alive);
      // A node without a positive candidate stays out of the heap until the costs change.
      if (exact.benefit == kNone) continue;
      if (!heap_.empty() && better(heap_.front(), exact)) {
        push(exact);
        continue;
      }
      return exact;
    }
    return std::nullopt;
  }

  std::string select(const Pick& pick) {
    Node& node = nodes_[pick.node];
    // Retained occurrences do not overlap, so covering one leaves the test of the next as it was
    // before this selection.
    for_each_retained(pick.node, pick.m, [&](std::uint32_t start) {
      if (span_free(start, pick.m)) cover(start, pick.m);
    });
    store_avail(node, pick.m, 0);  // used
    const Pick again = bound_pick(pick.node);
    if (again.benefit != kNone) push(again);
    return words_.phrase(node.first, pick.m);
  }

  const WordSequence& words_;
  Costs* costs_ = nullptr;
  std::span<const std::uint32_t> sa_;
  // A bit per position, set once the position lies in an occurrence that was replaced.
  std::vector<std::uint64_t> covered_;
  std::vector<std::uint32_t> scratch_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> avail_;
  // The sorted starts of the nodes evaluated so far, a small share of all: sorted_at_ holds each
  // node's index into sorted_, or kUnsorted.
  static constexpr std::uint32_t kUnsorted = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> sorted_at_;
  std::vector<std::vector<std::uint32_t>> sorted_;
  std::vector<Pick> heap_;
  std::int64_t alias_tokens_ = 0;
};

template <class Costs, class... Args>
std::vector<std::string> select_with(const WordSequence& words, std::span<const std::uint32_t> sa,
                                     std::string_view sigil, std::uint64_t max_entries,
                                     Args&&... args) {
  Selector<Costs> selector(words, sa);
  if (!selector.has_candidates()) return {};
  Costs costs(std::forward<Args>(args)...);
  return selector.run(costs, sigil, max_entries);
}

}  // namespace

std::vector<std::string> choose_phrases(std::span<const std::string_view> prose,
                                        const TokenCounter& counter, std::string_view sigil,
                                        std::uint64_t max_entries) {
  if (max_entries == 0 || prose.empty()) return {};
  const WordSequence words(prose);
  const std::vector<std::uint32_t>& symbols = words.symbols();
  // Ids and suffix-array entries are 32-bit, and the construction uses signed 32-bit ranks.
  if (symbols.size() < 3 ||
      symbols.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return {};
  const std::vector<std::uint32_t> sa = suffix_array(symbols, words.alphabet());
  if (dynamic_cast<const BpeTokenCounter*>(&counter) != nullptr)
    return select_with<PieceCosts>(words, sa, sigil, max_entries, counter, words);
  if (dynamic_cast<const ApproxTokenCounter*>(&counter) != nullptr)
    return select_with<EstimateCosts>(words, sa, sigil, max_entries, words);
  return select_with<DirectCosts>(words, sa, sigil, max_entries, counter, words);
}

}  // namespace quobrel::ngram
