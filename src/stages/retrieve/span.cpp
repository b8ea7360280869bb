#include "stages/retrieve/span.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "lang/stopwords.h"
#include "request/request_text.h"
#include "select/coverage.h"
#include "select/keep_count.h"
#include "select/lower_word_walk.h"
#include "stages/retrieve/rank.h"
#include "stages/retrieve/segment.h"
#include "stages/shared/fenced_blocks.h"
#include "stages/shared/line_patterns.h"
#include "text/regex.h"
#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

constexpr std::string_view SENTENCE_JOINER = "\n\n";
// Sentence mode needs this many units before anything can be dropped around a hit.
constexpr std::size_t MIN_SENTENCE_UNITS = 3;
// Above this many segments, a text without query keeps head and tail instead of a centrality
// ranking (whose matrix grows with the square).
constexpr std::size_t MAX_CENTRALITY_SEGMENTS = 2000;
// Above this many segments, MMR picks give way to rank picks: each pick can change every
// remaining candidate's value, so the picks cost segments x keep, which a request of many tiny
// paragraphs would turn into minutes.
constexpr std::size_t MAX_MMR_SEGMENTS = 2000;
constexpr int CENTRALITY_ITERATIONS = 30;
constexpr double DAMPING = 0.85;
// Share of each word pair's spread that the coverage sample aims to cover.
constexpr double COVERAGE_RATIO = 0.3;

const text::Regex& tap_line_re() {
  static const text::Regex re = text::Regex::must(TAP_LINE_RE);
  return re;
}

const text::Regex& tap_not_ok_re() {
  static const text::Regex re = text::Regex::must(TAP_NOT_OK_RE);
  return re;
}

std::string marker(std::string_view pattern, std::uint64_t count) {
  const std::size_t slot = pattern.find("{}");
  std::string out;
  out.reserve(pattern.size() + 20);
  out.append(pattern.substr(0, slot));
  out += std::to_string(count);
  out.append(pattern.substr(slot + 2));
  return out;
}

