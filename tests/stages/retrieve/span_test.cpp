/*
 * Tests span compression in the retrieve stage in its two modes. Sentence mode counts query hits
 * per unit, keeps a window around the hits, and trims down to a budget. Segment mode uses
 * positional selection, centrality ranking, BM25 picks, MMR and end reordering. Several tests
 * build a reference version inside the test (literal_centrality, literal_mmr, a stable sort for
 * the trimming) and demand equal results from the library on random inputs. The small helpers
 * below build the exact strings and index lists the assertions compare against.
 */
#include "stages/retrieve/span.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lang/stopwords.h"
#include "request/request_text.h"
#include "stages/retrieve/rank.h"
#include "stages/retrieve/segment.h"

namespace quobrel {
namespace {

using Texts = std::vector<std::string>;
using Indices = std::vector<std::uint64_t>;

// The marker that stands for one run of n dropped units, with U+2026 ellipses on both sides;
// expected outputs are assembled from it rather than written out.
std::string omitted(std::uint64_t n) {
  return "[\u2026 " + std::to_string(n) + " chunk(s) omitted \u2026]";
}

// Puts the joiner only between pieces, never before the first, so {"A", "B"} with "\n\n" gives
// "A\n\nB" and one piece comes back unchanged.
std::string joined(const Texts& pieces, const std::string& joiner) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    out += (i ? joiner : "") + pieces[i];
  return out;
}

// Pads a pin list to n entries with false, so a case can write {} for "nothing pinned" whatever
// its unit count.
std::vector<bool> flags_of(const std::vector<bool>& keep, std::size_t n) {
  std::vector<bool> out(keep);
  out.resize(n, false);
  return out;
}

// Turns keep flags into ascending indices: {true, false, true} gives {0, 2}.
Indices kept_of(const std::vector<bool>& keep) {
  Indices out;
  for (std::size_t i = 0; i < keep.size(); ++i)
    if (keep[i]) out.push_back(i);
  return out;
}

// Ten distinct sentences about ordinary things; `hits` maps unit index to extra words.
std::vector<std::string> ten_sentences() {
  // Tests overwrite one or two entries to plant a query word or a failure word, then join the list
  // with spaces. The expected outputs show these ten sentences coming back as the ten units in
  // order.
  return {"Morning light fell across the quiet harbour.",
          "Fishermen mended their nets beside the boats.",
          "Gulls circled above the old stone pier.",
          "Tourists wandered through the narrow market lanes.",
          "Vendors sold bread, olives and dried figs.",
          "A lighthouse keeper counted the passing ships.",
          "Children chased each other along the beach.",
          "Clouds gathered slowly over distant hills.",
          "Shopkeepers lowered their shutters before noon.",
          "Evening brought cooler winds from the west."};
}

// count_from_ratio(ratio, m) is the ceiling of ratio * m, at least 1, and saturates at the uint64
// maximum. For example 0.35 * 2001 = 700.35 gives 701, and 0.4 * 10 is exactly 4. Zero, negative
// and NaN ratios still give 1.
TEST(CountFromRatio, CeilingAtLeastOneSaturating) {
  struct Case {
    double ratio;
    std::uint64_t m;
    std::uint64_t count;
  };
  // 0.01 * 3 = 0.03 rounds up to 1; 1e300 and infinity overflow the integer range and pin to its
  // maximum instead.
  const Case cases[] = {
      {0.5, 10, 5},
      {0.35, 2001, 701},
      {0.4, 10, 4},
      {0.0, 5, 1},
      {-2.0, 5, 1},
      {std::numeric_limits<double>::quiet_NaN(), 5, 1},
      {1.0, 5, 5},
      {0.01, 3, 1},
      {1e300, 10, std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<double>::infinity(), 1, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(count_from_ratio(c.ratio, c.m), c.count) << c.ratio << " " << c.m;
}

// Each maximal run of units missing from kept becomes one marker with the run's length, leading
// and trailing runs included. Kept may be unordered, duplicated or out of range (99) and still
// gives the output of {0, 3}. An empty kept list collapses all five units into one marker.
TEST(JoinKept, MarkersStandForRunsOfDroppedUnits) {
  const Texts units = {"A", "B", "C", "D", "E"};
  struct Case {
    Indices kept;
    std::string out;
  };
  const Case cases[] = {
      {{0, 3}, joined({"A", omitted(2), "D", omitted(1)}, "\n\n")},
      {{3, 0, 3, 99}, joined({"A", omitted(2), "D", omitted(1)}, "\n\n")},
      {{0, 1, 2, 3, 4}, joined(units, "\n\n")},
      {{}, omitted(5)},
      {{4}, joined({omitted(4), "E"}, "\n\n")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(join_kept(units, c.kept, "\n\n"), c.out);
  // Markers are separated by the same joiner as units, so with " " unit B sits between a one-unit
  // and a three-unit marker.
  EXPECT_EQ(join_kept(units, Indices{1}, " "), omitted(1) + " B " + omitted(3));
}

// ensure_first_last appends 0 and then n - 1, each only when absent, and neither sorts nor
// reorders what is there. For n = 1 both are the same index, so it is added once.
TEST(EnsureFirstLast, AppendsOnlyWhatIsMissing) {
  Indices a = {3};
  ensure_first_last(a, 5);
  EXPECT_EQ(a, (Indices{3, 0, 4}));
  Indices b = {4, 2, 0};
  ensure_first_last(b, 5);
  EXPECT_EQ(b, (Indices{4, 2, 0}));
  Indices c;
  ensure_first_last(c, 1);
  EXPECT_EQ(c, (Indices{0}));
  // merge_pins returns the sorted union without duplicates: {5, 1, 5} and {3, 1} give {1, 3, 5}.
  EXPECT_EQ(merge_pins({5, 1, 5}, Indices{3, 1}), (Indices{1, 3, 5}));
}

// pin_segments marks units that read as failures: failure words in their spellings and a "not ok"
// TAP line with the units that follow it. That chain runs through diagnostics until an "ok" line,
// a plan such as "1..4" or a "#" comment, which is itself not pinned. A further "not ok" carries
// the chain on.
TEST(PinSegments, FailureTextsAndTapDiagnostics) {
  struct Case {
    const char* name;
    Texts units;
    Indices pins;
  };
  const Case cases[] = {
      {"tap chain",
       {"ok 1 - a", "not ok 2 - b", "---", "message: x", "...", "ok 3 - c"},
       {1, 2, 3, 4}},
      {"chain ends at a plan, a comment or a failed test",
       {"not ok 1 - a", "  got: 1", "1..4", "x", "not ok 2", "# note", "y"},
       {0, 1, 4}},
      {"chain passes a failed test on", {"not ok 1", "not ok 2", "detail", "ok 3 fine"}, {0, 1, 2}},
      {"failure words",
       {"ERROR: disk full", "3 errors", "3 failures", "nonfailure", "AssertionError: x",
        "Traceback (most recent call last):", "all fine"},
       {0, 1, 2, 3, 4, 5}},
      {"chained cause", {"at Main.run(Main.java:3)", "  Caused by: java.io.EOFException"}, {1}},
      // A failure text that is no failed TAP test starts no chain.
      {"no chain after plain errors", {"fatal: x", "next line"}, {0}},
      {"leading blanks before not ok", {"   not ok 7", "diag"}, {0, 1}},
      // Case folding beyond ASCII: U+017F LONG S folds to "s", so "a\u017f\u017fert" is the
      // word "assert"; a word next to other scripts is still a word.
      {"folding beyond ascii",
       {"the a\u017f\u017fertion tripped",
        "\u0437\u0434\u0435\u0441\u044c failed \u0442\u0443\u0442", "FAILURE\u00e9", "plain prose",
        "\u00e9error"},
       {0, 1, 2}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    // pin_segments returns a Result, so it can fail; every case here must succeed before its
    // indices are compared.
    Result<Indices> pins = pin_segments(c.units);
    ASSERT_TRUE(pins) << c.name;
    EXPECT_EQ(pins.value(), c.pins) << c.name;
  }
}

// Membership against a plain set, over terms and words that differ only inside (the same
// length and outer bytes) or only in length, and random words over a small alphabet.
TEST(QueryTermsLookup, AgreesWithAPlainSet) {
  Texts terms = {"a",      "kronos",
                 "kranos", "\u03ba\u03c1\u03bf\u03bd\u03bf\u03c2",
                 "x1",     "toolong" + std::string(300, 'z'),
                 "",       "de"};
  std::mt19937 rng(7);
  auto random_word = [&] {
    std::string w(1 + rng() % 6, 'a');
    for (char& c : w)
      c = "abcde\xc3\xa9"[rng() % 7];
    return w;
  };
  for (int i = 0; i < 200; ++i)
    terms.push_back(random_word());
  // std::less<> allows lookup without building a std::string. This set is the oracle, and
  // duplicate terms collapse in it as they must in QueryTerms.
  const std::set<std::string, std::less<>> plain(terms.begin(), terms.end());
  const QueryTerms query(terms);
  // The probes cover exact terms, one-letter changes inside a word, one byte more, a trailing
  // space, the empty string (itself a term), the long term, and a variant of it that differs only
  // in its last byte.
  Texts probes = {"kronos",
                  "krunos",
                  "kronoss",
                  "kronos ",
                  "x2",
                  "y1",
                  "a",
                  "b",
                  "",
                  "toolong" + std::string(300, 'z'),
                  "toolong" + std::string(299, 'z') + "y",
                  "\u03ba\u03c1\u03c9\u03bd\u03bf\u03c2",
                  "de",
                  "dee"};
  for (int i = 0; i < 2000; ++i)
    probes.push_back(random_word());
  std::size_t found = 0;
  for (const std::string& probe : probes) {
    EXPECT_EQ(query.contains(probe), plain.contains(probe)) << probe;
    found += plain.contains(probe) ? 1 : 0;
  }
  // Both answers occur, so neither side can pass by always saying the same.
  EXPECT_GT(found, 100u);
  EXPECT_LT(found, probes.size() - 100);
  // A default-constructed QueryTerms holds no term, so every lookup answers false.
  EXPECT_FALSE(QueryTerms().contains("kronos"));
}

// Query terms found in one walk over the query text against the same terms listed word by word:
// the same distinct terms with the same indices, the same list once asked for, and the same
// compressed texts in both modes. Words that lower-case to other lengths (İ, Ⱥ), the final-sigma
// rule and enough distinct words to make the table grow are among them.
TEST(QueryTermsOfText, AsTheListedWordsGiveThem) {
  const Texts vocabulary = {"The",   "tree",   "PARSER", "parser", "ΚΡΟΝΟΣ", "κρόνος", "İstanbul",
                            "ȺȾ",    "Straße", "x",      "é",      "a1",     "2024",   "don't",
                            "node.", "value",  "le",     "arbre",  "ＡＢＣ", "日本語"};
  std::mt19937_64 rng(5);
  Texts queries = {"", "   ", "one", "Kronos KRONOS kronos"};
  for (int q = 0; q < 12; ++q) {
    std::string query;
    // Queries grow with q from 40 to 370 words, and the w-number range from 20 to 460 (q = 11:
    // w0..w459). Later queries thus hold enough distinct words to make the table grow. About one
    // word in four comes from the vocabulary.
    for (int i = 0; i < 40 + q * 30; ++i) {
      query += rng() % 4 == 0 ? vocabulary[rng() % vocabulary.size()]
                              : "w" + std::to_string(rng() % (20 + q * 40));
      query += rng() % 7 == 0 ? ". " : " ";
    }
    queries.push_back(query);
  }
  // One text serves every query. Its ". " breaks and occasional blank lines give both sentence and
  // segment mode units to work on.
  std::string text;
  for (int w = 0; w < 600; ++w) {
    text +=
        rng() % 3 == 0 ? vocabulary[rng() % vocabulary.size()] : "w" + std::to_string(rng() % 300);
    text += rng() % 8 == 0 ? ". " : " ";
    if (rng() % 40 == 0) text += "\n\n";
  }
  std::size_t distinct_total = 0;
  for (const std::string& query : queries) {
    // lower_words is the reference: the listed QueryTerms is built from its output, and the walked
    // one must match it term for term.
    const Texts words = lower_words(query);
    const QueryTerms listed(words);
    const QueryTerms walked = QueryTerms::of_text(query);
    ASSERT_EQ(walked.empty(), listed.empty()) << query;
    ASSERT_EQ(walked.distinct_count(), listed.distinct_count()) << query;
    distinct_total += walked.distinct_count();
    for (const std::string& word : words) {
      // find returns a term's index, so equality here means both constructions number the distinct
      // terms identically, not merely hold the same set.
      EXPECT_EQ(walked.find(word), listed.find(word)) << word;
      EXPECT_TRUE(walked.contains(word)) << word;
    }
    for (const char* probe : {"w100000", "kronos", "κρονος", "t", ""})
      EXPECT_EQ(walked.find(probe), listed.find(probe)) << probe;
    // Both modes at ratio 0.35 must compress the same text identically whichever way the terms
    // were built.
    for (const bool sentence : {true, false}) {
      RetrieveSettings settings;
      settings.sentence = sentence;
      settings.keep_ratio = 0.35;
      EXPECT_EQ(compress_span(text, walked, settings), compress_span(text, listed, settings))
          << query;
    }
    // terms() of the walked set gives back the lowered words in query order with duplicates,
    // exactly as lower_words listed them.
    EXPECT_EQ(walked.terms(), words);
  }
  EXPECT_GT(distinct_total, 1000u);
}

// sentence_keep keeps the first and last unit, every pinned unit and every unit next to or holding
// a hit. If that exceeds the budget count_from_ratio(ratio, n), it drops unpinned middle units
// with the fewest hits first. The unit with the most hits is never dropped; among equals that is
// the last one.
TEST(SentenceKeep, WindowAroundHitsTrimmedByFewestHits) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> counts;
    std::vector<bool> pinned;
    double ratio;
    Indices kept;
  };
  // "trim by fewest hits" traced: hits at 2, 5 and 7 put all ten units in the window, and the
  // budget is ceil(0.4 * 10) = 4. Units 1, 3, 4, 6, 8 (no hits) and then 2 go, which leaves {0, 5,
  // 7, 9}. In "last of equal best shielded" only units 1 and 2 can go against a budget of 1, so
  // three units remain.
  const Case cases[] = {
      {"window within budget", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, {}, 0.5, {0, 4, 5, 6, 9}},
      {"trim by fewest hits", {0, 0, 1, 0, 0, 2, 0, 1, 0, 0}, {}, 0.4, {0, 5, 7, 9}},
      {"best is the last unit", {0, 1, 0, 0, 0, 0, 0, 0, 0, 3}, {}, 0.2, {0, 9}},
      {"pins are never trimmed",
       {0, 0, 1, 0, 0, 2, 0, 1, 0, 0},
       {false, false, false, true, false, false, false, false, true, false},
       0.4,
       {0, 3, 5, 8, 9}},
      {"last of equal best shielded", {0, 2, 0, 2, 0}, {}, 0.2, {0, 3, 4}},
  };
  for (const Case& c : cases) {
    // The pin flags are padded to the unit count, as sentence_keep takes one flag per unit.
    const std::vector<bool> keep =
        sentence_keep(c.counts, flags_of(c.pinned, c.counts.size()), c.ratio);
    EXPECT_EQ(kept_of(keep), c.kept) << c.name;
  }
}

// The trimming as a sort by fewest hits (earlier first among equals) would do it, on random counts,
// pins and ratios, ties and budgets below the pins included.
TEST(SentenceKeep, TrimmingAgreesWithASortByFewestHits) {
  std::mt19937_64 rng(35);
  std::size_t trimmed = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::size_t n = 1 + rng() % 60;
    std::vector<std::uint64_t> counts(n);
    std::vector<bool> pinned(n);
    const std::uint64_t spread = 1 + rng() % 5;
    for (std::size_t i = 0; i < n; ++i) {
      counts[i] = rng() % 3 == 0 ? 0 : rng() % spread;
      pinned[i] = rng() % 12 == 0;
    }
    // Ratios run from 0.00 to 1.00 in steps of 0.01; a budget below the pins and ends is included.
    const double ratio = static_cast<double>(rng() % 101) / 100.0;
    // The rule: the window, then the candidates sorted and dropped from the front.
    std::vector<bool> expected(n, false);
    expected[0] = true;
    const auto hit = [&](std::size_t i) { return counts[i] > 0; };
    for (std::size_t i = 1; i < n; ++i)
      expected[i] = hit(i - 1) || hit(i) || (i + 1 < n && hit(i + 1)) || i == n - 1 || pinned[i];
    const auto kept =
        static_cast<std::uint64_t>(std::count(expected.begin(), expected.end(), true));
    const std::uint64_t budget = count_from_ratio(ratio, n);
    if (budget < kept) {
      std::size_t best = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (counts[i] >= counts[best]) best = i;
      std::vector<std::size_t> candidates;
      // The first and last units, pins and the best are never candidates for dropping.
      for (std::size_t i = 1; i + 1 < n; ++i)
        if (expected[i] && !pinned[i] && i != best) candidates.push_back(i);
      // stable_sort keeps earlier units first among equal counts, so among ties the earlier unit
      // is dropped first.
      std::stable_sort(candidates.begin(), candidates.end(),
                       [&](std::size_t a, std::size_t b) { return counts[a] < counts[b]; });
      // When pins and ends exceed the budget there are fewer candidates than needed; all of them
      // go and the result stays above budget.
      for (std::size_t k = 0; k < std::min<std::size_t>(kept - budget, candidates.size()); ++k) {
        expected[candidates[k]] = false;
        ++trimmed;
      }
    }
    ASSERT_EQ(sentence_keep(counts, pinned, ratio), expected) << round;
  }
  // Makes sure the random rounds actually trimmed, so the comparison did not pass on windows
  // alone.
  EXPECT_GT(trimmed, 10000u);
}

// The first unit counts 1, not 2: "Kronos" and "KRONOS" are one distinct term. "ΚΡΟΝΟΣ" in a unit
// must lower with the same final-sigma rule as the query to match. "kronos Ares" holds two terms,
// which gives {1, 1, 0, 2}.
TEST(SentenceHitCounts, DistinctHitTermsPerUnitLoweredLikeQueryWords) {
  const std::vector<std::string_view> units = {"Kronos and KRONOS again", "ΚΡΟΝΟΣ ruled",
                                               "nothing here", "kronos Ares"};
  // The query words are lowered with the final-sigma rule: "κρονος".
  const Texts hits = lower_words("ΚΡΟΝΟΣ kronos ares");
  ASSERT_EQ(hits, (Texts{"κρονος", "kronos", "ares"}));
  Texts sorted = hits;
  // The hit list is sorted before the call, as these tests always pass it.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sentence_hit_counts(units, sorted), (std::vector<std::uint64_t>{1, 1, 0, 2}));
}

// Sentence mode counts hits by term index; the counts must be those of the hit terms listed
// (the query terms of two bytes or more that are no stop words of the text) and counted by
// words. Many texts in English and French go through one set of query terms, as in a run, so
// marks one text leaves would show in the next.
TEST(QueryHitCounts, AsTheListedHitTermsGiveThem) {
  const Texts vocabulary = {"the",    "The",    "and",    "of",     "le",     "la",     "et",
                            "des",    "Kronos", "KRONOS", "kronos", "ΚΡΟΝΟΣ", "Straße", "x",
                            "é",      "ares",   "Ares",   "parser", "tree",   "arbre",  "écrit",
                            "valeur", "value",  "node",   "noeud",  "a1",     "2024",   "don't"};
  const Texts english = {"the", "and", "of", "tree", "node", "value", "parser"};
  const Texts french = {"le", "la", "et", "des", "arbre", "noeud", "valeur", "écrit"};
  std::mt19937_64 rng(41);
  std::size_t total = 0;
  for (int run = 0; run < 20; ++run) {
    std::string query;
    for (int i = 0; i < 30; ++i)
      query += vocabulary[rng() % vocabulary.size()] + " ";
    // One QueryTerms object serves 25 texts per run, so any per-text state it kept between calls
    // would change later counts.
    const QueryTerms terms(lower_words(query));
    for (int t = 0; t < 25; ++t) {
      // Mostly one language, so that the stop words differ between texts.
      const Texts& base = t % 2 == 0 ? english : french;
      std::string text;
      // Cuts fall at random word ends, so the units tile the whole text without gaps, as a split
      // into sentences would.
      std::vector<std::size_t> cuts = {0};
      for (int w = 0; w < 200; ++w) {
        text += rng() % 3 == 0 ? vocabulary[rng() % vocabulary.size()] : base[rng() % base.size()];
        text += rng() % 9 == 0 ? ". " : " ";
        if (rng() % 12 == 0) cuts.push_back(text.size());
      }
      cuts.push_back(text.size());
      std::vector<std::string_view> units;
      for (std::size_t k = 1; k < cuts.size(); ++k)
        units.push_back(std::string_view(text).substr(cuts[k - 1], cuts[k] - cuts[k - 1]));
      // The reference hit list keeps query terms of at least two bytes that are not stop words of
      // this text, sorted and deduplicated, and feeds them to sentence_hit_counts.
      const StopWordSet& stop = stopwords_for_text(text);
      Texts hits;
      for (const std::string& term : terms.terms())
        if (term.size() >= 2 && !stop.contains(term)) hits.push_back(term);
      std::sort(hits.begin(), hits.end());
      hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
      const std::vector<std::uint64_t> counts = query_hit_counts(text, units, terms);
      ASSERT_EQ(counts, sentence_hit_counts(units, hits)) << text;
      for (const std::uint64_t c : counts)
        total += c;
    }
  }
  // Guards against runs where hardly anything matched, which would make the equality check empty.
  EXPECT_GT(total, 1000u);
}

// Sentence mode with a given keep ratio; every other setting stays at its default.
RetrieveSettings sentence_settings(double ratio) {
  RetrieveSettings s;
  s.sentence = true;
  s.keep_ratio = ratio;
  return s;
}

// The hit is at unit 5, so the window is 4, 5 and 6 plus ends 0 and 9: five units, exactly
// ceil(0.5 * 10). Nothing is trimmed; units 1-3 and 7-8 become markers, joined by "\n\n" though
// the input used spaces.
TEST(CompressSpanSentences, KeepsTheWindowAroundHitsVerbatim) {
  Texts units = ten_sentences();
  units[5] = "A lighthouse keeper counted the passing zebras.";
  std::string text;
  for (const std::string& u : units)
    text += u + " ";
  const std::optional<std::string> out =
      compress_span(text, Texts{"zebras"}, sentence_settings(0.5));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, joined({units[0], omitted(3), units[4], units[5], units[6], omitted(2), units[9]},
                         "\n\n"));
}

// "a" is a single byte and so no hit term, while "日" is one character of three bytes and counts.
// The result is the same as in the zebra test.
TEST(CompressSpanSentences, OneCharacterOfSeveralBytesIsAHitTerm) {
  Texts units = ten_sentences();
  units[5] = "A lighthouse keeper counted the passing 日 ships.";
  std::string text;
  for (const std::string& u : units)
    text += u + " ";
  const std::optional<std::string> out =
      compress_span(text, Texts{"日", "a"}, sentence_settings(0.5));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, joined({units[0], omitted(3), units[4], units[5], units[6], omitted(2), units[9]},
                         "\n\n"));
}

TEST(CompressSpanSentences, LeavesTheTextAloneWhenNothingQualifies) {
  std::string text;
  for (const std::string& u : ten_sentences())
    text += u + " ";
  struct Case {
    const char* name;
    std::string text;
    Texts query;
  };
  const Case cases[] = {
      {"no query terms", text, {}},
      {"one-byte terms", text, {"a", "i"}},
      {"stop words only", text, {"the", "their", "over"}},
      {"no unit holds a term", text, {"zebra"}},
      {"two sentences", "Gulls circled the pier. Zebras grazed.", {"zebras"}},
      {"one sentence", "Gulls circled the pier and zebras grazed", {"zebras"}},
      // Hits everywhere: the window covers every unit, and the only unit the trim could drop
      // is pinned.
      {"everything kept", "Zebra one. Zebra failed two. Zebra three.", {"zebra"}},
  };
  // Each case returns no text: there is no usable hit term, no unit holds one, the text has too
  // few units, or the kept set would be every unit.
  for (const Case& c : cases)
    EXPECT_FALSE(compress_span(c.text, c.query, sentence_settings(0.5))) << c.name;
}

TEST(CompressSpanSentences, FinalSigmaHits) {
  // The asked word in capitals: the query lowers it to "κρονος"; the unit word must match.
  Texts units = ten_sentences();
  units[5] = "The old tales speak of ΚΡΟΝΟΣ at sea.";
  std::string text;
  for (const std::string& u : units)
    text += u + " ";
  const std::optional<std::string> out =
      compress_span(text, lower_words("Who is ΚΡΟΝΟΣ?"), sentence_settings(0.5));
  ASSERT_TRUE(out);
  EXPECT_NE(out->find(units[5]), std::string::npos);
  // Unit 2 is no neighbour of the hit at 5, so it is dropped.
  EXPECT_EQ(out->find(units[2]), std::string::npos);
}

// Budget ceil(0.1 * 10) = 1. The window {0, 4, 5, 6, 9} plus pin 2 gives six units; only 4 and 6
// are candidates, and both go. That leaves {0, 2, 5, 9} with markers for 1, 2 and 3 units.
TEST(CompressSpanSentences, FailureSentencesArePinned) {
  Texts units = ten_sentences();
  units[5] = "A lighthouse keeper counted the passing zebras.";
  units[2] = "The pier crane reported an error at noon.";
  std::string text;
  for (const std::string& u : units)
    text += u + " ";
  const std::optional<std::string> out =
      compress_span(text, Texts{"zebras"}, sentence_settings(0.1));
  ASSERT_TRUE(out);
  EXPECT_EQ(
      *out,
      joined({units[0], omitted(1), units[2], omitted(2), units[5], omitted(3), units[9]}, "\n\n"));
}

// Segment mode.

RetrieveSettings segment_settings(double ratio) {
  // Sets only the ratio; sentence stays at its default, which these tests use as segment mode.
  RetrieveSettings s;
  s.keep_ratio = ratio;
  return s;
}

// Each paragraph has its own words w<i> and x<i * 7919> but shares "Paragraph" and "holds" with
// all others. The blank lines make each one a segment.
std::string paragraphs(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i)
    text += "Paragraph w" + std::to_string(i) + " holds x" + std::to_string(i * 7919) + ".\n\n";
  return text;
}

