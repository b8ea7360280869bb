#include "stages/retrieve/rank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quobrel {
namespace {

using Texts = std::vector<std::string>;
using Ranking = std::vector<std::uint64_t>;

std::optional<DetectedLanguage> german_95(std::string_view) {
  return DetectedLanguage{"de", 0.95};
}
std::optional<DetectedLanguage> german_90(std::string_view) {
  return DetectedLanguage{"de", 0.9};
}
std::optional<DetectedLanguage> bokmal_99(std::string_view) {
  return DetectedLanguage{"nb", 0.99};
}
std::optional<DetectedLanguage> chinese_99(std::string_view) {
  return DetectedLanguage{"zh", 0.99};
}
std::optional<DetectedLanguage> nothing(std::string_view) {
  return std::nullopt;
}

TEST(Bm25Language, ConfidentDetectionsOnlyMappedOntoTheSeventeen) {
  EXPECT_EQ(bm25_language("x", &german_95), Bm25Language::German);
  EXPECT_EQ(bm25_language("x", &german_90), Bm25Language::English);
  EXPECT_EQ(bm25_language("x", &bokmal_99), Bm25Language::Norwegian);
  EXPECT_EQ(bm25_language("x", &chinese_99), Bm25Language::English);
  EXPECT_EQ(bm25_language("x", &nothing), Bm25Language::English);
  EXPECT_EQ(bm25_language(
                "Der schnelle braune Fuchs springt über den faulen Hund, während der Bauer von "
                "der alten Holzveranda aus zusieht und langsam seinen Kaffee in der Morgensonne "
                "trinkt. Danach geht er wieder auf die Felder."),
            Bm25Language::German);
}

TEST(RankByScore, GreatestFirstTiesByIndexNotANumberLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> scores;
    Ranking ranked;
  };
  const Case cases[] = {
      {{}, {}},
      {{1.0, 3.0, 2.0}, {1, 2, 0}},
      {{2.0, 2.0, 2.0}, {0, 1, 2}},
      {{0.0, -0.0, 1.0}, {2, 0, 1}},
      {{1.0, nan, 2.0, nan, 0.5}, {2, 0, 4, 1, 3}},
      {{nan, nan}, {0, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rank_by_score(c.scores), c.ranked);
}

TEST(Bm25Index, OkapiScoresInSinglePrecision) {
  // N = 3, average length 2, df(b) = 2: idf = ln(1 + 1.5 / 2.5) = ln 1.6.
  const std::vector<Texts> docs = {{"a", "b"}, {"b", "c", "c"}, {"d"}};
  Bm25Index index(docs);
  EXPECT_EQ(index.document_count(), 3u);
  EXPECT_EQ(index.document_frequency("b"), 2u);
  EXPECT_EQ(index.document_frequency("z"), 0u);
  const auto hits = index.query({"b"});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].first, 0u);
  EXPECT_EQ(hits[1].first, 1u);
  // Document 0: tf 1, dl 2: 2.2 / (1 + 1.2 * 1) = 1. Document 1: dl 3: 2.2 / 2.65.
  EXPECT_NEAR(hits[0].second, std::log(1.6), 1e-6);
  EXPECT_NEAR(hits[1].second, std::log(1.6) * 2.2 / 2.65, 1e-6);
  // Query repetitions count; tokens absent from the index add nothing.
  const auto twice = index.query({"b", "z", "b"});
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_NEAR(twice[0].second, 2 * std::log(1.6), 1e-6);
  // tf 2 in document 1 (dl 3), df(c) = 1: ln(1 + 2.5 / 1.5) * 2 * 2.2 / (2 + 1.2 * 1.375).
  const auto c = index.query({"c"});
  ASSERT_EQ(c.size(), 1u);
  EXPECT_NEAR(c[0].second, std::log(1.0 + 2.5 / 1.5) * 4.4 / 3.65, 1e-6);
  EXPECT_TRUE(index.query({}).empty());
}

