#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error.h"
#include "stages/retrieve/rank.h"
#include "text/bytes.h"
#include "text/seeded_hash.h"

// Span compression: one long prose text keeps the sentences or segments that matter for the
// query (by hits, BM25, centrality or position), the first and the last unit and every failure
// text, and an omission marker stands for each run of dropped units.
namespace quobrel {

// The retrieve stage's settings, as the configuration gives them.
struct RetrieveSettings {
  // Share of units to keep.
  double keep_ratio = 0.5;
  // Least length of a text to compress (characters), and of a piece between protected blocks
  // (bytes). Not read by span compression.
  std::uint64_t min_segment_chars = 600;
  // Relevance weight of the MMR selection.
  double mmr_lambda = 0.5;
  // Best segments at both ends instead of text order.
  bool reorder = false;
  // Maximal-marginal-relevance selection; texts of more than 2000 segments take rank picks.
  bool mmr = false;
  // Sentence mode: sentences around query hits instead of ranked segments.
  bool sentence = false;
};

// The marker of a run of dropped units, and the trailing marker of reordered output.
inline constexpr std::string_view OMITTED_MARKER = "[\u2026 {} chunk(s) omitted \u2026]";
inline constexpr std::string_view REORDERED_MARKER =
    "[\u2026 {} chunk(s) omitted, kept chunks reordered by relevance \u2026]";

// A TAP line (a test result, a plan or a comment), and a failed TAP test.
inline constexpr std::string_view TAP_LINE_RE = R"((?i)^(not ok\b|ok\s+\d|\d+\.\.\d+|#))";
inline constexpr std::string_view TAP_NOT_OK_RE = R"((?i)^not ok\b)";

// The query terms of one stage run: lower-cased words in query order, with a lookup and their
// ranking tokens built once. Every long text of the run is compressed against the same terms, so
// no text pays again for a query that may be as long as the request. One run, one thread.
class QueryTerms {
 public:
  QueryTerms() = default;
  // Implicit, so that a plain word list serves wherever query terms are asked for.
  QueryTerms(std::vector<std::string> terms);  // NOLINT(google-explicit-constructor)
  // The terms lower_words(text) gives, found in one walk over the text without a string per
  // word: a query can hold a hundred thousand words and only some thousands distinct ones, and
  // sentence mode needs only the distinct ones. The list itself is made when first asked for.
  static QueryTerms of_text(std::string text);
  // The lookup points into the terms: moving keeps them in place, copying would not.
  QueryTerms(const QueryTerms&) = delete;
  QueryTerms& operator=(const QueryTerms&) = delete;
  QueryTerms(QueryTerms&&) = default;
  QueryTerms& operator=(QueryTerms&&) = default;

  const std::vector<std::string>& terms() const {
    list_terms();
    return terms_;
  }
  bool empty() const { return distinct_.empty(); }
  bool contains(std::string_view word) const { return find(word).has_value(); }
  // The number of distinct terms, and the one a word is (0 .. distinct_count() - 1), if any.
  std::size_t distinct_count() const { return distinct_.size(); }
  std::optional<std::uint32_t> find(std::string_view word) const {
    const std::size_t f = filter_slot(word);
    if ((filter_[f / 64] >> (f % 64) & 1) == 0) return std::nullopt;
    const std::uint64_t hash = word_hash(word);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == kEmptySlot) return std::nullopt;
      if (hashes_[slot] == hash && equal_bytes(distinct_[slot], word)) return slot;
    }
  }
  // The terms as segment ranking tokenizes them, per language on first use.
  Bm25Query& bm25() const {
    list_terms();
    return bm25_;
  }

 private:
  // A slot from the length and the outer bytes of a word: a word whose slot no term has is no
  // term, which most words of a text are, so they skip the keyed hash of the lookup.
  static std::size_t filter_slot(std::string_view word) {
    if (word.empty()) return 0;
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(word[i]));
    };
    const std::size_t n = word.size();
    const std::uint32_t key = byte(0) | byte(n > 1 ? 1 : 0) << 8 | byte(n - 1) << 16 |
                              static_cast<std::uint32_t>(std::min<std::size_t>(n, 255)) << 24;
    return (key * 0x9E3779B1u) >> (32 - kFilterBits);
  }
  // Texts meet a term at almost every other word, so the lookup's hash is the cheap keyed
  // multiply-mix; the table verifies every hit by the word itself.
  static std::uint64_t word_hash(std::string_view word) {
    static const std::uint64_t key = seeded_hash("retrieve query terms") | 1;
    // The product's high bits are its best mixed: folded down, since slots come from low bits.
    const std::uint64_t h = keyed_word_hash(word, key);
    return h ^ (h >> 32);
  }
  // Adds a term unless it is one already; `word_at(index)` reads a term already added.
  template <class WordAt>
  bool add_distinct(std::string_view term, WordAt&& word_at);
  void size_table(std::size_t expected);
  // Makes terms_ from text_ when the terms came as a text.
  void list_terms() const;

  static constexpr unsigned kFilterBits = 16;
  static constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;

  mutable std::vector<std::string> terms_;
  // The query text the terms come from, while its term list is not made yet.
  mutable std::optional<std::string> text_;
  // The distinct terms of a query given as a text, one after another.
  std::vector<char> distinct_bytes_;
  // The distinct terms in first-appearance order, their keyed hashes, and an open-addressed
  // table of their indices at most half full: a query may hold thousands of distinct words and
  // texts meet them at almost every other word, so a lookup is one hash and mostly one probe.
  std::vector<std::string_view> distinct_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(16, kEmptySlot);

 public:
  // Marks per distinct term for counting a text's hits, kept between texts so that a text pays
  // for the terms it meets rather than for the whole query; left all clear after each text.
  struct HitMarks {
    std::vector<std::uint8_t> hit;
    std::vector<std::uint32_t> counted_in;
    std::vector<std::uint32_t> met;
  };
  HitMarks& hit_marks() const { return marks_; }

 private:
  mutable HitMarks marks_;
  std::vector<std::uint64_t> filter_ = std::vector<std::uint64_t>((1u << kFilterBits) / 64, 0);
  mutable Bm25Query bm25_;
};