// A single segment has nothing to drop. Ratio 0.9 of 5 rounds up to 5, so it keeps everything,
// just like 1.0, and no text is returned.
TEST(CompressSpanSegments, NoneForOneSegmentOrKeepingAll) {
  EXPECT_FALSE(compress_span("Just one paragraph here.", {}, segment_settings(0.5)));
  EXPECT_FALSE(compress_span(paragraphs(5), {}, segment_settings(1.0)));
  EXPECT_FALSE(compress_span(paragraphs(5), {}, segment_settings(0.9)));
}

// With 2001 segments keep = 701: a head of 467 (0..466) and a tail of 234 (1767..2000), which
// drops 1300. The trailing space in "w466 " keeps it from matching "w4660".
TEST(CompressSpanSegments, PositionalSelectionAbove2000Segments) {
  const std::optional<std::string> out =
      compress_span(paragraphs(2001), {}, segment_settings(0.35));
  ASSERT_TRUE(out);
  // Head 0..466, tail 1767..2000: one marker for 1300 dropped paragraphs.
  const std::string marker = omitted(1300);
  const std::size_t at = out->find(marker);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(out->find("w466 "), std::string::npos);
  EXPECT_EQ(out->find("w467 "), std::string::npos);
  EXPECT_EQ(out->find("w1766 "), std::string::npos);
  EXPECT_NE(out->find("w1767 "), std::string::npos);
  EXPECT_LT(out->find("w466 "), at);
  EXPECT_GT(out->find("w1767 "), at);
}

