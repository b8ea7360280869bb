#include "stages/toolout/template.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "config/support.h"
#include "stages/shared/line_patterns.h"
#include "text/bit_count.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

const std::optional<std::string> NO_TELEMETRY;

}  // namespace

void PrintTo(const FoldResult& r, std::ostream* os) {
  *os << (r.folded ? "folded " : "unfolded ") << ::testing::PrintToString(r.text);
}

namespace {

FoldResult fold(std::string_view text) {
  return fold_templates(text, TelemetryTarget{&NO_TELEMETRY});
}

std::string joined(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

TEST(FoldTemplates, Examples) {
  struct Case {
    const char* name;
    std::string input;
    FoldResult expected;
  };
  const std::string fetch =
      joined({"fetch 1 ok", "other line here", "fetch 22 ok", "something else", "fetch 333 ok"});
  const std::string names =
      joined({"user alice logged in", "--", "user grace logged in", "--", "user bruce logged in"});
  const std::string coded =
      joined({"user al1ce logged in", "--", "user gr2ce logged in", "--", "user br3ce logged in"});
  const std::string half_coded = joined({"user al1ce logged in", "--", "user gr2ce logged in", "--",
                                         "user bruce logged in", "--", "user grace logged in"});
  const std::string under_half = half_coded + "\n--\nuser jesse logged in";
  const Case cases[] = {
      {"run of three",
       "GET /api/1 200\nGET /api/2 200\nGET /api/3 200\n",
       {"GET /api/{} {} [\xC3\x97"
        "3: (1..3; 200)]",
        true}},
      {"run inside other lines",
       "start\nGET /api/1 200\nGET /api/2 200\nGET /api/3 200\nend",
       {"start\nGET /api/{} {} [\xC3\x97"
        "3: (1..3; 200)]\nend",
        true}},
      {"two like lines are no run",
       "GET /api/1 200\nGET /api/2 200\nother",
       {"GET /api/1 200\nGET /api/2 200\nother", false}},
      // The run is broken; the three lines still cluster in pass B, under another template.
      {"a different line breaks the run",
       "GET /api/1 200\nother\nGET /api/2 200\nGET /api/3 200",
       {"GET {} 200 [\xC3\x97"
        "3: (/api/1) (/api/2) (/api/3)]\nother",
        true}},
      {"fold not shorter", "a 1\na 2\na 3", {"a 1\na 2\na 3", false}},
      // The fold line "abcd {} [×3: (1..3)]" is 21 bytes, as are the three lines with their
      // newlines: not shorter. One letter more makes it 22 against 24.
      {"run fold as long as its lines",
       "abcd 1\nabcd 2\nabcd 3",
       {"abcd 1\nabcd 2\nabcd 3", false}},
      {"run fold one byte shorter",
       "abcde 1\nabcde 2\nabcde 3",
       {"abcde {} [\xC3\x97"
        "3: (1..3)]",
        true}},
      {"cluster fold as long as its lines",
       "abcd 1\n-\nabcd 2\n-\nabcd 3",
       {"abcd 1\n-\nabcd 2\n-\nabcd 3", false}},
      {"cluster fold shorter",
       "abcde 1\n-\nabcde 2\n-\nabcde 3",
       {"abcde {} [\xC3\x97"
        "3: (1..3)]\n-\n-",
        true}},
      {"templates without slots", "OK\nOK\nOK", {"OK\nOK\nOK", false}},
      {"fetch cluster",
       fetch,
       {"fetch {} ok [\xC3\x97"
        "3: (1) (22) (333)]\nother line here\nsomething else",
        true}},
      {"names fail the digit rule", names, {names, false}},
      {"coded names pass it",
       coded,
       {"user {} logged in [\xC3\x97"
        "3: (al1ce) (gr2ce) (br3ce)]\n--\n--",
        true}},
      // Digit-like values on half of the lines suffice; on fewer they do not.
      {"digit rule at half",
       half_coded,
       {"user {} logged in [\xC3\x97"
        "4: (al1ce) (gr2ce) (bruce) (grace)]\n--\n--\n--",
        true}},
      {"digit rule below half", under_half, {under_half, false}},
      {"blank lines never fold", "   \n   \n   \n\t\n", {"   \n   \n   \n\t", false}},
      {"fold lines are not clustered again",
       joined({"x 1 [\xC3\x97"
               "3: (1) (2) (3)]",
               "-",
               "x 2 [\xC3\x97"
               "3: (1) (2) (3)]",
               "-",
               "x 3 [\xC3\x97"
               "3: (1) (2) (3)]"}),
       {joined({"x 1 [\xC3\x97"
                "3: (1) (2) (3)]",
                "-",
                "x 2 [\xC3\x97"
                "3: (1) (2) (3)]",
                "-",
                "x 3 [\xC3\x97"
                "3: (1) (2) (3)]"}),
        false}},
      {"one line", "GET /api/1 200\r\n", {"GET /api/1 200\r\n", false}},
      {"two lines", "a 1\r\na 2\r\n", {"a 1\r\na 2\r\n", false}},
      {"empty", "", {"", false}},
      // A literal "{}" would read as a slot of the fold line: such lines fold with nothing.
      {"literal braces",
       "payload={} id=1\npayload={} id=2\npayload={} id=3",
       {"payload={} id=1\npayload={} id=2\npayload={} id=3", false}},
      {"literal braces end a run and join no cluster",
       "GET /api/1 200\nGET /api/2 200\nGET /api/{} 200\nGET /api/4 200\nGET /api/5 200",
       {"GET {} 200 [\xC3\x97"
        "4: (/api/1) (/api/2) (/api/4) (/api/5)]\nGET /api/{} 200",
        true}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fold(c.input), c.expected) << c.name;
}

// A line the consensus misstates (its literal differs) stays in place; the others fold.
TEST(FoldTemplates, ClusterFoldsOnlyLinesItGivesBack) {
  std::string text;
  for (int n = 11; n <= 20; ++n) {
    text += "case " + std::to_string(n) + " finished in 5ms: " + (n == 14 ? "failed" : "passed");
    text += "\n-- stage " + std::string(1, static_cast<char>('a' + n - 11)) + "\n";
  }
  std::string expected =
      "case {} finished in 5ms: passed [\xC3\x97"
      "9: (11) (12) (13) (15) (16) (17) (18) (19) (20)]";
  for (int n = 11; n <= 20; ++n) {
    if (n == 14) expected += "\ncase 14 finished in 5ms: failed";
    expected += "\n-- stage " + std::string(1, static_cast<char>('a' + n - 11));
  }
  EXPECT_EQ(fold(text), (FoldResult{expected, true}));
}

// The lines the consensus gives back fold if three or more remain; otherwise nothing folds.
TEST(FoldTemplates, ClusterFoldsWhatRemainsAfterFiltering) {
  // One bucket: "on" and "in" share the sampled characters. Consensus "job {} state: on".
  const std::string text =
      joined({"job 11 state: on", "x", "job 12 state: on", "y", "job 13 state: in", "z",
              "job 14 state: in", "w", "job 15 state: on"});
  EXPECT_EQ(fold(text),
            (FoldResult{joined({"job {} state: on [\xC3\x97"
                                "3: (11) (12) (15)]",
                                "x", "y", "job 13 state: in", "z", "job 14 state: in", "w"}),
                        true}));
  // Consensus "run {} ab yc end" gives back only the third line.
  const std::string fewer = joined({"run 11 ab xc end", "run 12 ab xc end", "run 13 ab yc end",
                                    "run 14 ac yc end", "run 15 ac yc end"});
  EXPECT_EQ(fold(fewer), (FoldResult{fewer, false}));
}

// Long lines and short lines with the same token set share a cluster; the consensus of the long
// sample lines is long. The short lines cannot be given back by it and stay; the long lines fold.
TEST(FoldTemplates, ShortLinesStayOutOfALongConsensus) {
  std::string tail;
  for (int k = 0; k < 40; ++k)
    tail += " a b";
  std::string text;
  std::string expected = "{}" + tail +
                         " [\xC3\x97"
                         "5: (1..5)]";
  for (int i = 1; i <= 5; ++i) {
    text += std::to_string(i) + tail + "\ny\n";
    expected += "\ny";
  }
  for (int i = 6; i < 200; ++i) {
    text += std::to_string(i) + " a b\nx\n";
    expected += "\n" + std::to_string(i) + " a b\nx";
  }
  EXPECT_EQ(fold(text), (FoldResult{expected, true}));
}

TEST(FoldTemplates, WritesMissedFoldsOfItsSummaries) {
  testing_support::TempDir tmp;
  const std::optional<std::string> dir = tmp.path().string();
  const std::string text =
      "tick 2024-01-01 10:00:00 ok\ntick 2024-01-01 10:00:05 ok\ntick 2024-01-01 10:00:06 ok";
  const FoldResult result = fold_templates(text, TelemetryTarget{&dir});
  EXPECT_TRUE(result.folded);
  std::ifstream in(tmp.path() / "missed_folds.jsonl");
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(),
            "{\"kind\":\"missed_fold\",\"reason\":\"irregular_step\",\"count\":3,\"sample\":"
            "[\"2024-01-01 10:00:00\",\"2024-01-01 10:00:05\",\"2024-01-01 10:00:06\"]}\n");
}

// Pass A's fold line of whole timestamps is longer than the run and is not used; its summary
// still reports the column. Pass B then folds the lines under "2024-01-01 {}" and reports the
// times: one record per summary made.
TEST(FoldTemplates, ReportsMissedFoldsOfUnusedFoldLines) {
  testing_support::TempDir tmp;
  const std::optional<std::string> dir = tmp.path().string();
  const std::string text = "2024-01-01 10:00:00\n2024-01-01 10:00:05\n2024-01-01 10:00:06";
  EXPECT_EQ(fold_templates(text, TelemetryTarget{&dir}),
            (FoldResult{"2024-01-01 {} [\xC3\x97"
                        "3: (10:00:00) (10:00:05) (10:00:06)]",
                        true}));
  std::ifstream in(tmp.path() / "missed_folds.jsonl");
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(),
            "{\"kind\":\"missed_fold\",\"reason\":\"irregular_step\",\"count\":3,\"sample\":"
            "[\"2024-01-01 10:00:00\",\"2024-01-01 10:00:05\",\"2024-01-01 10:00:06\"]}\n"
            "{\"kind\":\"missed_fold\",\"reason\":\"unsupported_shape\",\"count\":3,\"sample\":"
            "[\"10:00:00\",\"10:00:05\",\"10:00:06\"]}\n");
}

TEST(ExtractSlotValues, Cases) {
  struct Case {
    std::string_view consensus;
    std::string_view line;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"fetch {} ok", "fetch 22 ok", {"22"}},
      {"a {} b", "a x y b", {"x y"}},
      {"a {}", "a x  y", {"x y"}},
      {"a {} b", "a b", {""}},
      {"{} b {}", "x b y z", {"x", "y z"}},
      {"case {} finished in 5ms: passed", "case 14 finished in 5ms: failed", {"14"}},
      {"a {} c", "z x c", {"z x"}},  // "a" is missing: nothing consumed
      {"{}", "", {""}},
      {"{} {} b", "x y b z", {"x y", ""}},  // adjacent slots share their anchor
      {"no slots", "no slots", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(extract_slot_values(c.consensus, c.line), c.values) << c.consensus << " / " << c.line;
}

TEST(ConsensusTemplate, ThresholdsTiesAndMergedSlots) {
  auto tokens = [](std::initializer_list<std::string_view> lines) {
    std::vector<std::vector<std::string_view>> out;
    for (std::string_view line : lines)
      out.push_back(text::split_white_space(line));
    return out;
  };
  // Ten lines: a literal needs 5.
  EXPECT_EQ(consensus_template(
                tokens({"a x", "a x", "a x", "a x", "a x", "a 1", "a 2", "a 3", "a 4", "a 5"})),
            "a x");
  EXPECT_EQ(consensus_template(
                tokens({"a x", "a x", "a x", "a x", "a 0", "a 1", "a 2", "a 3", "a 4", "a 5"})),
            "a {}");
  // Three lines: 2 suffice.
  EXPECT_EQ(consensus_template(tokens({"a x", "a x", "a y"})), "a x");
  EXPECT_EQ(consensus_template(tokens({"a x", "a y", "a z"})), "a {}");
  // A tie at the top count makes a slot.
  EXPECT_EQ(consensus_template(tokens({"a x", "a x", "a y", "a y"})), "a {}");
  // Neighbouring variable positions merge into one slot; ragged lines count where they reach.
  EXPECT_EQ(consensus_template(tokens({"a 1 2 b", "a 3 4 b", "a 5 6 b"})), "a {} b");
  EXPECT_EQ(consensus_template(tokens({"a 1", "a 2 c", "a 3 c"})), "a {} c");
  EXPECT_EQ(consensus_template(tokens({"p 1"})), "p 1");
}

TEST(ShapeKeyOf, TokenCountAndFivePoints) {
  const ShapeKey key = shape_key(
      "ab  c\xC3\xA9"
      "d e");
  // Characters: a b ' ' ' ' c é d ' ' e (n = 9): positions 0, 2, 4, 6, 8.
  EXPECT_EQ(key.token_count, 3u);
  EXPECT_EQ(key.points, (std::array<char32_t, 5>{U'a', U' ', U'c', U'd', U'e'}));
  EXPECT_EQ(shape_key("x").points, (std::array<char32_t, 5>{U'x', U'x', U'x', U'x', U'x'}));
  EXPECT_EQ(shape_key("").token_count, 0u);
  EXPECT_EQ(shape_key("user alice logged in"), shape_key("user grace logged in"));
  EXPECT_NE(shape_key("fetch 1 ok"), shape_key("fetch 22 ok"));
  // The token count is the number of White_Space-separated tokens, ASCII or not.
  for (const std::string_view line :
       {" lead", "trail ", "  two\tspaced\v\fout  ", "\x1f\x1c x", "a\u00a0b\u3000c",
        "\u00e9 \u00e9", " ", "\t\t", "x\u2028y\u0085z", "\u200b a"}) {
    EXPECT_EQ(shape_key(line).token_count, text::split_white_space(line).size()) << line;
  }
}

// Against the key read off the line's decoded points, on random lines of ASCII, other
// characters, White_Space of both kinds and invalid bytes, shorter and longer than the lines
// whose points are held while they are decoded.
TEST(ShapeKeyOf, AgreesWithTheDecodedPoints) {
  const auto reference = [](std::string_view line) {
    std::vector<char32_t> points;
    for (std::size_t pos = 0; pos < line.size();)
      points.push_back(text::decode_utf8(line, pos));
    ShapeKey key;
    bool in_token = false;
    for (const char32_t cp : points) {
      const bool space = text::is_white_space(cp);
      if (!space && !in_token) ++key.token_count;
      in_token = !space;
    }
    if (points.empty()) return key;
    const std::size_t last = points.size() - 1;
    for (std::size_t k = 0; k < 5; ++k)
      key.points[k] = points[k * last / 4];
    return key;
  };
  const std::vector<std::string> pieces = {"a",        "word",         " ",
                                           "\t",       "\xc3\xa9",     "\xe2\x80\xa6",
                                           "\xc2\xa0", "\xe3\x80\x80", "\xf0\x9f\x98\x80",
                                           "\xff",     "\xe2\x80",     "\xc3"};
  std::mt19937 rng(19);
  std::size_t long_lines = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string line;
    const std::size_t target = i % 10 == 0 ? 900 + rng() % 400 : rng() % 120;
    while (line.size() < target)
      line += pieces[rng() % pieces.size()];
    // Lines beyond ASCII, which the points are decoded for.
    if (text::is_ascii(line)) line += "\xc3\xa9";
    long_lines += line.size() > 1024 ? 1 : 0;
    const ShapeKey want = reference(line);
    const ShapeKey got = shape_key(line);
    ASSERT_EQ(got.token_count, want.token_count) << line;
    ASSERT_EQ(got.points, want.points) << line;
  }
  EXPECT_GT(long_lines, 50u);
}

// One reading of a line against what the slower routines say of it: ASCII, "{}", the token
// count; a verbatim line is its own template without values. Lines of up to three blocks of 64
// bytes, so that spaces, braces and hex runs meet across a block's end.
TEST(LineFactsOf, AgreeWithTheLineTemplate) {
  const std::vector<std::string> pieces = {
      " ",      "  ", "\t", "\r",   "\v",     "a",      "word",     "face",   "deadbeef",
      "abcdef", "g",  "{",  "}",    "{}",     "\"",     "7",        "0x1F",   ".",
      "-",      ":",  "\0", "\x1f", "\u00e9", "\u00a0", "\u2026",   "\u00d7", "Fade",
      "CAFE",   "Zz", "_",  "(",    "path/a", "[x]",    "trailing", "\n"};
  std::mt19937 rng(64);
  std::vector<std::string> lines = {"",
                                    " ",
                                    "x",
                                    std::string(64, ' '),
                                    std::string(63, 'a') + " b",
                                    std::string(60, 'x') + "abcdabcd",
                                    std::string(57, 'x') + " abcdefabcdef",
                                    std::string(63, 'x') + "{}"};
  // Half the lines are words of few kinds between lone spaces, which many verbatim lines are.
  const std::vector<std::string> words = {"a", "word", "face",     "Fade", "g",
                                          ":", "(",    "path/a",   "[x]",  "{",
                                          "}", "x_y",  "fadedbee", "Zz"};
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    const int target = static_cast<int>(rng() % 200);
    while (static_cast<int>(line.size()) < target) {
      if (i % 2 == 0) {
        line += pieces[rng() % pieces.size()];
      } else {
        line += words[rng() % words.size()];
        line += ' ';
      }
    }
    lines.push_back(line);
  }
  std::size_t verbatim = 0;
  for (const std::string& line : lines) {
    const LineFacts facts = line_facts(line);
    // Both copies, the one for processors with the popcnt instruction only where it can run.
    ASSERT_EQ(detail::line_facts_portable(line), facts) << line;
    if (text::has_popcnt_instruction()) ASSERT_EQ(detail::line_facts_popcnt(line), facts) << line;
    ASSERT_EQ(facts.ascii, text::is_ascii(line)) << line;
    ASSERT_EQ(facts.slot, line.find("{}") != std::string::npos) << line;
    if (facts.ascii) {
      ASSERT_EQ(facts.tokens, shape_key(line).token_count) << line;
      // The template made from what the facts tell of the line is the one read in full.
      std::string made;
      std::vector<std::string_view> values;
      ASSERT_TRUE(line_template_views(line, AsciiLineShape{facts.lone_spaces, facts.may_hold_token},
                                      made, values));
      auto full = line_template(line);
      ASSERT_TRUE(full.ok());
      ASSERT_EQ(made, full->template_) << line;
      ASSERT_EQ(std::vector<std::string>(values.begin(), values.end()), full->values) << line;
    }
    if (!facts.verbatim) continue;
    ++verbatim;
    auto t = line_template(line);
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t->template_, line);
    ASSERT_TRUE(t->values.empty()) << line;
  }
  EXPECT_GT(verbatim, lines.size() / 8);
}