std::uint64_t saturating_u64(double value) {
  if (!(value > 0.0)) return 0;
  // 2^64 as a double; anything at or above it saturates.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

void sort_unique(std::vector<std::uint64_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The mmr value from its parts, shared by the reference function and the incremental picks.
double mmr_from(std::uint64_t position, std::uint64_t ranked_count, double lambda, double maxsim) {
  const double n = static_cast<double>(ranked_count);
  return ((n - static_cast<double>(position)) / std::max(1.0, n)) * lambda -
         maxsim * (1.0 - lambda);
}

std::vector<std::string_view> views_of(std::span<const std::string> texts) {
  return std::vector<std::string_view>(texts.begin(), texts.end());
}

// Per unit, how many distinct words of it are hits. `Units` gives size() and the i-th unit's text
// (a list of views, or TextPieces).
template <class Units, class IsHit>
std::vector<std::uint64_t> count_hits(const Units& units, IsHit is_hit) {
  std::vector<std::uint64_t> counts(units.size(), 0);
  std::string scratch;
  std::vector<std::string> found;
  for (std::size_t i = 0; i < units.size(); ++i) {
    found.clear();
    // Lower-cased as the query words are (the final-sigma rule included), so the same word
    // matches on both sides; views into one buffer, so only hits are copied.
    for_each_lower_word(units[i], scratch, [&](std::string_view word) {
      if (is_hit(word)) found.emplace_back(word);
    });
    std::sort(found.begin(), found.end());
    counts[i] = static_cast<std::uint64_t>(std::unique(found.begin(), found.end()) - found.begin());
  }
  return counts;
}

// Per unit, how many distinct hit terms it holds: the query terms of at least two bytes that are
// no stop words of the text. They are tested word by word rather than listed, so a text costs its
// own length whatever the query's; without hit terms every count is 0. The stop words come from
// a language guess over the text, which only a query term needs: texts without one skip it. A
// term is known by its index, so a unit's distinct hits are counted by marks per term instead of
// sorting copies of its words, and each term is tested against the stop words once per text.
template <class Units>
std::vector<std::uint64_t> hit_counts_of(std::string_view text, const Units& units,
                                         const QueryTerms& query_terms) {
  std::vector<std::uint64_t> counts(units.size(), 0);
  const StopWordSet* stop = nullptr;
  // Per term: 0 until met in this text, then 1 + whether it is a hit; and the unit + 1 it was
  // last counted in. The terms met are cleared again when the text is done.
  QueryTerms::HitMarks& marks = query_terms.hit_marks();
  struct Clear {
    QueryTerms::HitMarks& marks;
    ~Clear() {
      for (const std::uint32_t t : marks.met) {
        marks.hit[t] = 0;
        marks.counted_in[t] = 0;
      }
      marks.met.clear();
    }
  } clear{marks};
  std::string scratch;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(i + 1);
    std::uint64_t count = 0;
    for_each_lower_word(units[i], scratch, [&](std::string_view word) {
      if (word.size() < 2) return;
      const std::optional<std::uint32_t> term = query_terms.find(word);
      if (!term) return;
      if (marks.hit.empty()) {
        marks.hit.assign(query_terms.distinct_count(), 0);
        marks.counted_in.assign(query_terms.distinct_count(), 0);
      }
      if (marks.hit[*term] == 0) {
        if (stop == nullptr) stop = &stopwords_for_text(text);
        marks.met.push_back(*term);
        marks.hit[*term] = stop->contains(word) ? 1 : 2;
      }
      if (marks.hit[*term] == 2 && marks.counted_in[*term] != unit) {
        marks.counted_in[*term] = unit;
        ++count;
      }
    });
    counts[i] = count;
  }
  return counts;
}

// A stretch of prose between fenced blocks, or one whole fenced block.
struct Stretch {
  std::string_view text;
  bool fenced = false;
};

// The text cut at its fenced code blocks, blank prose stretches left out; empty when the text
// holds no fenced block. Each block becomes one unit, kept or dropped whole: cut into sentences
// or lines, code would lose its indentation and its fence lines. A block is clipped to the
// text's extent without White_Space at its ends, which stays outside every unit as it does
// around prose.
std::vector<Stretch> fence_stretches(std::string_view text) {
  const std::vector<FencedBlock> blocks = fenced_blocks(text);
  if (blocks.empty()) return {};
  const std::string_view body = text::trim(text);
  const std::size_t lo = static_cast<std::size_t>(body.data() - text.data());
  const std::size_t hi = lo + body.size();
  std::vector<Stretch> out;
  std::size_t pos = 0;
  auto add_prose = [&](std::size_t end) {
    const std::string_view prose = text.substr(pos, end - pos);
    if (!text::trim(prose).empty()) out.push_back({prose, false});
  };
  for (const FencedBlock& block : blocks) {
    const std::size_t begin = std::max(block.begin, lo);
    const std::size_t end = std::min(block.end, hi);
    add_prose(begin);
    out.push_back({text.substr(begin, end - begin), true});
    pos = block.end;
  }
  add_prose(text.size());
  return out;
}

// Segment mode's cut of a text with fenced blocks: the segments of each prose stretch, each block
// whole, with an empty line between kept units (a block needs a line of its own).
Segmentation fenced_segmentation(std::span<const Stretch> stretches) {
  Segmentation out{{}, "\n\n"};
  for (const Stretch& stretch : stretches) {
    if (stretch.fenced) {
      out.segments.emplace_back(stretch.text);
      continue;
    }
    Segmentation part = segment_text(stretch.text);
    for (std::string& segment : part.segments)
      out.segments.push_back(std::move(segment));
  }
  return out;
}

template <class Units>
Result<std::vector<std::uint64_t>> pin_units(const Units& units);
template <class Units>
std::string join_units(const Units& units, std::span<const std::uint64_t> kept,
                       std::string_view joiner);

// Sentence mode over its units: sentences and fenced blocks of the text, or segments.
template <class Units>
std::optional<std::string> sentence_mode_over(std::string_view text, const Units& units,
                                              const QueryTerms& query_terms,
                                              const RetrieveSettings& settings) {
  if (units.size() < MIN_SENTENCE_UNITS) return std::nullopt;

  const std::vector<std::uint64_t> counts = hit_counts_of(text, units, query_terms);
  if (std::all_of(counts.begin(), counts.end(), [](std::uint64_t c) { return c == 0; }))
    return std::nullopt;

  Result<std::vector<std::uint64_t>> pins = pin_units(units);
  if (!pins) return std::nullopt;
  std::vector<bool> pinned(units.size(), false);
  for (std::uint64_t p : pins.value())
    pinned[p] = true;
  const std::vector<bool> keep = sentence_keep(counts, pinned, settings.keep_ratio);
  std::vector<std::uint64_t> kept;
  for (std::size_t i = 0; i < keep.size(); ++i)
    if (keep[i]) kept.push_back(i);
  if (kept.size() == units.size()) return std::nullopt;
  return join_units(units, kept, SENTENCE_JOINER);
}

std::optional<std::string> sentence_mode(std::string_view text, const QueryTerms& query_terms,
                                         const RetrieveSettings& settings) {
  // Sentences and blocks stay offsets into the text; only the fallback segments are owned.
  TextPieces units(text);
  const std::vector<Stretch> stretches = fence_stretches(text);
  if (stretches.empty()) {
    append_sentences(text, units);
    if (units.size() < 2) {
      const Segmentation fallback = segment_text(text);
      return sentence_mode_over(text, views_of(fallback.segments), query_terms, settings);
    }
  } else {
    for (const Stretch& stretch : stretches) {
      if (stretch.fenced) {
        units.push_back(stretch.text);
      } else {
        append_sentences(stretch.text, units);
      }
    }
  }
  return sentence_mode_over(text, units, query_terms, settings);
}

std::optional<std::string> segment_mode(std::string_view text, const QueryTerms& query_terms,
                                        const RetrieveSettings& settings) {
  const std::vector<Stretch> stretches = fence_stretches(text);
  Segmentation seg = stretches.empty() ? segment_text(text) : fenced_segmentation(stretches);
  const std::vector<std::string>& units = seg.segments;
  const std::uint64_t n = units.size();
  if (n < 2) return std::nullopt;
  const std::uint64_t keep = count_from_ratio(settings.keep_ratio, n);
  if (keep >= n) return std::nullopt;
  Result<std::vector<std::uint64_t>> pin_result = pin_segments(units);
  if (!pin_result) return std::nullopt;
  const std::vector<std::uint64_t>& pins = pin_result.value();

  std::vector<std::uint64_t> ranked;
  std::vector<WordSet> sets;
  if (!query_terms.empty()) {
    ranked = score_bm25(units, query_terms.bm25());
  } else if (n > MAX_CENTRALITY_SEGMENTS) {
    return join_kept(units, positional_selection(n, keep, pins), seg.joiner);
  } else {
    sets = segment_word_sets(units);
    ranked = centrality_ranking(sets);
  }

  if (!settings.mmr && !settings.reorder)
    return join_kept(units, default_selection(units, ranked, keep, settings.keep_ratio, pins),
                     seg.joiner);
  std::vector<std::uint64_t> picks;
  if (settings.mmr && n <= MAX_MMR_SEGMENTS) {
    if (sets.empty()) sets = segment_word_sets(units);
    picks = mmr_picks(ranked, sets, keep, settings.mmr_lambda);
  } else {
    picks.assign(ranked.begin(), ranked.begin() + std::min<std::size_t>(keep, ranked.size()));
  }
  return ranked_output(units, picks, pins, seg.joiner, settings.reorder, !stretches.empty());
}

}  // namespace