// Exactly 2000 segments is not the positional case: the output differs from positional_selection,
// yet still opens with the first paragraph and holds the last.
TEST(CompressSpanSegments, TwoThousandSegmentsAreRankedByCentrality) {
  const std::string text = paragraphs(2000);
  const std::optional<std::string> out = compress_span(text, {}, segment_settings(0.35));
  ASSERT_TRUE(out);
  Texts units;
  for (std::size_t i = 0; i < 2000; ++i)
    units.push_back("Paragraph w" + std::to_string(i) + " holds x" + std::to_string(i * 7919) +
                    ".");
  EXPECT_NE(*out, join_kept(units, positional_selection(2000, 700, {}), "\n\n"));
  // Every paragraph shares "paragraph" and "holds": the centrality is flat, so the coverage
  // sample decides; the first and the last paragraph are always there.
  EXPECT_EQ(out->rfind("Paragraph w0 ", 0), 0u);
  EXPECT_NE(out->find("Paragraph w1999 "), std::string::npos);
}

// positional_selection(2001, 701, {1000, 5}) gives head 0..466, pin 1000 and tail 1767..2000; pin
// 5 already lies in the head. For keep 3 of 6 the head is 2 and the tail 1, giving {0, 1, 5}.
TEST(PositionalSelection, HeadTwoThirdsTailTheRestPlusPins) {
  Indices expected;
  for (std::uint64_t i = 0; i < 467; ++i)
    expected.push_back(i);
  expected.push_back(1000);
  for (std::uint64_t i = 1767; i < 2001; ++i)
    expected.push_back(i);
  EXPECT_EQ(positional_selection(2001, 701, Indices{1000, 5}), expected);
  // keep 1: head 1, tail 0, then the last unit.
  EXPECT_EQ(positional_selection(10, 1, {}), (Indices{0, 9}));
  EXPECT_EQ(positional_selection(3, 2, {}), (Indices{0, 2}));
  EXPECT_EQ(positional_selection(6, 3, {}), (Indices{0, 1, 5}));
}

