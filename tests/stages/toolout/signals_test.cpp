#include "stages/toolout/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "request/request_text.h"
#include "select/keep_count.h"
#include "stages/shared/line_patterns.h"

namespace quobrel {
namespace {

const std::string kOneMarker = "[\u2026 1 line omitted \u2026]";

std::vector<std::size_t> kept_indexes(const std::vector<bool>& mask) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) out.push_back(i);
  return out;
}

TEST(SignalsTest, MarkerAndHeaderTexts) {
  EXPECT_EQ(omission_marker(1), kOneMarker);
  EXPECT_EQ(kOneMarker.size(), 24u);
  EXPECT_EQ(omission_marker(40), "[\u2026 40 lines omitted \u2026]");
  EXPECT_EQ(omission_marker(0), "[\u2026 0 lines omitted \u2026]");
  EXPECT_EQ(showing_header(30, 200),
            "[quobrel: showing 30 of 200 lines \u2014 re-run the tool for the full output]");
  EXPECT_TRUE(is_marker_line(omission_marker(1)));
  EXPECT_TRUE(is_marker_line(omission_marker(12345)));
  EXPECT_FALSE(is_marker_line(showing_header(1, 2)));
}

TEST(SignalsTest, LineSignals) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"ERROR: disk full", 1.0},
      {"Traceback (most recent call last):", 1.0},
      {"not ok 3 - parse", 1.0},
      {"3 failures", 1.0},
      {"3 errors", 1.0},
      {"AssertionError: x", 1.0},
      {"\tCaused by: java.io.EOFException", 1.0},  // a failure line, though indented
      {"TypeErrors are rare", 0.3},
      {"warning: variable never read", 0.6},
      {"DeprecationWarning", 0.6},
      {"Warnings: 0", 0.6},
      {"forewarn", 0.3},
      {"", 0.3},
      {"\tat frame", 0.5},
      {" indented", 0.5},
      {"  warning: indented", 0.6},
      {"  panic: indented", 1.0},
      {"plain", 0.3},
  };
  for (const auto& [line, expected] : cases) {
    auto signal = line_signal(line);
    ASSERT_TRUE(signal.ok()) << line;
    EXPECT_EQ(*signal, expected) << line;
  }
}

TEST(SignalsTest, ContextOverlap) {
  const ContextTerms none;
  EXPECT_EQ(context_overlap("alpha beta gamma", none), 0.0);
  const ContextTerms terms = {"alpha", "beta", "gamma", "delta", "straße"};
  const std::vector<std::pair<std::string, double>> cases = {
      {"alpha alpha alpha alpha alpha", 0.2},
      {"ALPHA and Beta", 0.4},
      {"alpha beta gamma", 0.6},
      {"alpha beta gamma delta", 0.6},
      {"nothing shared", 0.0},
      {"STRASSE Straße", 0.2},  // lower-casing keeps ß; "strasse" is another word
      {"alphabet", 0.0},
  };
  std::vector<std::string_view> lines;
  for (const auto& [line, expected] : cases)
    lines.push_back(line);
  const LineWords words(lines, terms);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [line, expected] = cases[i];
    EXPECT_DOUBLE_EQ(context_overlap(line, terms), expected) << line;
    EXPECT_DOUBLE_EQ(words.overlap(i), expected) << line;
  }
}

// Membership as a set of strings gives it: many words, alike in their first bytes, their ends
// and their lengths, inserted with repeats; other words of the same kinds are not members.
TEST(SignalsTest, ContextTermsAreASetOfWords) {
  std::mt19937 rng(5);
  const std::vector<std::string> stems = {"",        "a", "configuration", "x", "\u00e9t\u00e9",
                                          "12345678"};
  auto word = [&] {
    std::string w = stems[rng() % stems.size()];
    for (int n = static_cast<int>(rng() % 10); n > 0; --n)
      w += static_cast<char>('a' + rng() % 3);
    return w;
  };
  ContextTerms terms;
  std::set<std::string> oracle;
  for (int i = 0; i < 3000; ++i) {
    std::string w = word();
    oracle.insert(w);
    terms.insert(w);
  }
  EXPECT_EQ(terms.size(), oracle.size());
  std::string scratch;
  for (int i = 0; i < 20000; ++i) {
    const std::string w = word();
    EXPECT_EQ(terms.contains(w), oracle.contains(w)) << w;
    std::string upper = w;
    for (char& c : upper)
      c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (text::is_ascii(w))
      EXPECT_EQ(terms.contains_lowering_ascii(upper, scratch), oracle.contains(w)) << w;
  }
  EXPECT_FALSE(ContextTerms().contains(""));
  EXPECT_TRUE(ContextTerms({""}).contains(""));
}