std::uint64_t count_from_ratio(double ratio, std::uint64_t m) {
  double value = std::ceil(ratio * static_cast<double>(m));
  if (std::isnan(value)) value = 1.0;
  return saturating_u64(std::max(value, 1.0));
}

void QueryTerms::size_table(std::size_t expected) {
  std::size_t capacity = 16;
  while (capacity < expected * 2)
    capacity *= 2;
  slots_.assign(capacity, kEmptySlot);
}

template <class WordAt>
bool QueryTerms::add_distinct(std::string_view term, WordAt&& word_at) {
  if ((hashes_.size() + 1) * 2 > slots_.size()) {
    // The table stays at most half full: twice the room, every index placed again.
    slots_.assign(slots_.size() * 2, kEmptySlot);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t index = 0; index < hashes_.size(); ++index) {
      std::size_t i = hashes_[index] & mask;
      while (slots_[i] != kEmptySlot)
        i = (i + 1) & mask;
      slots_[i] = index;
    }
  }
  const std::uint64_t hash = word_hash(term);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  for (; slots_[i] != kEmptySlot; i = (i + 1) & mask)
    if (hashes_[slots_[i]] == hash && word_at(slots_[i]) == term) return false;
  slots_[i] = static_cast<std::uint32_t>(hashes_.size());
  hashes_.push_back(hash);
  const std::size_t slot = filter_slot(term);
  filter_[slot / 64] |= std::uint64_t{1} << (slot % 64);
  return true;
}