// The centrality as written: pairwise intersections, then 30 iterations.
std::vector<double> literal_centrality(const std::vector<WordSet>& sets) {
  const std::size_t n = sets.size();
  std::vector<std::vector<double>> sim(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      std::size_t c = 0;
      // Over sorted, duplicate-free sets, this count is the size of the intersection.
      for (std::uint32_t w : sets[i])
        c += std::count(sets[j].begin(), sets[j].end(), w);
      const double wi = std::log(sets[i].size() + 1.0);
      const double wj = std::log(sets[j].size() + 1.0);
      sim[i][j] = sim[j][i] = wi + wj > 0 ? c / (wi + wj) : 0.0;
    }
  }
  std::vector<double> deg(n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      deg[i] += sim[i][j];
  std::vector<double> old(n, 1.0 / n);
  for (int it = 0; it < 30; ++it) {
    std::vector<double> next(n);
    for (std::size_t i = 0; i < n; ++i) {
      next[i] = 0.15000000000000002 / n;
      for (std::size_t j = 0; j < n; ++j)
        if (deg[j] > 0) next[i] += ((sim[j][i] / deg[j]) * 0.85) * old[j];
    }
    old = next;
  }
  return old;
}

// Sets of 0 to 7 words from a small vocabulary, sorted and deduplicated; empty sets give
// zero-degree rows.
std::vector<WordSet> random_sets(std::mt19937& rng, std::size_t n, std::uint32_t vocabulary) {
  std::vector<WordSet> sets(n);
  for (WordSet& set : sets) {
    const std::size_t size = rng() % 8;
    for (std::size_t k = 0; k < size; ++k)
      set.push_back(rng() % vocabulary);
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
  }
  return sets;
}

