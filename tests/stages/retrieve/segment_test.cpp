#include "stages/retrieve/segment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "text/unicode.h"

namespace quobrel {
namespace {

using Texts = std::vector<std::string>;

// The depth walk as written: step towards a neighbour while its similarity is not lower.
std::vector<double> walked_depths(const std::vector<double>& sims) {
  std::vector<double> depths;
  for (std::size_t i = 0; i < sims.size(); ++i) {
    double lpeak = sims[i];
    for (std::size_t j = i; j > 0 && sims[j - 1] >= sims[j]; --j)
      lpeak = std::max(lpeak, sims[j - 1]);
    double rpeak = sims[i];
    for (std::size_t j = i; j + 1 < sims.size() && sims[j + 1] >= sims[j]; ++j)
      rpeak = std::max(rpeak, sims[j + 1]);
    depths.push_back((lpeak - sims[i]) + (rpeak - sims[i]));
  }
  return depths;
}

TEST(SegmentText, FirstWayWithMoreThanOneUnitWins) {
  struct Case {
    const char* name;
    std::string text;
    Texts segments;
    const char* joiner;
  };
  const Case cases[] = {
      {"two paragraphs", "a\n\nb", {"a", "b"}, "\n\n"},
      {"empty piece between separators", "a\n\n\n\nb", {"a", "b"}, "\n\n"},
      {"odd line feeds", "  a \n\n\nb\n\n", {"a", "b"}, "\n\n"},
      {"carriage returns break the separator", "a\r\n\r\nb", {"a", "b"}, "\n"},
      {"five sentences on three lines",
       "One is here. Two is here.\nThree is here.\n  Four is here. Five is here.  ",
       {"One is here. Two is here.", "Three is here.", "Four is here. Five is here."},
       "\n"},
      {"five sentences on one line",
       "  One is here. Two is here. Three is here. Four is here. Five is here. ",
       {"One is here. Two is here. Three is here. Four is here. Five is here."},
       "\n\n"},
      {"empty text", "", {""}, "\n\n"},
      {"blank text", " \n\t \n", {""}, "\n\n"},
      // Sentences sharing no words: every depth is 0, so lines decide.
      {"six unrelated sentences",
       "Apples grow. Rockets launch. Pianos sound. Glaciers melt. Lawyers argue. Volcanoes erupt.",
       {"Apples grow. Rockets launch. Pianos sound. Glaciers melt. Lawyers argue. Volcanoes "
        "erupt."},
       "\n\n"},
  };
  for (const Case& c : cases) {
    const Segmentation seg = segment_text(c.text);
    EXPECT_EQ(seg.segments, c.segments) << c.name;
    EXPECT_EQ(seg.joiner, c.joiner) << c.name;
  }
}

TEST(SegmentText, TextTilingCutsBetweenTopics) {
  const std::string cats =
      "Cats chase mice around barns. Cats sleep near warm barns. Mice fear cats in barns. "
      "Barns shelter cats and mice. ";
  const std::string rockets =
      "Rockets burn fuel during launch. Rocket fuel burns very hot. Launch pads hold rockets "
      "upright. Fuel tanks feed rocket engines.";
  const Segmentation seg = segment_text(cats + rockets);
  EXPECT_EQ(seg.joiner, " ");
  ASSERT_EQ(seg.segments.size(), 2u);
  EXPECT_EQ(seg.segments[0] + " ", cats);
  EXPECT_EQ(seg.segments[1], rockets);
}

TEST(SplitSentences, TrimmedNonEmptyPiecesInOrder) {
  struct Case {
    std::string text;
    Texts sentences;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"Hello there.  How are you?\n\nFine!", {"Hello there.", "How are you?", "Fine!"}},
      {"No end at all", {"No end at all"}},
      // Punctuation alone is still a sentence.
      {"First one.\n...\nLast one.", {"First one.", "...", "Last one."}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> got = split_sentences(c.text);
    EXPECT_EQ(Texts(got.begin(), got.end()), c.sentences) << c.text;
  }
}

TEST(SplitSentences, SameSentencesAsOverTheWholeText) {
  // Long enough to be segmented in pieces: cuts fall after line feeds, which always end a
  // sentence; the rules around them must come out as over the whole text.
  const char* const parts[] = {
      "Mr. Smith went.",   " ",    "\n",     "\r\n",  "e.g. this", "(quoted.) ", "Next one! ",
      "lower case. again", "\n\n", "\u0301", "3.14 ", "?\n"};
  std::mt19937 rng(9);
  std::string text;
  while (text.size() < 300000)
    text += parts[rng() % std::size(parts)];
  std::vector<std::string_view> whole;
  const std::vector<std::size_t> bounds = text::sentence_boundaries(text);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::string_view s =
        text::trim(std::string_view(text).substr(bounds[i], bounds[i + 1] - bounds[i]));
    if (!s.empty()) whole.push_back(s);
  }
  const std::vector<std::string_view> split = split_sentences(text);
  ASSERT_EQ(split.size(), whole.size());
  for (std::size_t i = 0; i < split.size(); ++i) {
    ASSERT_EQ(split[i].data(), whole[i].data()) << i;
    ASSERT_EQ(split[i].size(), whole[i].size()) << i;
  }
}

// Sentences held as offsets give the same views as the list, with 32-bit offsets and with the
// 64-bit ones of texts past 4 GiB (forced here by a limit of 0), also when appended part by part.
TEST(TextPieces, SameSentencesAsTheList) {
  const char* const parts[] = {"One. ", "Two? ", "\n", "\u00e9t\u00e9. ", "  ", "x", "\n\n"};
  std::mt19937 rng(17);
  std::string text;
  while (text.size() < 100000)
    text += parts[rng() % std::size(parts)];
  const std::string_view view(text);
  const std::vector<std::string_view> split = split_sentences(view);
  ASSERT_GT(split.size(), 1000u);
  for (const std::size_t limit : {std::size_t{0}, std::size_t{4294967295u}}) {
    TextPieces whole(view, limit);
    append_sentences(view, whole);
    TextPieces halves(view, limit);
    const std::size_t cut = view.find('\n', view.size() / 2) + 1;
    append_sentences(view.substr(0, cut), halves);
    append_sentences(view.substr(cut), halves);
    EXPECT_EQ(whole.wide(), limit == 0);
    ASSERT_EQ(whole.size(), split.size());
    ASSERT_EQ(halves.size(), split.size());
    for (std::size_t i = 0; i < split.size(); ++i) {
      ASSERT_EQ(whole[i].data(), split[i].data()) << i;
      ASSERT_EQ(whole[i].size(), split[i].size()) << i;
      ASSERT_EQ(halves[i].data(), split[i].data()) << i;
      ASSERT_EQ(halves[i].size(), split[i].size()) << i;
    }
  }
}

TEST(TermCounts, CountsOccurrencesOverTheRunSortedByWord) {
  const std::vector<std::vector<std::string>> words = {{"b", "a"}, {"a", "c", "a"}, {"d"}};
  EXPECT_EQ(term_counts(words, 0, 2), (TermCounts{{"a", 3.0}, {"b", 1.0}, {"c", 1.0}}));
  EXPECT_EQ(term_counts(words, 2, 3), (TermCounts{{"d", 1.0}}));
  EXPECT_TRUE(term_counts(words, 1, 1).empty());
}

TEST(NonblankLines, TrimmedAndBlankLinesSkipped) {
  EXPECT_EQ(nonblank_lines("a\n\n  b  \r\n\t\nc\n"), (Texts{"a", "b", "c"}));
  EXPECT_EQ(nonblank_lines(""), Texts{});
  EXPECT_EQ(nonblank_lines("\n\n"), Texts{});
  EXPECT_EQ(nonblank_lines("only"), Texts{"only"});
}

TEST(TilingWords, OneCharacterWordsAndStopWordsNeverCount) {
  const std::string text = "I purred at a cat. The cat purred at me.";
  const std::vector<std::string_view> sentences = split_sentences(text);
  const auto words = tiling_words(text, sentences);
  ASSERT_EQ(words.size(), 2u);
  // "i", "a" are one character; "at", "the", "me" are English stop words.
  EXPECT_EQ(words[0], (Texts{"purred", "cat"}));
  EXPECT_EQ(words[1], (Texts{"cat", "purred"}));
}

TEST(GapSimilarities, CosineOfTwoSentencesOnEachSide) {
  const std::vector<std::vector<std::string>> words = {{"x"}, {"x"}, {"y"}, {}};
  const std::vector<double> sims = gap_similarities(words);
  ASSERT_EQ(sims.size(), 3u);
  // Gap 0: {x:1} against {x:1, y:1}: 1 / (1 * sqrt 2).
  EXPECT_DOUBLE_EQ(sims[0], 1.0 / std::sqrt(2.0));
  // Gap 1: {x:2} against {y:1}: nothing shared.
  EXPECT_DOUBLE_EQ(sims[1], 0.0);
  // Gap 2: right side holds no word.
  EXPECT_DOUBLE_EQ(sims[2], 0.0);
}

TEST(DepthScores, PeaksOnEitherSide) {
  const std::vector<double> sims = {0.9, 0.5, 0.2, 0.4, 0.4, 0.8, 0.1};
  const std::vector<double> depths = depth_scores(sims);
  ASSERT_EQ(depths.size(), sims.size());
  EXPECT_DOUBLE_EQ(depths[2], (0.9 - 0.2) + (0.8 - 0.2));
  EXPECT_DOUBLE_EQ(depths[0], 0.0);
  EXPECT_DOUBLE_EQ(depths[6], 0.8 - 0.1);
  EXPECT_EQ(depths, walked_depths(sims));
}

TEST(DepthScores, SameAsTheWalkOnRandomAndFlatSimilarities) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<double> sims(1 + rng() % 40);
    // Few distinct values, so plateaus are common.
    for (double& s : sims)
      s = static_cast<double>(rng() % 4) / 4.0;
    EXPECT_EQ(depth_scores(sims), walked_depths(sims));
  }
  const std::vector<double> flat(1000, 0.5);
  EXPECT_EQ(depth_scores(flat), std::vector<double>(1000, 0.0));
}