TEST(Bm25Scores, BestMatchPlusTheIdfOfEachHeldToken) {
  SegmentIndex index(Bm25Language::English, {"apple banana", "banana cherry cherry", "dove"});
  EXPECT_EQ(index.segment_count, 3u);
  EXPECT_EQ(index.segment_tokens[1], (Texts{"banana", "cherri", "cherri"}));
  const std::vector<double> scores = bm25_scores(index, {"banana"});
  ASSERT_EQ(scores.size(), 3u);
  const double idf = std::log(1.6);
  EXPECT_NEAR(scores[0], idf + idf, 1e-6);
  EXPECT_NEAR(scores[1], idf * 2.2 / 2.65 + idf, 1e-6);
  EXPECT_EQ(scores[2], 0.0);
}

TEST(Bm25Scores, TokensAreTokenizedOnceMoreForTheIndexOnly) {
  // "university" indexes as "univers", which tokenizes again to "univ": the index finds nothing,
  // the term bonus (exact token equality) still counts it.
  SegmentIndex index(Bm25Language::English, {"university life", "campus food", "exam week"});
  const std::vector<double> scores = bm25_scores(index, {"univers"});
  EXPECT_NEAR(scores[0], std::log(2.5 / 1.5 + 1.0), 1e-12);
  EXPECT_EQ(scores[1], 0.0);
  const std::vector<double> life = bm25_scores(index, {"life"});
  EXPECT_GT(life[0], std::log(2.5 / 1.5 + 1.0) + 0.1);
}

TEST(Bm25Scores, SparseFormListsTheReachedSegments) {
  SegmentIndex index(Bm25Language::English,
                     {"apple banana", "university banana", "kiwi", "apple apple", "lemon"});
  const Texts tokens = {"appl", "univers", "banana", "appl"};
  const std::vector<double> dense = bm25_scores(index, tokens);
  const auto sparse = bm25_sparse_scores(index, tokens);
  std::vector<double> rebuilt(dense.size(), 0.0);
  std::uint32_t previous = 0;
  for (std::size_t k = 0; k < sparse.size(); ++k) {
    if (k > 0) EXPECT_GT(sparse[k].first, previous);
    previous = sparse[k].first;
    rebuilt[sparse[k].first] = sparse[k].second;
  }
  EXPECT_EQ(rebuilt, dense);
  EXPECT_EQ(sparse.size(), 3u);  // segments 0, 1 and 3
  EXPECT_EQ(dense[2], 0.0);
}