QueryTerms::QueryTerms(std::vector<std::string> terms) : terms_(std::move(terms)), bm25_(terms_) {
  size_table(terms_.size());
  for (const std::string& term : terms_)
    if (add_distinct(term, [&](std::uint32_t index) { return distinct_[index]; }))
      distinct_.push_back(term);
}

QueryTerms QueryTerms::of_text(std::string text) {
  QueryTerms out;
  // Terms as offsets into one buffer while it grows; views once it is complete.
  std::vector<std::pair<std::size_t, std::size_t>> at;
  const auto word_at = [&](std::uint32_t index) {
    return std::string_view(out.distinct_bytes_.data() + at[index].first, at[index].second);
  };
  std::string scratch;
  for_each_lower_word(text, scratch, [&](std::string_view word) {
    if (!out.add_distinct(word, word_at)) return;
    at.emplace_back(out.distinct_bytes_.size(), word.size());
    out.distinct_bytes_.insert(out.distinct_bytes_.end(), word.begin(), word.end());
  });
  out.distinct_.reserve(at.size());
  for (std::uint32_t index = 0; index < at.size(); ++index)
    out.distinct_.push_back(word_at(index));
  out.text_ = std::move(text);
  return out;
}

void QueryTerms::list_terms() const {
  if (!text_) return;
  terms_ = lower_words(*text_);
  bm25_ = Bm25Query(terms_);
  text_.reset();
}

std::optional<std::string> compress_span(std::string_view text, const QueryTerms& query_terms,
                                         const RetrieveSettings& settings) {
  if (settings.sentence) {
    if (query_terms.empty()) return std::nullopt;
    return sentence_mode(text, query_terms, settings);
  }
  return segment_mode(text, query_terms, settings);
}

Result<std::vector<std::uint64_t>> pin_segments(std::span<const std::string> units) {
  return pin_segments(views_of(units));
}

Result<std::vector<std::uint64_t>> pin_segments(std::span<const std::string_view> units) {
  return pin_units(units);
}

namespace {

template <class Units>
Result<std::vector<std::uint64_t>> pin_units(const Units& units) {
  std::vector<std::uint64_t> pins;
  bool chain = false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::string_view s = units[i];
    const std::string_view t = text::trim_start(s);
    if (chain) {
      Result<bool> tap = tap_line_re().is_match(t);
      if (!tap) return std::move(tap).error();
      if (!tap.value()) {
        pins.push_back(i);
        continue;
      }
    }
    Result<bool> failure = has_failure(s);
    if (!failure) return std::move(failure).error();
    if (failure.value()) {
      pins.push_back(i);
      Result<bool> not_ok = tap_not_ok_re().is_match(t);
      if (!not_ok) return std::move(not_ok).error();
      chain = not_ok.value();
    } else {
      chain = false;
    }
  }
  return pins;
}