// A line's words, split by stretches, are its lower_words, also where lower-casing lengthens a
// word (U+0130 takes three bytes lower-cased); one walk over the lines gives each line's context
// overlap and the keep-count estimate of the lines.
TEST(SignalsTest, LineWordsAreTheLowerWordsOfEachLine) {
  std::vector<std::string> texts = {
      "", "Alpha BETA gamma", "   ", "\u0130\u0130\u0130 x", "Stra\u00dfe, 3.14 and don't", "x"};
  for (int i = 0; i < 200; ++i)
    texts.push_back(std::string(i % 3, ' ') + "\u0130\u0130\u0130\u0130\u0130\u0130W" +
                    std::to_string(i));
  // Random lines of ASCII and other pieces, so that lines are cut into stretches.
  const std::vector<std::string> pieces = {
      "ab", "Cd", " ", "  ", "\t", "x.y", "3.14", "don't", "a_b", ",", "\u00e9", "\u00c9",
      "e\u0301", "\u200d", "\u00a0", "\u3000", "\u4e2d", "\u0663", "\u2026", "\u00d7", "\U0001f680",
      "\U0001f1e9", "\u05d0\"", ":", "\u0130", "'", ".", "\r", "_",
      // Words of more than eight bytes, in both cases.
      "ConfigurationFile", "INTERNATIONALIZATION", "internationalization", "Eight8Bytes"};
  std::mt19937 rng(31);
  for (int i = 0; i < 3000; ++i) {
    std::string line;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n)
      line += pieces[rng() % pieces.size()];
    texts.push_back(line);
  }
  const std::vector<std::string_view> lines(texts.begin(), texts.end());
  std::string scratch;
  for (const std::string_view line : lines) {
    std::vector<std::string> got;
    for_each_lower_word_of_line(line, scratch,
                                [&](std::string_view word) { got.emplace_back(word); });
    EXPECT_EQ(got, lower_words(line)) << line;
  }
  const ContextTerms terms = {"ab", "cd", "x.y", "3.14", "\u00e9", "\u4e2d", "don't", "a_b"};
  const LineWords words(lines, terms);
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_DOUBLE_EQ(words.overlap(i), context_overlap(lines[i], terms)) << lines[i];
  for (const std::uint64_t max : {std::uint64_t{3}, std::uint64_t{40}, std::uint64_t{400}})
    EXPECT_EQ(words.keep_count(3, max), estimate_keep_count(lines, 3, max)) << max;
}

TEST(SignalsTest, SelectLines) {
  // Four or fewer lines are all kept, whatever the budget.
  for (std::size_t n = 0; n <= 4; ++n)
    EXPECT_EQ(select_lines(std::vector<double>(n, 0.3), 0), std::vector<bool>(n, true));
  // Ten plain lines with budget 0 keep the two at each end.
  EXPECT_EQ(kept_indexes(select_lines(std::vector<double>(10, 0.3), 0)),
            (std::vector<std::size_t>{0, 1, 8, 9}));
  // Ties go to the lower index.
  const std::vector<double> ties = {0.3, 0.3, 0.5, 0.3, 0.5, 0.3, 0.3, 0.3};
  EXPECT_EQ(kept_indexes(select_lines(ties, 5)), (std::vector<std::size_t>{0, 1, 2, 6, 7}));
  // Every error line is kept beyond the budget.
  std::vector<double> errors(12, 0.3);
  errors[4] = 1.0;
  errors[5] = 1.6;
  errors[6] = 1.0;
  EXPECT_EQ(kept_indexes(select_lines(errors, 3)),
            (std::vector<std::size_t>{0, 1, 4, 5, 6, 10, 11}));
  // Fills by score up to the budget.
  std::vector<double> ranked(10, 0.3);
  ranked[3] = 0.9;
  ranked[7] = 0.5;
  ranked[5] = 0.5;
  EXPECT_EQ(kept_indexes(select_lines(ranked, 7)), (std::vector<std::size_t>{0, 1, 3, 5, 7, 8, 9}));
}

