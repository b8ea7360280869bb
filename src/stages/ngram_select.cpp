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

#include "stages/ngram.h"
#include "stages/ngram_sa.h"
#include "text/unicode.h"

namespace quobrel::ngram {
namespace {

constexpr std::uint32_t kMaxWords = 32;
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

bool is_ascii_white_space(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Interns the whitespace-separated words of the prose texts and lays out the symbol sequence:
// the words of each text followed by a sentinel unique to that text.
class WordSequence {
 public:
  explicit WordSequence(std::span<const std::string_view> texts) {
    std::size_t bytes = 0;
    for (const std::string_view text : texts)
      bytes += text.size();
    reserve_table(bytes / 6 + 16);
    symbols_.reserve(bytes / 5 + texts.size());
    std::vector<std::size_t> sentinel_at;
    sentinel_at.reserve(texts.size());
    for (const std::string_view text : texts) {
      split(text);
      sentinel_at.push_back(symbols_.size());
      symbols_.push_back(0);
    }
    distinct_ = static_cast<std::uint32_t>(words_.size());
    for (std::size_t i = 0; i < sentinel_at.size(); ++i)
      symbols_[sentinel_at[i]] = distinct_ + static_cast<std::uint32_t>(i);
    alphabet_ = distinct_ + static_cast<std::uint32_t>(texts.size());
  }

  const std::vector<std::uint32_t>& symbols() const { return symbols_; }
  std::uint32_t distinct() const { return distinct_; }
  std::uint32_t alphabet() const { return alphabet_; }
  std::string_view word(std::uint32_t id) const { return words_[id]; }

  // The phrase of m words starting at position s, joined by single spaces.
  std::string phrase(std::size_t s, std::size_t m) const {
    std::string out;
    for (std::size_t i = 0; i < m; ++i) {
      if (i > 0) out.push_back(' ');
      out.append(words_[symbols_[s + i]]);
    }
    return out;
  }

 private:
  void split(std::string_view text) {
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < text.size()) {
      const auto c = static_cast<unsigned char>(text[pos]);
      std::size_t next = pos + 1;
      bool space;
      if (c < 0x80) {
        space = is_ascii_white_space(c);
      } else {
        next = pos;
        const char32_t cp = text::decode_utf8(text, next);
        space = text::is_white_space(cp);
      }
      if (space) {
        if (start != std::string_view::npos) add(text.substr(start, pos - start));
        start = std::string_view::npos;
      } else if (start == std::string_view::npos) {
        start = pos;
      }
      pos = next;
    }
    if (start != std::string_view::npos) add(text.substr(start));
  }

  static std::uint64_t hash(std::string_view word) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : word) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
    }
    return h ^ (h >> 29);
  }

  void reserve_table(std::size_t expected) {
    std::size_t capacity = 64;
    while (capacity < expected * 2)
      capacity *= 2;
    slots_.assign(capacity, kEmpty);
  }

  void add(std::string_view word) {
    if ((words_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(word) & mask;
    while (slots_[i] != kEmpty) {
      if (words_[slots_[i]] == word) {
        symbols_.push_back(slots_[i]);
        return;
      }
      i = (i + 1) & mask;
    }
    const auto id = static_cast<std::uint32_t>(words_.size());
    slots_[i] = id;
    words_.push_back(word);
    symbols_.push_back(id);
  }

  void grow() {
    std::vector<std::uint32_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint32_t id : old) {
      if (id == kEmpty) continue;
      std::size_t i = hash(words_[id]) & mask;
      while (slots_[i] != kEmpty)
        i = (i + 1) & mask;
      slots_[i] = id;
    }
  }

  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::string_view> words_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> symbols_;
  std::uint32_t distinct_ = 0;
  std::uint32_t alphabet_ = 0;
};

// Token costs of phrases and glossary entries, one class per kind of counter, each with:
//   phrase_tokens(s, m): tokens of the phrase of m words at position s;
//   set_alias(alias): prepares a pass; returns a value that changes whenever the entry costs of
//     the pass may differ from those of the previous pass;
//   alias_tokens(): tokens of the pass's alias;
//   entry_tokens(s, m): tokens of "<alias>=<phrase>; ".