template <class Units>
std::string join_units(const Units& units, std::span<const std::uint64_t> kept,
                       std::string_view joiner) {
  const std::size_t n = units.size();
  std::vector<bool> is_kept(n, false);
  for (std::uint64_t k : kept)
    if (k < n) is_kept[k] = true;
  std::string out;
  bool first = true;
  auto append = [&](std::string_view piece) {
    if (!first) out.append(joiner);
    out.append(piece);
    first = false;
  };
  std::uint64_t pending = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (!is_kept[j]) {
      ++pending;
      continue;
    }
    if (pending > 0) {
      append(marker(OMITTED_MARKER, pending));
      pending = 0;
    }
    append(units[j]);
  }
  if (pending > 0) append(marker(OMITTED_MARKER, pending));
  return out;
}

}  // namespace

void ensure_first_last(std::vector<std::uint64_t>& kept, std::uint64_t n) {
  if (n == 0) return;
  if (std::find(kept.begin(), kept.end(), 0) == kept.end()) kept.push_back(0);
  if (std::find(kept.begin(), kept.end(), n - 1) == kept.end()) kept.push_back(n - 1);
}

std::vector<std::uint64_t> merge_pins(std::vector<std::uint64_t> kept,
                                      std::span<const std::uint64_t> pins) {
  kept.insert(kept.end(), pins.begin(), pins.end());
  sort_unique(kept);
  return kept;
}

std::string join_kept(std::span<const std::string> units, std::span<const std::uint64_t> kept,
                      std::string_view joiner) {
  return join_kept(views_of(units), kept, joiner);
}

std::string join_kept(std::span<const std::string_view> units, std::span<const std::uint64_t> kept,
                      std::string_view joiner) {
  return join_units(units, kept, joiner);
}

std::vector<std::uint64_t> query_hit_counts(std::string_view text,
                                            std::span<const std::string_view> units,
                                            const QueryTerms& query_terms) {
  return hit_counts_of(text, units, query_terms);
}

std::vector<std::uint64_t> sentence_hit_counts(std::span<const std::string_view> units,
                                               std::span<const std::string> hit_terms) {
  const std::unordered_set<std::string_view, SeededHash, std::equal_to<>> hits(hit_terms.begin(),
                                                                               hit_terms.end());
  return count_hits(units, [&](std::string_view word) { return hits.contains(word); });
}

std::vector<bool> sentence_keep(std::span<const std::uint64_t> counts,
                                const std::vector<bool>& pinned, double keep_ratio) {
  const std::size_t n = counts.size();
  std::vector<bool> keep(n, false);
  if (n == 0) return keep;
  auto hit = [&](std::size_t i) { return counts[i] > 0; };
  keep[0] = true;
  for (std::size_t i = 1; i < n; ++i)
    keep[i] = hit(i - 1) || hit(i) || (i + 1 < n && hit(i + 1)) || i == n - 1 ||
              (i < pinned.size() && pinned[i]);
  const std::uint64_t kept = static_cast<std::uint64_t>(std::count(keep.begin(), keep.end(), true));
  const std::uint64_t budget = count_from_ratio(keep_ratio, n);
  if (budget >= kept) return keep;

  // The unit with the most hits (the last of equals) is never trimmed.
  std::size_t best = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (counts[i] >= counts[best]) best = i;
  // The candidates go by fewest hits, earlier first among equals: those below the count at which
  // the drops run out go, then the earliest at that count. The candidates are listed in text
  // order, so no sort is needed.
  std::vector<std::size_t> candidates;
  for (std::size_t i = 1; i + 1 < n; ++i)
    if (keep[i] && !(i < pinned.size() && pinned[i]) && i != best) candidates.push_back(i);
  const std::uint64_t to_drop = kept - budget;
  if (to_drop >= candidates.size()) {
    for (const std::size_t i : candidates)
      keep[i] = false;
    return keep;
  }
  std::vector<std::uint64_t> order(candidates.size());
  for (std::size_t c = 0; c < candidates.size(); ++c)
    order[c] = counts[candidates[c]];
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(to_drop - 1),
                   order.end());
  const std::uint64_t last = order[to_drop - 1];
  std::uint64_t below = 0;
  for (const std::size_t i : candidates)
    below += counts[i] < last;
  std::uint64_t at_last = to_drop - below;
  for (const std::size_t i : candidates) {
    if (counts[i] < last) {
      keep[i] = false;
    } else if (counts[i] == last && at_last > 0) {
      keep[i] = false;
      --at_last;
    }
  }
  return keep;
}