// Exact equality means centrality_scores must do the same arithmetic in the same order as the
// literal loop.
TEST(Centrality, SameScoresAsTheLiteralIterationAndIsolatedLast) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    const std::vector<WordSet> sets = random_sets(rng, 1 + rng() % 30, 12);
    EXPECT_EQ(centrality_scores(sets), literal_centrality(sets));
  }
  // Segments 1 and 3 share nothing: score t = 0.15 / n, ranked last by index.
  const Texts units = {"alpha beta gamma", "lonely", "beta gamma delta", "solitary", "gamma beta"};
  const std::vector<WordSet> sets = segment_word_sets(units);
  const std::vector<double> scores = centrality_scores(sets);
  EXPECT_EQ(scores[1], 0.15000000000000002 / 5);
  EXPECT_EQ(scores[3], 0.15000000000000002 / 5);
  const Indices ranked = centrality_ranking(sets);
  // The two isolated segments tie on the lowest score and come last, in index order.
  EXPECT_EQ(Indices(ranked.end() - 2, ranked.end()), (Indices{1, 3}));
}

// "Cat cat DOG" gives {cat, dog} and "..." no words. Jaccard of {cat, dog} with {dog, bird} is 1
// shared over 3 in all = 1/3. Any comparison with an empty set is 0, even empty against empty, so
// there is no division by zero.
TEST(SegmentWordSets, DistinctLowerCasedWordsSharedVocabulary) {
  const std::vector<WordSet> sets = segment_word_sets(Texts{"Cat cat DOG", "dog bird", "..."});
  EXPECT_EQ(sets[0].size(), 2u);
  EXPECT_EQ(sets[1].size(), 2u);
  EXPECT_TRUE(sets[2].empty());
  EXPECT_DOUBLE_EQ(jaccard(sets[0], sets[1]), 1.0 / 3.0);
  EXPECT_EQ(jaccard(sets[0], sets[2]), 0.0);
  EXPECT_EQ(jaccard(sets[2], sets[2]), 0.0);
}