// Any counter: counts the full texts.
class DirectCosts {
 public:
  DirectCosts(const TokenCounter& counter, const WordSequence& words)
      : counter_(counter), words_(words) {}
  std::int64_t phrase_tokens(std::size_t s, std::size_t m) {
    return static_cast<std::int64_t>(counter_.count(words_.phrase(s, m)));
  }
  std::int64_t set_alias(std::string_view alias) {
    alias_.assign(alias);
    alias_tokens_ = static_cast<std::int64_t>(counter_.count(alias_));
    return ++pass_;  // nothing is known about how entry costs depend on the alias
  }
  std::int64_t alias_tokens() const { return alias_tokens_; }
  std::int64_t entry_tokens(std::size_t s, std::size_t m) {
    std::string entry = alias_;
    entry.push_back('=');
    entry.append(words_.phrase(s, m));
    entry.append("; ");
    return static_cast<std::int64_t>(counter_.count(entry));
  }

 private:
  const TokenCounter& counter_;
  const WordSequence& words_;
  std::string alias_;
  std::int64_t alias_tokens_ = 0;
  std::int64_t pass_ = 0;
};

// A byte-pair encoding splits text into pieces before merging, and no piece crosses a single
// space from its left: a space always starts the next piece. So the tokens of "w1 w2 ... wm" are
// those of "w1" plus those of each " wi", and an entry "<alias>=w1 ... wm; " costs the alias,
// "=w1", the middle " wi" and " wm; ". Each such piece is counted once per distinct word.
class PieceCosts {
 public:
  PieceCosts(const TokenCounter& counter, const WordSequence& words)
      : counter_(counter), words_(words) {
    const std::vector<std::uint32_t>& symbols = words.symbols();
    const std::uint32_t distinct = words.distinct();
    std::vector<std::int64_t> spaced(distinct);
    std::string buffer;
    for (std::uint32_t id = 0; id < distinct; ++id) {
      buffer.clear();
      buffer.push_back(' ');
      buffer.append(words.word(id));
      spaced[id] = static_cast<std::int64_t>(counter.count(buffer));
    }
    spaced_prefix_.resize(symbols.size() + 1, 0);
    for (std::size_t p = 0; p < symbols.size(); ++p)
      spaced_prefix_[p + 1] = spaced_prefix_[p] + (symbols[p] < distinct ? spaced[symbols[p]] : 0);
    bare_.assign(distinct, -1);
    after_equals_.assign(distinct, -1);
    before_end_.assign(distinct, -1);
  }

  std::int64_t phrase_tokens(std::size_t s, std::size_t m) {
    return bare(words_.symbols()[s]) + spaced_prefix_[s + m] - spaced_prefix_[s + 1];
  }
  std::int64_t set_alias(std::string_view alias) {
    alias_tokens_ = static_cast<std::int64_t>(counter_.count(alias));
    return alias_tokens_;
  }
  std::int64_t alias_tokens() const { return alias_tokens_; }
  std::int64_t entry_tokens(std::size_t s, std::size_t m) {
    const std::vector<std::uint32_t>& symbols = words_.symbols();
    return alias_tokens_ + after_equals(symbols[s]) + spaced_prefix_[s + m - 1] -
           spaced_prefix_[s + 1] + before_end(symbols[s + m - 1]);
  }

 private:
  std::int64_t memo(std::vector<std::int64_t>& table, std::uint32_t id, std::string_view prefix,
                    std::string_view suffix) {
    std::int64_t& slot = table[id];
    if (slot < 0) {
      std::string text(prefix);
      text.append(words_.word(id));
      text.append(suffix);
      slot = static_cast<std::int64_t>(counter_.count(text));
    }
    return slot;
  }
  std::int64_t bare(std::uint32_t id) { return memo(bare_, id, "", ""); }
  std::int64_t after_equals(std::uint32_t id) { return memo(after_equals_, id, "=", ""); }
  std::int64_t before_end(std::uint32_t id) { return memo(before_end_, id, " ", "; "); }

  const TokenCounter& counter_;
  const WordSequence& words_;
  std::vector<std::int64_t> spaced_prefix_;
  std::vector<std::int64_t> bare_, after_equals_, before_end_;
  std::int64_t alias_tokens_ = 0;
};