std::vector<WordSet> segment_word_sets(std::span<const std::string> units) {
  std::unordered_map<std::string, std::uint32_t, SeededHash, std::equal_to<>> vocabulary;
  std::vector<WordSet> sets;
  sets.reserve(units.size());
  for (const std::string& unit : units) {
    WordSet set;
    for (std::string& word : lower_words(unit)) {
      auto [it, inserted] =
          vocabulary.try_emplace(std::move(word), static_cast<std::uint32_t>(vocabulary.size()));
      set.push_back(it->second);
    }
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    sets.push_back(std::move(set));
  }
  return sets;
}

double jaccard(const WordSet& a, const WordSet& b) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t common = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  const std::size_t all = a.size() + b.size() - common;
  return static_cast<double>(common) / static_cast<double>(all);
}

namespace {

// For each word id, the segments holding it, ascending.
std::vector<std::vector<std::uint32_t>> word_postings(std::span<const WordSet> sets) {
  std::uint32_t words = 0;
  for (const WordSet& set : sets)
    if (!set.empty()) words = std::max(words, set.back() + 1);
  std::vector<std::vector<std::uint32_t>> postings(words);
  for (std::size_t i = 0; i < sets.size(); ++i)
    for (std::uint32_t w : sets[i])
      postings[w].push_back(static_cast<std::uint32_t>(i));
  return postings;
}

}  // namespace

std::vector<double> centrality_scores(std::span<const WordSet> sets) {
  const std::size_t n = sets.size();
  if (n == 0) return {};
  // Shared word counts per pair, through the segments each word appears in: the work is the sum
  // of the squared word spreads, never more than a pairwise merge would take.
  std::vector<double> matrix(n * n, 0.0);
  const std::vector<std::vector<std::uint32_t>> postings = word_postings(sets);
  for (std::size_t i = 0; i < n; ++i) {
    double* row = &matrix[i * n];
    for (std::uint32_t w : sets[i]) {
      const std::vector<std::uint32_t>& holders = postings[w];
      for (auto it = std::upper_bound(holders.begin(), holders.end(), i); it != holders.end(); ++it)
        row[*it] += 1.0;
    }
  }
  std::vector<double> weight(n);
  for (std::size_t i = 0; i < n; ++i)
    weight[i] = std::log(static_cast<double>(sets[i].size()) + 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double w = weight[i] + weight[j];
      const double sim = w > 0.0 ? matrix[i * n + j] / w : 0.0;
      matrix[i * n + j] = sim;
      matrix[j * n + i] = sim;
    }
  }
  std::vector<double> degree(n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      degree[i] += matrix[i * n + j];
  // What segment j passes to segment i per unit of its score; the matrix is symmetric, so row i
  // holds sim[j][i]. A segment without degree passes nothing on.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      matrix[i * n + j] = degree[j] > 0.0 ? (matrix[i * n + j] / degree[j]) * DAMPING : 0.0;

  const double teleport = (1.0 - DAMPING) / static_cast<double>(n);
  std::vector<double> scores(n, 1.0 / static_cast<double>(n));
  std::vector<double> next(n);
  for (int iteration = 0; iteration < CENTRALITY_ITERATIONS; ++iteration) {
    for (std::size_t i = 0; i < n; ++i) {
      const double* row = &matrix[i * n];
      double value = teleport;
      for (std::size_t j = 0; j < n; ++j)
        if (degree[j] > 0.0) value += row[j] * scores[j];
      next[i] = value;
    }
    scores.swap(next);
  }
  return scores;
}