MinHashSignature with_changes(MinHashSignature s, std::initializer_list<std::size_t> positions,
                              std::uint32_t value) {
  for (std::size_t p : positions)
    s[p] = value;
  return s;
}

TEST(ClusterSignatures, JoinAt58EqualPositionsTransitively) {
  MinHashSignature base{};
  for (std::size_t i = 0; i < MINHASH_SIZE; ++i)
    base[i] = static_cast<std::uint32_t>(i * 7 + 1);
  const std::vector<MinHashSignature> signatures = {
      base,
      with_changes(base, {0, 10, 20, 30, 40, 50}, 999),             // 58 equal with 0
      with_changes(base, {1, 11, 21, 31, 41, 51, 61}, 998),         // 57 with 0: alone
      with_changes(base, {0, 10, 20, 30, 40, 50, 5, 15, 25}, 999),  // 58 with 1, 55 with 0
      with_changes(base, {2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 16}, 5),
  };
  EXPECT_EQ(cluster_signatures(signatures), (std::vector<std::size_t>{0, 0, 2, 0, 4}));
}

std::vector<std::size_t> all_pairs_clusters(const std::vector<MinHashSignature>& s) {
  std::vector<std::size_t> parent(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    parent[i] = i;
  auto find = [&](std::size_t x) {
    while (parent[x] != x)
      x = parent[x];
    return x;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
      if (equal_positions(s[i], s[j]) >= MIN_EQUAL_POSITIONS) {
        const std::size_t a = find(i), b = find(j);
        parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  std::vector<std::size_t> roots(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    roots[i] = find(i);
  return roots;
}

TEST(ClusterSignatures, SameClustersAsAllPairs) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    std::vector<MinHashSignature> bases(8);
    for (auto& b : bases)
      for (auto& v : b)
        v = rng() % 50;  // small values: bands collide often across bases
    std::vector<MinHashSignature> signatures;
    for (int k = 0; k < 120; ++k) {
      MinHashSignature s = bases[rng() % bases.size()];
      const unsigned changes = rng() % 12;
      for (unsigned c = 0; c < changes; ++c)
        s[rng() % MINHASH_SIZE] = rng() % 50;
      signatures.push_back(s);
    }
    EXPECT_EQ(cluster_signatures(signatures), all_pairs_clusters(signatures)) << round;
  }
}

// The banded form of a list: the signatures that share a band, with their band hashes.
BandedSignatures banded(const std::vector<MinHashSignature>& signatures) {
  std::vector<BandHashes> bands;
  for (const MinHashSignature& s : signatures)
    bands.push_back(band_hashes(s));
  const std::vector<bool> shares = shares_a_band(bands);
  BandedSignatures out;
  out.stored_of.assign(signatures.size(), BandedSignatures::NOT_STORED);
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    if (!shares[i]) continue;
    out.stored_of[i] = static_cast<std::uint32_t>(out.stored.size());
    out.stored.push_back(signatures[i]);
    out.bands.push_back(bands[i]);
  }
  return out;
}

// Each band's hash chains its positions one by one: (h ^ value) * 0xFF51AFD7ED558CCD, then h ^=
// h >> 29, from a start that depends on the band. The values fix the order groups are met in.
TEST(ClusterSignatures, BandHashesChainEachBandsPositions) {
  constexpr std::array<std::size_t, SIGNATURE_BANDS + 1> starts = {0, 9, 18, 27, 36, 45, 54, 64};
  std::mt19937 rng(31);
  for (int round = 0; round < 50; ++round) {
    MinHashSignature s;
    for (auto& v : s)
      v = round % 2 == 0 ? static_cast<std::uint32_t>(rng())
                         : static_cast<std::uint32_t>(rng() % 4);
    const BandHashes bands = band_hashes(s);
    for (std::size_t band = 0; band < SIGNATURE_BANDS; ++band) {
      std::uint64_t h = 0x6A09E667F3BCC908ULL ^ (band * 0x9E3779B97F4A7C15ULL);
      for (std::size_t i = starts[band]; i < starts[band + 1]; ++i) {
        h = (h ^ s[i]) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 29;
      }
      EXPECT_EQ(bands[band], h) << round << " band " << band;
    }
  }
}

TEST(ClusterSignatures, SharesABandAsAllPairsOfBandHashes) {
  std::mt19937 rng(777);
  for (int round = 0; round < 10; ++round) {
    std::vector<BandHashes> bands(200);
    for (auto& b : bands)
      for (auto& h : b)
        h = rng() % 300;  // some values met twice in a band, most once
    const std::vector<bool> shares = shares_a_band(bands);
    std::size_t sharing = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      bool expected = false;
      for (std::size_t j = 0; j < bands.size() && !expected; ++j)
        for (std::size_t band = 0; band < SIGNATURE_BANDS && j != i; ++band)
          expected = expected || bands[i][band] == bands[j][band];
      EXPECT_EQ(shares[i], expected) << round << " " << i;
      sharing += expected ? 1 : 0;
    }
    EXPECT_GT(sharing, 0u);
    EXPECT_LT(sharing, bands.size());
  }
}