// MMR picks as written: every comparison evaluates mmr_value afresh.
Indices literal_mmr(const Indices& ranked, const std::vector<WordSet>& sets, std::uint64_t keep,
                    double lambda) {
  // The inverse of the ranking; units missing from it get position ranked.size().
  Indices positions(sets.size(), ranked.size());
  for (std::size_t r = 0; r < ranked.size(); ++r)
    positions[ranked[r]] = r;
  Indices candidates = ranked, selected;
  // Greedy picking. On an equal value "!(best > c)" moves to the later candidate, so ties go to
  // the one further down the ranking.
  while (selected.size() < keep && !candidates.empty()) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < candidates.size(); ++c)
      if (!(mmr_value(candidates[best], selected, sets, positions, ranked.size(), lambda) >
            mmr_value(candidates[c], selected, sets, positions, ranked.size(), lambda)))
        best = c;
    selected.push_back(candidates[best]);
    candidates.erase(candidates.begin() + best);
  }
  return selected;
}

TEST(MmrPicks, SameAsTheLiteralSelection) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = 1 + rng() % 25;
    const std::vector<WordSet> sets = random_sets(rng, n, 10);
    Indices ranked(n);
    for (std::size_t i = 0; i < n; ++i)
      ranked[i] = i;
    std::shuffle(ranked.begin(), ranked.end(), rng);
    // Keep runs up to n + 1, so the loop can also stop because the candidates run out.
    const std::uint64_t keep = rng() % (n + 2);
    const double lambda = static_cast<double>(rng() % 5) / 4.0;
    EXPECT_EQ(mmr_picks(ranked, sets, keep, lambda), literal_mmr(ranked, sets, keep, lambda));
  }
}