std::vector<std::uint64_t> centrality_ranking(std::span<const WordSet> sets) {
  return rank_by_score(centrality_scores(sets));
}

std::vector<std::uint64_t> positional_selection(std::uint64_t n, std::uint64_t keep,
                                                std::span<const std::uint64_t> pins) {
  const std::uint64_t head = std::min(std::max<std::uint64_t>(1, 2 * keep / 3), n);
  const std::uint64_t tail = head > keep ? 0 : keep - head;
  std::vector<std::uint64_t> kept;
  for (std::uint64_t i = 0; i < head; ++i)
    kept.push_back(i);
  for (std::uint64_t i = tail > n ? 0 : n - tail; i < n; ++i)
    kept.push_back(i);
  ensure_first_last(kept, n);
  sort_unique(kept);
  return merge_pins(std::move(kept), pins);
}

double mmr_value(std::uint64_t x, std::span<const std::uint64_t> selected,
                 std::span<const WordSet> sets, std::span<const std::uint64_t> positions,
                 std::uint64_t ranked_count, double lambda) {
  double maxsim = 0.0;
  for (std::uint64_t s : selected) {
    const double sim = jaccard(sets[x], sets[s]);
    if (sim > maxsim) maxsim = sim;
  }
  const std::uint64_t position = x < positions.size() ? positions[x] : ranked_count;
  return mmr_from(position, ranked_count, lambda, maxsim);
}

std::vector<std::uint64_t> mmr_picks(std::span<const std::uint64_t> ranked,
                                     std::span<const WordSet> sets, std::uint64_t keep,
                                     double lambda) {
  const std::size_t n = sets.size();
  const std::uint64_t ranked_count = ranked.size();
  std::vector<std::uint64_t> position(n, ranked_count);
  for (std::size_t r = 0; r < ranked.size(); ++r)
    if (ranked[r] < n) position[ranked[r]] = r;

  // Each candidate's greatest similarity to the picks so far, brought up to date against the
  // latest pick only; its value then follows as mmr_value gives it.
  std::vector<double> maxsim(n, 0.0);
  std::vector<double> value(n);
  for (std::size_t x = 0; x < n; ++x)
    value[x] = mmr_from(position[x], ranked_count, lambda, 0.0);
  const std::vector<std::vector<std::uint32_t>> postings = word_postings(sets);
  std::vector<std::uint32_t> common(n, 0);

  std::vector<std::uint64_t> candidates(ranked.begin(), ranked.end());
  std::vector<std::uint64_t> selected;
  while (selected.size() < keep && !candidates.empty()) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < candidates.size(); ++c)
      if (!(value[candidates[best]] > value[candidates[c]])) best = c;
    const std::uint64_t pick = candidates[best];
    selected.push_back(pick);
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(best));
    if (candidates.empty() || selected.size() >= keep) break;

    const WordSet& picked = sets[pick];
    for (std::uint32_t w : picked)
      for (std::uint32_t x : postings[w])
        ++common[x];
    for (std::uint64_t x : candidates) {
      const WordSet& set = sets[x];
      double sim = 0.0;
      if (!set.empty() && !picked.empty())
        sim = static_cast<double>(common[x]) /
              static_cast<double>(set.size() + picked.size() - common[x]);
      if (sim > maxsim[x]) {
        maxsim[x] = sim;
        value[x] = mmr_from(position[x], ranked_count, lambda, sim);
      }
    }
    for (std::uint32_t w : picked)
      for (std::uint32_t x : postings[w])
        common[x] = 0;
  }
  return selected;
}