TEST(SignalsTest, FillByScoreNeverClears) {
  std::vector<bool> mask = {true, true, true, false};
  fill_by_score(mask, std::vector<double>{0.1, 0.1, 0.1, 0.9}, 2);
  EXPECT_EQ(mask, (std::vector<bool>{true, true, true, false}));
  fill_by_score(mask, std::vector<double>{0.1, 0.1, 0.1, 0.9}, 10);
  EXPECT_EQ(mask, (std::vector<bool>{true, true, true, true}));
}

// Against keeping by a full ordering (best score first, ties to the lower index, a NaN last):
// random masks, scores with many ties and a few NaNs, and targets below, at and beyond the
// entries, with masks longer or shorter than the scores.
TEST(SignalsTest, FillByScoreKeepsWhatAFullOrderingKeeps) {
  std::mt19937 rng(17);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = rng() % 60;
    std::vector<double> scores(n);
    for (double& score : scores)
      score = rng() % 25 == 0 ? std::nan("") : 0.1 * static_cast<double>(rng() % 8);
    std::vector<bool> mask(rng() % 4 == 0 ? n + rng() % 5 : n);
    for (std::size_t i = 0; i < mask.size(); ++i)
      mask[i] = rng() % 4 == 0;
    const std::uint64_t target = rng() % (n + 10);
    std::vector<bool> want = mask;
    const std::size_t m = std::min(want.size(), scores.size());
    std::vector<std::size_t> order(m);
    for (std::size_t i = 0; i < m; ++i)
      order[i] = i;
    const auto key = [&](std::size_t i) { return std::isnan(scores[i]) ? -1e300 : scores[i]; };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
    auto kept = static_cast<std::uint64_t>(std::count(want.begin(), want.end(), true));
    for (const std::size_t i : order) {
      if (kept >= target) break;
      if (want[i]) continue;
      want[i] = true;
      ++kept;
    }
    fill_by_score(mask, scores, target);
    ASSERT_EQ(mask, want) << round;
  }
}

TEST(SignalsTest, KeepTop) {
  EXPECT_EQ(keep_top(std::vector<double>(20, 1.0), 20), std::vector<bool>(20, true));
  std::vector<double> scores(21);
  for (std::size_t i = 0; i < scores.size(); ++i)
    scores[i] = static_cast<double>(i % 7);  // ties broken by index
  const auto mask = keep_top(scores, 20);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), true), 20);
  EXPECT_TRUE(mask.front());
  EXPECT_TRUE(mask.back());
  // Dropped: the lowest score among 1..19 with the highest index (score 0 at index 14, since
  // index 7 ties with it and wins by its lower index).
  EXPECT_FALSE(mask[14]);
  // First and last stay even with k below 2.
  EXPECT_EQ(keep_top(std::vector<double>{0.0, 5.0, 0.0}, 0),
            (std::vector<bool>{true, false, true}));
  EXPECT_EQ(keep_top(std::vector<double>{0.0, 5.0, 4.0, 0.0}, 3),
            (std::vector<bool>{true, true, false, true}));
}

TEST(SignalsTest, PushOmission) {
  std::vector<std::string> out;
  EXPECT_FALSE(push_omission({}, out));
  EXPECT_TRUE(out.empty());

  const std::string b24(24, 'x'), b25(25, 'y');
  std::vector<std::string_view> run24 = {b24};
  EXPECT_FALSE(push_omission(run24, out));  // 24 + 1 is not below 24 + 1
  EXPECT_EQ(out, (std::vector<std::string>{b24}));

  out.clear();
  std::vector<std::string_view> run25 = {b25};
  EXPECT_TRUE(push_omission(run25, out));
  EXPECT_EQ(out, (std::vector<std::string>{kOneMarker}));

  out.clear();
  std::vector<std::string_view> two = {"a", "b"};
  EXPECT_FALSE(push_omission(two, out));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));

  out.clear();
  const std::string b30(30, 'z');
  std::vector<std::string_view> forty(40, b30);
  EXPECT_TRUE(push_omission(forty, out));
  EXPECT_EQ(out, (std::vector<std::string>{"[\u2026 40 lines omitted \u2026]"}));
}