TEST(TilingBoundaries, EveryTestMustHold) {
  struct Case {
    const char* name;
    std::vector<double> sims;
    std::vector<double> depths;
    std::vector<std::size_t> boundaries;
  };
  const Case cases[] = {
      // Six sentences: gaps 0 and 4 would leave a single sentence on one side.
      {"edges", {0.0, 1.0, 1.0, 1.0, 0.0}, {1.0, 0.0, 0.0, 0.0, 1.0}, {}},
      {"middle gap", {1.0, 1.0, 0.0, 1.0, 1.0}, {0.0, 0.0, 2.0, 0.0, 0.0}, {2}},
      // Gaps 1 and 2 both qualify; 2 would close a one-sentence segment.
      {"neighbours", {1.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0}, {0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0}, {1}},
      {"no positive depth", {0.3, 0.3, 0.3, 0.3, 0.3}, {0.0, 0.0, 0.0, 0.0, 0.0}, {}},
      // Mean similarity 0.5, threshold 0.3: the gap at exactly 0.3 passes.
      {"similarity at threshold", {0.6, 0.6, 0.3, 0.6, 0.4}, {0.0, 0.0, 1.0, 0.0, 0.0}, {2}},
      {"similarity above threshold", {0.6, 0.6, 0.31, 0.6, 0.4}, {0.0, 0.0, 1.0, 0.0, 0.0}, {}},
      // Positive depths 1 and 3: mean 2, std 1, threshold 2.5; equal 3 passes, 1 does not.
      {"depth threshold",
       {0.5, 0.0, 0.5, 0.5, 0.0, 0.5, 0.5, 0.5},
       {0.0, 1.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0},
       {4}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tiling_boundaries(c.sims, c.depths), c.boundaries) << c.name;
}

TEST(TilingBoundaries, DepthExactlyAtThresholdPasses) {
  // Equal positive depths: mean 1, std 0, so the threshold is exactly 1. All similarities are 0,
  // as is their threshold.
  const std::vector<double> sims(9, 0.0);
  const std::vector<double> depths = {0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0};
  EXPECT_EQ(tiling_boundaries(sims, depths), (std::vector<std::size_t>{2, 6}));
}

TEST(SplitOversize, HalvesLongSegmentsNearTheirMiddle) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> lengths;
    std::vector<std::size_t> boundaries;
    std::vector<std::size_t> split;
  };
  const Case cases[] = {
      {"four of 400", {400, 400, 400, 400}, {}, {1}},
      {"tie takes the smaller", {401, 100, 200, 100, 401}, {}, {1}},
      {"exactly 1200 in all", {300, 300, 300, 300}, {}, {}},
      {"1201 with four sentences", {300, 300, 300, 301}, {}, {1}},
      {"1201 with three sentences", {400, 400, 401}, {}, {}},
      {"existing boundary kept", {600, 10, 600, 10, 10, 10}, {1}, {1}},
      // Each pass halves what is still too long.
      {"repeated passes", std::vector<std::uint64_t>(16, 200), {}, {3, 7, 11}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split_oversize(c.lengths, c.boundaries), c.split) << c.name;
}