// With lambda 0 every value is -maxsim, and all are 0 before anything is picked. The tie rule then
// takes the last ranked unit, 4. For the worked mmr_value, unit 1 stands at position 1 of 6, and
// its Jaccard with unit 0 is 2/4 = 0.5; unit 2 shares nothing.
TEST(MmrPicks, LambdaOneFollowsTheRankingLambdaZeroStartsAtItsEnd) {
  const std::vector<WordSet> sets =
      segment_word_sets(Texts{"a b c", "a b d", "x y z", "a c d", "q r s", "b c d"});
  const Indices ranked = {3, 1, 5, 0, 2, 4};
  EXPECT_EQ(mmr_picks(ranked, sets, 3, 1.0), (Indices{3, 1, 5}));
  EXPECT_EQ(mmr_picks(ranked, sets, 1, 0.0), (Indices{4}));
  // mmr_value: ((N - pos) / N) * lambda - maxsim * (1 - lambda).
  const Indices positions = {3, 1, 4, 0, 5, 2};
  EXPECT_DOUBLE_EQ(mmr_value(1, {}, sets, positions, 6, 0.5), (5.0 / 6.0) * 0.5);
  EXPECT_DOUBLE_EQ(mmr_value(1, Indices{0, 2}, sets, positions, 6, 0.5),
                   (5.0 / 6.0) * 0.5 - 0.5 * 0.5);
}

// reorder_ends drops repeats, keeping the first occurrence, then deals picks alternately to the
// front and the back. {1, 2, 3, 4} becomes 1, 3 from the front and 2, 4 from the back, read as 1,
// 3, 4, 2.
TEST(ReorderEnds, FirstPickOpensSecondCloses) {
  EXPECT_EQ(reorder_ends(Indices{10, 11, 12, 13, 14}), (Indices{10, 12, 14, 13, 11}));
  EXPECT_EQ(reorder_ends(Indices{7, 3, 7, 9, 3}), (Indices{7, 9, 3}));
  EXPECT_EQ(reorder_ends(Indices{1, 2, 3, 4}), (Indices{1, 3, 4, 2}));
  EXPECT_EQ(reorder_ends(Indices{5}), (Indices{5}));
  EXPECT_TRUE(reorder_ends(Indices{}).empty());
}

// With reorder, d = picks, pins, first, last = 3, 1, 5, 0, 6, and reorder_ends gives 3, 5, 6, 0,
// 1. The marker counts the dropped units U2 and U4 and comes last. Without reorder the same units
// appear in text order with a marker for each gap.
TEST(RankedOutput, TextOrderOrBothEnds) {
  const Texts units = {"U0", "U1", "U2", "U3", "U4", "U5", "U6"};
  const std::string reordered =
      "[\u2026 2 chunk(s) omitted, kept chunks reordered by relevance \u2026]";
  // Picks 3 and 1, pin 5, then first and last: d = 3, 1, 5, 0, 6.
  EXPECT_EQ(ranked_output(units, Indices{3, 1}, Indices{5}, " ", true),
            "U3 U5 U6 U0 U1 " + reordered);
  EXPECT_EQ(ranked_output(units, Indices{3, 1}, Indices{5}, " ", false),
            joined({"U0", "U1", omitted(1), "U3", omitted(1), "U5", "U6"}, " "));
  // Everything covered: no marker.
  EXPECT_EQ(ranked_output(Texts{"A", "B", "C"}, Indices{1}, {}, "\n", true), "B\nC\nA");
  // Ends in place (a text with fenced blocks): the first unit opens the text and the last closes
  // it, after the marker; the others alternate between them as before: 3, 5, 1.
  EXPECT_EQ(ranked_output(units, Indices{3, 1}, Indices{5}, " ", true, true),
            "U0 U3 U5 U1 " + reordered + " U6");
  EXPECT_EQ(ranked_output(Texts{"A", "B", "C"}, Indices{1}, {}, "\n", true, true), "A\nB\nC");
  EXPECT_EQ(ranked_output(Texts{"A"}, {}, {}, "\n", true, true), "A");
  // In text order they are in place anyway.
  EXPECT_EQ(ranked_output(units, Indices{3, 1}, Indices{5}, " ", false, true),
            ranked_output(units, Indices{3, 1}, Indices{5}, " ", false));
}