TEST(SignalsTest, MarkerOnlyWhereStrictlyShorter) {
  // Runs whose lines (with their feeds) cost exactly the marker and its feed stay; one byte more
  // and the marker replaces them. Counts of one and two digits.
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{9}, std::size_t{10}}) {
    const std::size_t marker_cost = omission_marker(n).size() + 1;
    for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
      // n - 1 empty lines (one byte each) and one line making up the rest.
      const std::string last(marker_cost + extra - (n - 1) - 1, 'x');
      std::vector<std::string_view> run(n - 1, std::string_view());
      run.push_back(last);
      std::vector<std::string> out;
      EXPECT_EQ(push_omission(run, out), extra == 1) << n << " " << extra;
      EXPECT_EQ(out.size(), extra == 1 ? 1 : n) << n << " " << extra;
      EXPECT_EQ(
          assemble_kept(run, std::vector<bool>(n, false)).starts_with("[quobrel: showing 0 of "),
          extra == 1)
          << n << " " << extra;
    }
  }
}

TEST(SignalsTest, FinishCondensed) {
  EXPECT_EQ(finish_condensed({"a", "b"}, 9), "a\nb");
  EXPECT_EQ(finish_condensed({}, 0), "");
  EXPECT_EQ(finish_condensed({"a", kOneMarker, "b"}, 3),
            showing_header(2, 3) + "\na\n" + kOneMarker + "\nb");
  // A tool line of marker form counts as a marker by its text.
  EXPECT_EQ(finish_condensed({"[\u2026 x omitted \u2026]", "b"}, 7),
            showing_header(1, 7) + "\n[\u2026 x omitted \u2026]\nb");
}

TEST(SignalsTest, AssembleKept) {
  // 200 lines, 30 kept in three blocks, three long removed runs: header K = 30, N = 200.
  std::vector<std::string> storage;
  for (int i = 0; i < 200; ++i)
    storage.push_back("line number " + std::to_string(i) + " of the output");
  std::vector<std::string_view> lines(storage.begin(), storage.end());
  std::vector<bool> mask(200, false);
  for (int i = 0; i < 10; ++i) {
    mask[i] = true;
    mask[100 + i] = true;
    mask[150 + i] = true;
  }
  const std::string out = assemble_kept(lines, mask);
  const auto out_lines = text_lines(out);
  ASSERT_EQ(out_lines.size(), 34u);
  EXPECT_EQ(out_lines[0], showing_header(30, 200));
  EXPECT_EQ(out_lines[1], lines[0]);
  EXPECT_EQ(out_lines[11], "[\u2026 90 lines omitted \u2026]");
  EXPECT_EQ(out_lines[12], lines[100]);
  EXPECT_EQ(out_lines[33], "[\u2026 40 lines omitted \u2026]");
  // Every kept line appears in the input, in order.
  std::size_t at = 0;
  for (std::size_t i = 1; i < out_lines.size(); ++i) {
    if (is_marker_line(out_lines[i])) continue;
    while (at < lines.size() && lines[at] != out_lines[i])
      ++at;
    ASSERT_LT(at, lines.size()) << out_lines[i];
  }

  // Runs too short for a marker stay, and no header comes.
  std::vector<std::string_view> short_lines = {"a", "b", "c", "d"};
  EXPECT_EQ(assemble_kept(short_lines, {true, false, true, false}), "a\nb\nc\nd");
  // A mask shorter than the lines keeps the rest.
  EXPECT_EQ(assemble_kept(short_lines, {true}), "a\nb\nc\nd");
}

}  // namespace
}  // namespace quobrel