TEST(ClusterSignatures, BandedFormGivesTheSameClusters) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 20; ++round) {
    std::vector<MinHashSignature> bases(8);
    for (auto& b : bases)
      for (auto& v : b)
        v = rng() % 50;
    std::vector<MinHashSignature> signatures;
    for (int k = 0; k < 150; ++k) {
      MinHashSignature s = bases[rng() % bases.size()];
      const unsigned changes = rng() % 12;
      for (unsigned c = 0; c < changes; ++c)
        s[rng() % MINHASH_SIZE] = rng() % 50;
      // Every fifth far from all others: it shares no band and is never stored.
      if (k % 5 == 0)
        for (auto& v : s)
          v = 1000 + static_cast<std::uint32_t>(rng() % 1000000);
      signatures.push_back(s);
    }
    const BandedSignatures b = banded(signatures);
    EXPECT_LT(b.stored.size(), signatures.size()) << round;
    EXPECT_EQ(cluster_signatures(b), cluster_signatures(signatures)) << round;
  }
}

TEST(ClusterSignatures, BandedFormSpendsTheBudgetAlike) {
  // All share band 0, so every pair is a candidate and the budget runs out part way; pairs
  // (2k, 2k + 1) are near-identical, so which of them were joined shows where it ran out.
  std::vector<MinHashSignature> signatures(3000);
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    for (std::size_t p = 9; p < MINHASH_SIZE; ++p)
      signatures[i][p] = static_cast<std::uint32_t>((i / 2) * MINHASH_SIZE + p);
    if (i % 2 == 1) signatures[i][20] = signatures[i][30] = 7;
  }
  const std::vector<std::size_t> whole = cluster_signatures(signatures);
  std::size_t joined = 0;
  for (std::size_t i = 0; i < whole.size(); ++i)
    joined += whole[i] != i ? 1 : 0;
  EXPECT_GT(joined, 0u);
  EXPECT_LT(joined, signatures.size() / 2);
  EXPECT_EQ(cluster_signatures(banded(signatures)), whole);
}