// The estimate's raw cost (before scaling) of a text: letter/digit runs cost one per four code
// points, whitespace runs one per four after the first, anything else one per code point.
std::uint64_t raw_estimate(std::string_view text) {
  enum class Run { None, Alnum, Space };
  auto run_cost = [](Run run, std::uint64_t length) -> std::uint64_t {
    if (run == Run::Alnum) return (length + 3) / 4;
    if (run == Run::Space) return length == 0 ? 0 : length / 4;  // ceil((length - 1) / 4)
    return 0;
  };
  std::uint64_t raw = 0;
  Run run = Run::None;
  std::uint64_t length = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = text::decode_utf8(text, pos);
    Run kind;
    if (text::is_white_space(cp))
      kind = Run::Space;
    else if (text::is_alphanumeric(cp))
      kind = Run::Alnum;
    else
      kind = Run::None;
    if (kind == Run::None) {
      raw += run_cost(run, length) + 1;
      run = Run::None;
      length = 0;
      continue;
    }
    if (kind != run) {
      raw += run_cost(run, length);
      run = kind;
      length = 0;
    }
    ++length;
  }
  return raw + run_cost(run, length);
}

// round(raw * 0.72), halves away from zero; raw * 72 is even, so it never ends in exactly 50
// and the integer form gives the same result as the floating-point one.
std::int64_t scale_estimate(std::uint64_t raw) {
  return static_cast<std::int64_t>((raw * 72 + 50) / 100);
}

// The character-class estimate is a scaled sum over runs, and a single space between words
// costs nothing and ends every run, so raw costs add up word by word; "=" and ";" cost one
// each and the closing space nothing.
class EstimateCosts {
 public:
  explicit EstimateCosts(const WordSequence& words) {
    const std::vector<std::uint32_t>& symbols = words.symbols();
    const std::uint32_t distinct = words.distinct();
    std::vector<std::uint64_t> raw(distinct);
    for (std::uint32_t id = 0; id < distinct; ++id)
      raw[id] = raw_estimate(words.word(id));
    raw_prefix_.resize(symbols.size() + 1, 0);
    for (std::size_t p = 0; p < symbols.size(); ++p)
      raw_prefix_[p + 1] = raw_prefix_[p] + (symbols[p] < distinct ? raw[symbols[p]] : 0);
  }

  std::int64_t phrase_tokens(std::size_t s, std::size_t m) {
    return scale_estimate(raw_prefix_[s + m] - raw_prefix_[s]);
  }
  std::int64_t set_alias(std::string_view alias) {
    alias_raw_ = raw_estimate(alias);
    return static_cast<std::int64_t>(alias_raw_);
  }
  std::int64_t alias_tokens() const { return scale_estimate(alias_raw_); }
  std::int64_t entry_tokens(std::size_t s, std::size_t m) {
    return scale_estimate(alias_raw_ + raw_prefix_[s + m] - raw_prefix_[s] + 2);
  }