TEST(ScoreBm25, PlainRankingWithoutExpansion) {
  struct Case {
    const char* name;
    Texts segments;
    Texts query;
    Ranking ranked;
  };
  const Case cases[] = {
      {"two segments never expand", {"kiwi lemon", "apple kiwi"}, {"apple"}, {1, 0}},
      {"stop words only", {"kiwi", "apple", "lemon"}, {"the", "and", "of"}, {0, 1, 2}},
      {"no word at all", {"kiwi", "apple", "lemon"}, {"...", "!"}, {0, 1, 2}},
      {"query absent from all segments", {"kiwi", "apple", "lemon"}, {"zebra"}, {0, 1, 2}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(score_bm25(c.segments, c.query), c.ranked) << c.name;
}

// Segment 0 holds the query word and much "banana"; segment 1 only "banana"; segment 2 holds
// the query word in a long segment whose other tokens are one character long.
const Texts FRUIT = {
    "apple banana banana banana",
    "banana banana banana banana",
    "apple 1 2 3 4 5 6 7 8 9",
    "kiwi lemon",
    "melon grape",
};

TEST(ScoreBm25, ShortQueriesAlwaysExpand) {
  // One query token: expansion adds "banana" from the best segment, which lifts segment 1, which
  // lacks the query word, above segment 2, which has it.
  const Ranking ranked = score_bm25(FRUIT, {"apple"});
  ASSERT_EQ(ranked.size(), 5u);
  EXPECT_EQ(ranked[0], 0u);
  EXPECT_EQ(ranked[1], 1u);
  EXPECT_EQ(ranked[2], 2u);
}

TEST(ScoreBm25, LongQueriesExpandOnlyWhenTheBestScoresAreClose) {
  // Five distinct tokens; the fourth best score is 0, so nothing is expanded and segment 1, which
  // holds no query token, stays behind segment 2.
  const Ranking ranked = score_bm25(FRUIT, {"apple", "fig", "plum", "lime", "pear"});
  EXPECT_EQ(ranked, (Ranking{0, 2, 1, 3, 4}));
}

TEST(ScoreBm25, LongQueriesExpandWhenTheBestScoresAreClose) {
  const Texts query = {"apple", "fig", "plum", "lime", "pear"};
  // The four best score alike (s1 = sk): the query expands by "banana", which moves the last
  // segment ahead of the one before it.
  const Texts flat = {"apple banana", "apple banana", "apple banana",
                      "apple banana", "lemon melon",  "banana kiwi"};
  EXPECT_EQ(score_bm25(flat, query), (Ranking{0, 1, 2, 3, 5, 4}));
  // The fourth best lies more than 15 % below the best: no expansion, zeros stay in index order.
  const Texts steep = {"apple banana", "apple banana",
                       "apple banana", "apple cherry cherry cherry cherry cherry",
                       "lemon melon",  "banana kiwi"};
  EXPECT_EQ(score_bm25(steep, query), (Ranking{0, 1, 2, 3, 4, 5}));
}

TEST(ExpansionTerms, WeightedByShareAndScoreTiesByBytes) {
  SegmentIndex index(Bm25Language::English,
                     {"kiwi kiwi lemon",
                      "alpha bravo charlie delta echo foxtrot golf hotel india "
                      "juliet kilo",
                      "melon grape", "apple"});
  // Segment 2 scores 0: it adds no candidate. "apple" is a query token.
  const auto terms = expansion_terms(index, {0, 1, 2, 3}, {2.0, 1.1, 0.0, 5.0}, {"appl"});
  ASSERT_EQ(terms.size(), 10u);
  EXPECT_EQ(terms[0].first, "kiwi");
  EXPECT_DOUBLE_EQ(terms[0].second, 2.0 / 3.0 * 2.0);
  EXPECT_EQ(terms[1].first, "lemon");
  EXPECT_DOUBLE_EQ(terms[1].second, 1.0 / 3.0 * 2.0);
  // Eleven terms of equal weight 0.1 compete for eight places: byte order decides.
  const Texts expected = {"alpha", "bravo", "charli", "delta", "echo", "foxtrot", "golf", "hotel"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(terms[2 + i].first, expected[i]);
    EXPECT_DOUBLE_EQ(terms[2 + i].second, 1.0 / 11.0 * 1.1);
  }
  EXPECT_TRUE(expansion_terms(index, {2}, {0.0, 0.0, 0.0, 0.0}, {}).empty());
}

TEST(ScoreBm25, NoExpansionWhenTheBestSegmentsHoldNothingNew) {
  // The scoring segments hold only the query token and one-character tokens; the others score 0
  // and lend no weights. Taking "1", "2", "x" or "y" as expansion terms would lift segment 0,
  // which holds three of them, above segment 1.
  const Texts segments = {"apple 1 2 x", "apple apple y", "kiwi", "lemon"};
  SegmentIndex index(Bm25Language::English, segments);
  const std::vector<double> scores = bm25_scores(index, {"appl"});
  ASSERT_GT(scores[1], scores[0]);
  EXPECT_TRUE(expansion_terms(index, rank_by_score(scores), scores, {"appl"}).empty());
  EXPECT_EQ(score_bm25(segments, {"apple"}), (Ranking{1, 0, 2, 3}));
}

std::string joined(const Texts& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i)
    out += (i ? " " : "") + parts[i];
  return out;
}

// The ranking as written: every score list over all segments, every weighted term scored.
Ranking literal_score_bm25(const Texts& segments, const Texts& words) {
  SegmentIndex index(bm25_language(joined(segments)), segments);
  Texts tokens = index.tokenizer.tokenize(joined(words));
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  const std::size_t n = segments.size();
  const std::size_t m = tokens.size();
  const std::vector<double> scores = bm25_scores(index, tokens);
  const Ranking ranked = rank_by_score(scores);
  if (n < 3 || m == 0) return ranked;
  const std::size_t k = std::min<std::size_t>(n, 4);
  if (m >= 5 && !(scores[ranked[0]] > 0 && scores[ranked[k - 1]] > 0 &&
                  scores[ranked[0]] <= scores[ranked[k - 1]] * 1.15))
    return ranked;
  const auto terms =
      expansion_terms(index, Ranking(ranked.begin(), ranked.begin() + k), scores, tokens);
  if (terms.empty()) return ranked;
  std::vector<std::pair<std::string, double>> weighted;
  for (const std::string& t : tokens)
    weighted.emplace_back(t, 0.5);
  double sum = 0;
  for (const auto& t : terms)
    sum += t.second;
  if (sum > 0)
    for (const auto& [t, w] : terms)
      weighted.emplace_back(t, 0.5 * w / sum);
  std::vector<double> expanded(n, 0.0);
  for (const auto& [t, w] : weighted) {
    const std::vector<double> part = bm25_scores(index, {t});
    for (std::size_t i = 0; i < n; ++i)
      expanded[i] += w * part[i];
  }
  return rank_by_score(expanded);
}

TEST(ScoreBm25, OneQueryServesManyTextsAsTheLiteralRanking) {
  // Words whose stems are not their own stems, stop words, one-character and non-Latin words,
  // and a German stretch so that some texts rank in another language.
  const Texts vocabulary = {
      "university", "universities", "running", "runner", "the",  "a",    "of",     "cluster",
      "latency",    "été",          "x",       "ΚΡΟΝΟΣ", "3.14", "e.g.", "report", "reports",
      "generously", "general",      "cat",     "cats",   "kiwi", "univ"};
  const std::string german =
      "Der schnelle braune Fuchs springt über den faulen Hund, während der Bauer von "
      "der alten Holzveranda aus zusieht und langsam seinen Kaffee trinkt.";
  // Fixed cases: a token that reaches the text only through its second tokenization
  // ("university" -> "univers" -> "univ").
  const std::pair<Texts, Texts> fixed[] = {
      {{"univ kiwi kiwi", "cat dog", "univ univ lemon melon", "report"}, {"university"}},
      {{"lemon univ", "univ kiwi", "cat", "dog cat", "report univ"}, {"university", "cat"}},
  };
  for (const auto& [segments, words] : fixed) {
    Bm25Query query(words);
    EXPECT_EQ(score_bm25(segments, query), literal_score_bm25(segments, words)) << joined(segments);
  }
  std::mt19937 rng(17);
  for (int round = 0; round < 40; ++round) {
    Texts words;
    const std::size_t count = 1 + rng() % 8;
    for (std::size_t i = 0; i < count; ++i)
      words.push_back(vocabulary[rng() % vocabulary.size()]);
    if (round % 5 == 0) words.push_back("Fuchs");
    Bm25Query query(words);
    for (int text = 0; text < 6; ++text) {
      Texts segments(2 + rng() % 7);
      for (std::string& segment : segments) {
        const std::size_t length = rng() % 9;
        for (std::size_t w = 0; w < length; ++w)
          segment += (w ? " " : "") + vocabulary[rng() % vocabulary.size()];
        if (text == 5) segment += " " + german;
      }
      EXPECT_EQ(score_bm25(segments, query), literal_score_bm25(segments, words))
          << joined(words) << " | " << joined(segments);
    }
  }
}

TEST(ScoreBm25, RepeatedAndSameStemWordsCountOnce) {
  EXPECT_EQ(score_bm25(FRUIT, {"apple", "apple", "apples", "APPLE"}), score_bm25(FRUIT, {"apple"}));
}

}  // namespace
}  // namespace quobrel