TEST(ClusterSignatures, CraftedSharedBandsStayBounded) {
  // Every signature shares band 0 and differs from every other everywhere else: all pairs are
  // candidates and none joins. The verification budget stops the comparisons.
  std::vector<MinHashSignature> signatures(20000);
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    for (std::size_t p = 9; p < MINHASH_SIZE; ++p)
      signatures[i][p] = static_cast<std::uint32_t>(i * MINHASH_SIZE + p);
  }
  const std::vector<std::size_t> roots = cluster_signatures(signatures);
  for (std::size_t i = 0; i < roots.size(); ++i)
    EXPECT_EQ(roots[i], i);
}

TEST(FoldTemplates, KeepsEveryLineOnceInOrder) {
  // Whatever folds, the unfolded lines keep their order and fold lines replace whole groups.
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "req " + std::to_string(i % 7) + " took " + std::to_string(i) + "ms path=/a/" +
            std::to_string(i % 3) + (i % 5 == 0 ? " WARN\n" : "\n");
  const FoldResult result = fold(text);
  EXPECT_TRUE(result.folded);
  std::size_t told = 0;
  for (std::string_view line : text_lines(result.text)) {
    const auto mark = line.find("[\xC3\x97");
    if (mark == std::string_view::npos) {
      ++told;
      EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line;
    } else {
      told += std::stoul(std::string(line.substr(mark + 3)));
    }
  }
  EXPECT_EQ(told, 200u);
}

}  // namespace
}  // namespace quobrel