// keep = ceil(0.2 * 5) = 1, so only the best BM25 paragraph is picked, then the ends are added and
// reordered. MMR with lambda 1 follows the ranking and must give the same text.
TEST(CompressSpanSegments, RankPicksAndMmrWithReorder) {
  // Five paragraphs; the query asks for the third.
  const Texts paras = {"Harbour boats rest at dawn.", "Market stalls sell figs.",
                       "Volcanic ash covered the glacier fields.", "Gulls circle the pier.",
                       "Evening winds cool the town."};
  std::string text = joined(paras, "\n\n");
  RetrieveSettings s = segment_settings(0.2);
  s.reorder = true;
  const std::optional<std::string> out = compress_span(text, Texts{"volcanic", "glacier"}, s);
  ASSERT_TRUE(out);
  // keep 1: picks {2}, then first and last: 2, 0, 4 -> 2, 4, 0.
  EXPECT_EQ(*out, joined({paras[2], paras[4], paras[0],
                          "[\u2026 2 chunk(s) omitted, kept chunks reordered by relevance \u2026]"},
                         "\n\n"));
  s.mmr = true;
  s.mmr_lambda = 1.0;
  EXPECT_EQ(compress_span(text, Texts{"volcanic", "glacier"}, s), out);
}

TEST(CompressSpanSegments, MmrGivesWayToRankPicksAbove2000Segments) {
  // The query word is in every paragraph, so the ranking is the text order. Lambda 0 makes MMR
  // start at the end of the ranking, where rank picks take its head.
  const Texts query = {"holds"};
  RetrieveSettings s = segment_settings(0.35);
  s.mmr = true;
  s.mmr_lambda = 0.0;
  for (const std::size_t n : {std::size_t{2000}, std::size_t{2001}}) {
    const std::string text = paragraphs(n);
    const Texts units = segment_text(text).segments;
    ASSERT_EQ(units.size(), n);
    // The ranking the stage would compute; its head is what rank picks keep.
    const Indices ranked = score_bm25(units, query);
    const std::uint64_t keep = count_from_ratio(0.35, n);
    const std::string by_rank = ranked_output(
        units, Indices(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep)), {},
        "\n\n", false);
    const std::string by_mmr = ranked_output(
        units, mmr_picks(ranked, segment_word_sets(units), keep, 0.0), {}, "\n\n", false);
    ASSERT_NE(by_rank, by_mmr) << n;
    // MMR is used only up to 2000 segments; at 2001 the plain rank picks are used.
    EXPECT_EQ(compress_span(text, query, s), n == 2000 ? by_mmr : by_rank) << n;
  }
}

// With ranked {2, 4, 1, 3, 0, 5}, units are added in ranking order within a word budget. The first
// and last unit are always kept, and pins come on top of the budget.
TEST(DefaultSelection, BudgetFromRatioOrKeepCountAtLeastTheSmallestUnit) {
  const Texts units = {"alpha beta gamma", "delta epsilon zeta", "eta theta iota",
                       "kappa lambda mu",  "nu xi omicron",      "pi rho sigma"};
  const Indices ranked = {2, 4, 1, 3, 0, 5};
  // Ratio 0: keep count of at most 1 unit, so the budget is the words of the best (3): unit 2,
  // then the first and the last unit.
  EXPECT_EQ(default_selection(units, ranked, 1, 0.0, {}), (Indices{0, 2, 5}));
  // Ratio 0.4 of 18 words: budget 8, two units of three words: 2 and 4.
  EXPECT_EQ(default_selection(units, ranked, 3, 0.4, {}), (Indices{0, 2, 4, 5}));
  // A tiny ratio still affords the smallest unit; pins come on top.
  EXPECT_EQ(default_selection(units, ranked, 1, 0.01, Indices{3}), (Indices{0, 2, 3, 5}));
}

// keep = ceil(0.25 * 12) = 3. Note 6 is pinned by "failed", and the first and last notes are
// present; the other notes collapse into markers.
TEST(CompressSpanSegments, DefaultSelectionKeepsFailuresFirstAndLast) {
  std::string text;
  for (int i = 0; i < 12; ++i) {
    text += "Note " + std::to_string(i) + " covers topic t" + std::to_string(i) + ".";
    if (i == 6) text += " The build failed here.";
    text += "\n\n";
  }
  const std::optional<std::string> out = compress_span(text, {}, segment_settings(0.25));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->rfind("Note 0 ", 0), 0u);
  EXPECT_NE(out->find("Note 6 covers topic t6. The build failed here."), std::string::npos);
  EXPECT_NE(out->find("Note 11 covers topic t11."), std::string::npos);
  EXPECT_NE(out->find("chunk(s) omitted"), std::string::npos);
}

}  // namespace
}  // namespace quobrel