 private:
  std::vector<std::uint64_t> raw_prefix_;
  std::uint64_t alias_raw_ = 0;
};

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
  std::uint32_t m_lo;
  std::uint32_t m_hi;
  // Bit m - m_lo is set while the candidate of length m may still have two free occurrences.
  std::uint32_t live_bits;
  // For intervals of more than two rows: the index of the m_lo entry in Selector::avail_, which
  // keeps an upper bound of each candidate's free occurrences. Two rows need no such entry.
  std::size_t avail_at;
};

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
  Selector(const WordSequence& words, std::span<const std::uint32_t> sa,
           std::span<const std::uint32_t> lcp)
      : words_(words),
        sa_(sa),
        mask_(words.symbols().size(), 0),
        covered_(words.symbols().size() + 1, 0) {
    collect_nodes(lcp);
    sorted_.resize(nodes_.size());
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

  void collect_nodes(std::span<const std::uint32_t> lcp) {
    const std::size_t n = lcp.size();
    struct Open {
      std::uint32_t lcp;
      std::uint32_t lb;
    };
    std::vector<Open> stack;
    stack.push_back({0, 0});
    std::size_t avail_total = 0;
    for (std::size_t i = 1; i <= n; ++i) {
      const std::uint32_t current = i < n ? lcp[i] : 0;
      std::uint32_t lb = static_cast<std::uint32_t>(i - 1);
      while (current < stack.back().lcp) {
        const Open top = stack.back();
        stack.pop_back();
        const std::uint32_t parent = std::max(current, stack.back().lcp);
        add_node(top.lcp, top.lb, static_cast<std::uint32_t>(i - 1), parent, avail_total);
        lb = top.lb;
      }
      if (current > stack.back().lcp) stack.push_back({current, lb});
    }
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
          avail_[node.avail_at + (m - node.m_lo)] = size;
        }
        node.live_bits |= 1u << (m - node.m_lo);
      }
    }
  }

  void add_node(std::uint32_t node_lcp, std::uint32_t lb, std::uint32_t rb, std::uint32_t parent,
                std::size_t& avail_total) {
    const std::uint32_t m_lo = std::max<std::uint32_t>(parent + 1, 2);
    const std::uint32_t m_hi = std::min(node_lcp, kMaxWords);
    if (m_lo > m_hi) return;
    std::uint32_t first = sa_[lb];
    for (std::uint32_t r = lb + 1; r <= rb; ++r)
      first = std::min(first, sa_[r]);
    nodes_.push_back({lb, rb, first, m_lo, m_hi, 0, avail_total});
    if (rb - lb + 1 > 2) avail_total += m_hi - m_lo + 1;
  }

  // An upper bound of the free occurrences of the node's candidate of length m.
  std::uint32_t cached_avail(const Node& node, std::uint32_t m) const {
    if (((node.live_bits >> (m - node.m_lo)) & 1u) == 0) return 0;
    if (node.rb - node.lb + 1 == 2) return 2;
    return avail_[node.avail_at + (m - node.m_lo)];
  }

  void store_avail(Node& node, std::uint32_t m, std::uint32_t value) {
    if (value < 2) {
      node.live_bits &= ~(1u << (m - node.m_lo));
      return;
    }
    if (node.rb - node.lb + 1 > 2) avail_[node.avail_at + (m - node.m_lo)] = value;
  }

  const std::vector<std::uint32_t>& sorted_starts(std::uint32_t index) {
    std::vector<std::uint32_t>& starts = sorted_[index];
    if (starts.empty()) {
      const Node& node = nodes_[index];
      starts.assign(sa_.begin() + node.lb, sa_.begin() + node.rb + 1);
      sort_positions(starts, scratch_);
    }
    return starts;
  }

  // Whether none of the m positions from `start` is covered. Covered positions are counted in a
  // prefix sum, brought up to date after each selection.
  bool span_free(std::uint32_t start, std::uint32_t m) {
    if (covered_dirty_) {
      for (std::size_t p = 0; p < mask_.size(); ++p)
        covered_[p + 1] = covered_[p] + mask_[p];
      covered_dirty_ = false;
    }
    return covered_[start + m] == covered_[start];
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
    for_each_retained(pick.node, pick.m, [&](std::uint32_t start) {
      if (span_free(start, pick.m)) std::fill_n(mask_.begin() + start, pick.m, 1);
    });
    covered_dirty_ = true;
    store_avail(node, pick.m, 0);  // used
    const Pick again = bound_pick(pick.node);
    if (again.benefit != kNone) push(again);
    return words_.phrase(node.first, pick.m);
  }

  const WordSequence& words_;
  Costs* costs_ = nullptr;
  std::span<const std::uint32_t> sa_;
  std::vector<std::uint8_t> mask_;
  std::vector<std::uint32_t> covered_;
  bool covered_dirty_ = false;
  std::vector<std::uint32_t> scratch_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> avail_;
  std::vector<std::vector<std::uint32_t>> sorted_;
  std::vector<Pick> heap_;
  std::int64_t alias_tokens_ = 0;
};

template <class Costs, class... Args>
std::vector<std::string> select_with(const WordSequence& words, std::span<const std::uint32_t> sa,
                                     std::span<const std::uint32_t> lcp, std::string_view sigil,
                                     std::uint64_t max_entries, Args&&... args) {
  Selector<Costs> selector(words, sa, lcp);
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
  const std::vector<std::uint32_t> lcp = lcp_array(symbols, sa);
  if (dynamic_cast<const BpeTokenCounter*>(&counter) != nullptr)
    return select_with<PieceCosts>(words, sa, lcp, sigil, max_entries, counter, words);
  if (dynamic_cast<const ApproxTokenCounter*>(&counter) != nullptr)
    return select_with<EstimateCosts>(words, sa, lcp, sigil, max_entries, words);
  return select_with<DirectCosts>(words, sa, lcp, sigil, max_entries, counter, words);
}

}  // namespace quobrel::ngram