std::vector<std::uint64_t> reorder_ends(std::span<const std::uint64_t> kept) {
  std::vector<std::uint64_t> distinct;
  std::unordered_set<std::uint64_t> seen;
  for (std::uint64_t k : kept)
    if (seen.insert(k).second) distinct.push_back(k);
  std::vector<std::uint64_t> order;
  order.reserve(distinct.size());
  for (std::size_t i = 0; i < distinct.size(); i += 2)
    order.push_back(distinct[i]);
  std::size_t last_odd = distinct.size() % 2 == 0 ? distinct.size() : distinct.size() - 1;
  for (std::size_t i = last_odd; i >= 2; i -= 2)
    order.push_back(distinct[i - 1]);
  return order;
}

std::string ranked_output(std::span<const std::string> units, std::span<const std::uint64_t> picks,
                          std::span<const std::uint64_t> pins, std::string_view joiner,
                          bool reorder, bool ends_in_place) {
  const std::uint64_t n = units.size();
  std::vector<std::uint64_t> kept(picks.begin(), picks.end());
  kept.insert(kept.end(), pins.begin(), pins.end());
  ensure_first_last(kept, n);
  if (!reorder) {
    sort_unique(kept);
    return join_kept(units, kept, joiner);
  }
  std::vector<std::string> pieces;
  std::uint64_t shown = 0;
  // Kept always holds the first and the last unit (n > 0).
  const bool pinned_ends = ends_in_place && n > 1;
  if (pinned_ends) {
    pieces.push_back(units[0]);
    shown += 2;
  }
  for (std::uint64_t k : reorder_ends(kept)) {
    if (k >= n || (pinned_ends && (k == 0 || k == n - 1))) continue;
    pieces.push_back(units[k]);
    ++shown;
  }
  if (shown < n) pieces.push_back(marker(REORDERED_MARKER, n - shown));
  if (pinned_ends) pieces.push_back(units[n - 1]);
  return join_strings(pieces, joiner);
}

std::vector<std::uint64_t> default_selection(std::span<const std::string> units,
                                             std::span<const std::uint64_t> ranked,
                                             std::uint64_t keep, double keep_ratio,
                                             std::span<const std::uint64_t> pins) {
  const std::size_t n = units.size();
  if (n == 0) return {};
  std::vector<double> weight(n, 0.0);
  for (std::size_t r = 0; r < ranked.size(); ++r)
    if (ranked[r] < n) weight[ranked[r]] = static_cast<double>(n - r) / static_cast<double>(n);
  // Each unit's words are found once, for its cost and its shingles alike.
  std::vector<std::uint64_t> word_count(n);
  std::vector<SampleItem> items;
  items.reserve(n);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<std::string> words = lower_words(units[i]);
    word_count[i] = std::max<std::uint64_t>(1, words.size());
    total += word_count[i];
    items.push_back(sample_item_of_words(words, word_count[i], weight[i]));
  }
  const std::uint64_t min_count = *std::min_element(word_count.begin(), word_count.end());

  std::uint64_t budget = 0;
  if (keep_ratio > 0.0 && keep_ratio < 1.0) {
    budget = saturating_u64(std::ceil(keep_ratio * static_cast<double>(total)));
  } else {
    const std::uint64_t k = estimate_keep_count(units, 1, keep);
    for (std::size_t j = 0; j < std::min<std::uint64_t>(k, ranked.size()); ++j)
      if (ranked[j] < n) budget += word_count[ranked[j]];
  }
  budget = std::max(budget, min_count);

  std::vector<std::uint64_t> selected = greedy_cover_select(items, budget, COVERAGE_RATIO);
  ensure_first_last(selected, n);
  sort_unique(selected);
  return merge_pins(std::move(selected), pins);
}

}  // namespace quobrel