TEST(SplitOversize, SegmentOfExactly1200IsKeptWhole) {
  // Boundary at 1: the first segment is 1200 characters, the second 1201.
  const std::vector<std::uint64_t> lengths = {600, 600, 300, 300, 300, 301};
  EXPECT_EQ(split_oversize(lengths, {1}), (std::vector<std::size_t>{1, 3}));
}

TEST(SegmentText, OversizeTopicSegmentsAreSplit) {
  // Two topics, each of four long sentences: each topic segment is split in two.
  auto sentence = [](const std::string& words) {
    std::string s;
    while (s.size() < 390)
      s += words + " ";
    return s.substr(0, s.find_last_of(' ')) + ".";
  };
  std::string text;
  for (int i = 0; i < 4; ++i)
    text += sentence("Cats chase mice around barns") + " ";
  for (int i = 0; i < 4; ++i)
    text += sentence("Rockets burn fuel during launch") + " ";
  const Segmentation seg = segment_text(text);
  EXPECT_EQ(seg.joiner, " ");
  ASSERT_EQ(seg.segments.size(), 4u);
  for (const std::string& s : seg.segments)
    EXPECT_EQ(std::count(s.begin(), s.end(), '.'), 2) << s;
}

TEST(SegmentText, OneParagraphOfIdenticalSentences) {
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "The server restarted after the update. ";
  const Segmentation seg = segment_text(text);
  // Flat similarity: no depth, no line break, so the whole text is the only unit.
  ASSERT_EQ(seg.segments.size(), 1u);
  EXPECT_EQ(seg.joiner, "\n\n");
}

}  // namespace
}  // namespace quobrel