// The rebuilt text, or nothing when the text is to stay as it is. Never fails: a pattern that
// cannot be evaluated leaves the text alone.
std::optional<std::string> compress_span(std::string_view text, const QueryTerms& query_terms,
                                         const RetrieveSettings& settings);

// ⌈ratio × m⌉, at least 1: a ratio that is not a number gives 1; saturating conversion.
std::uint64_t count_from_ratio(double ratio, std::uint64_t m);

// Failure texts: units matching FAILURE_RE, and after a failed TAP test the units up to the next
// TAP line. Ascending indices. An error when a pattern cannot be evaluated on some unit.
Result<std::vector<std::uint64_t>> pin_segments(std::span<const std::string_view> units);
Result<std::vector<std::uint64_t>> pin_segments(std::span<const std::string> units);

// Appends 0 and then n - 1 when they are missing (nothing for n = 0).
void ensure_first_last(std::vector<std::uint64_t>& kept, std::uint64_t n);
// kept and pins together, ascending, each once.
std::vector<std::uint64_t> merge_pins(std::vector<std::uint64_t> kept,
                                      std::span<const std::uint64_t> pins);
// The kept units in text order with a marker for each run of dropped ones, joined by `joiner`.
// `kept` may be unordered and repeat indices; indices of n or more are ignored.
std::string join_kept(std::span<const std::string_view> units, std::span<const std::uint64_t> kept,
                      std::string_view joiner);
std::string join_kept(std::span<const std::string> units, std::span<const std::uint64_t> kept,
                      std::string_view joiner);

// Sentence mode.

// Per unit of `text`, the number of distinct hit terms among its words: sentence_hit_counts with
// the query terms of at least two bytes that are no stop words of the text, as sentence mode
// counts them.
std::vector<std::uint64_t> query_hit_counts(std::string_view text,
                                            std::span<const std::string_view> units,
                                            const QueryTerms& query_terms);

// Per unit, the number of distinct hit terms among its words (lower-cased as query words are).
std::vector<std::uint64_t> sentence_hit_counts(std::span<const std::string_view> units,
                                               std::span<const std::string> hit_terms);
// Which units sentence mode keeps: the window around hits, the first and last unit and the pins,
// trimmed towards ceil(keep_ratio × n) by dropping the units with fewest hits first.
std::vector<bool> sentence_keep(std::span<const std::uint64_t> counts,
                                const std::vector<bool>& pinned, double keep_ratio);

// Segment mode.

// A segment's distinct lower-cased words, as ascending ids of a vocabulary shared by the segments
// of one call.
using WordSet = std::vector<std::uint32_t>;
std::vector<WordSet> segment_word_sets(std::span<const std::string> units);
// |A ∩ B| / |A ∪ B|; 0 when either set is empty.
double jaccard(const WordSet& a, const WordSet& b);

// Word-overlap centrality (30 power iterations, damping 0.85) over at most a few thousand
// segments, and the ranking by it.
std::vector<double> centrality_scores(std::span<const WordSet> sets);
std::vector<std::uint64_t> centrality_ranking(std::span<const WordSet> sets);

// Head and tail of the text for very long texts without query: about two thirds of `keep` from
// the start, the rest from the end, then the first and last unit and the pins; ascending.
std::vector<std::uint64_t> positional_selection(std::uint64_t n, std::uint64_t keep,
                                                std::span<const std::uint64_t> pins);

// The maximal-marginal-relevance value of unit x against the units selected so far; positions[x]
// is x's place in the ranked list (N for none).
double mmr_value(std::uint64_t x, std::span<const std::uint64_t> selected,
                 std::span<const WordSet> sets, std::span<const std::uint64_t> positions,
                 std::uint64_t ranked_count, double lambda);
// Up to `keep` picks from the ranked list, each the candidate of greatest MMR value (the later
// candidate on ties), in selection order.
std::vector<std::uint64_t> mmr_picks(std::span<const std::uint64_t> ranked,
                                     std::span<const WordSet> sets, std::uint64_t keep,
                                     double lambda);
// The output after ranked picks: picks, pins, first and last unit; in text order with markers,
// or (reorder) the best at both ends with one trailing marker. With `ends_in_place` the reordered
// text still opens with the first unit and closes with the last (after the marker), the others
// alternating between them: a text with fenced blocks needs this, since the White_Space around
// the text stays where it was (a block moved to either end could lose the line break before or
// after its fence), and a block left open runs to the end of the text.
std::string ranked_output(std::span<const std::string> units, std::span<const std::uint64_t> picks,
                          std::span<const std::uint64_t> pins, std::string_view joiner,
                          bool reorder, bool ends_in_place = false);
// The order of reordered output: the distinct indices alternately to the front and the back, so
// the first pick opens the text and the second closes it.
std::vector<std::uint64_t> reorder_ends(std::span<const std::uint64_t> kept);
// The default selection: a coverage sample of the units within a word budget, preferring the
// better ranked, then the first and last unit and the pins; ascending.
std::vector<std::uint64_t> default_selection(std::span<const std::string> units,
                                             std::span<const std::uint64_t> ranked,
                                             std::uint64_t keep, double keep_ratio,
                                             std::span<const std::uint64_t> pins);

}  // namespace quobrel
