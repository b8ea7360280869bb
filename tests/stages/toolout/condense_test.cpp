/*
 * Checks the log, grep and plain condensers called directly, each on a text built here and joined
 * with newlines, with a stage from stage_in and no context terms unless a test sets some. Each
 * condenser returns the condensed text, or std::nullopt when it leaves the text as it is. Most
 * tests compare the result against an exact string rebuilt from log_header, showing, omission
 * markers and fold lines. The WORDS table gives digit-free, varied lines, so only the runs a test
 * builds on purpose fold. expect_kept_in_order checks that selection drops lines without
 * reordering them.
 */
#include "stages/toolout/condense.h"

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stages/shared/line_patterns.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

// Digit-free words. The helpers index this table modulo WORD_COUNT, so any index is in range; the
// tests that take WORDS[i] directly stay below index 48.
const char* const WORDS[] = {
    "alpha", "bravo",   "charlie", "delta",    "echo",   "foxtrot", "golf",   "hotel",
    "india", "juliett", "kilo",    "lima",     "mike",   "oscar",   "papa",   "quebec",
    "romeo", "sierra",  "tango",   "umbrella", "victor", "whiskey", "xray",   "yankee",
    "zulu",  "amber",   "basil",   "cedar",    "dune",   "ember",   "fern",   "grove",
    "heath", "iris",    "jade",    "kelp",     "larch",  "moss",    "nettle", "olive",
    "pine",  "quince",  "reed",    "sage",     "thyme",  "ulmus",   "vetch",  "willow"};
constexpr std::size_t WORD_COUNT = std::size(WORDS);

// A line per index, all different, without digits: they neither run nor pass the digit rule.
std::string distinct_line(std::size_t i) {
  // For i below 48 × 48, the first word fixes i % 48 and the third fixes i / 48, so every line
  // differs. For example, i = 0 gives "note alpha delta foxtrot" and i = 1 gives "note bravo kilo
  // foxtrot".
  return std::string("note ") + WORDS[i % WORD_COUNT] + " " + WORDS[(i * 7 + 3) % WORD_COUNT] +
         " " + WORDS[(i / WORD_COUNT + 5) % WORD_COUNT];
}

// Puts a feed between lines and none after the last, so results compare exactly with condenser
// output; an empty list gives an empty string.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Every setting but the mode and template_ keeps its default. template_ is the switch the log and
// grep tests turn off to stop runs of similar lines folding; the plain condenser folds either way.
ToolOutStage stage_in(ToolOutMode mode, bool fold = true) {
  ToolOutStage stage;
  stage.mode = mode;
  stage.template_ = fold;
  return stage;
}

// Empty context terms, so no line is raised for sharing a word with the question.
const ContextTerms NO_TERMS;

// The first line of a log summary: n input lines, then e error lines and w warning lines counted
// over the whole log, whether shown or not.
std::string log_header(std::size_t n, std::size_t e, std::size_t w) {
  return "[log: " + std::to_string(n) + " lines \u2014 " + std::to_string(e) + " error(s), " +
         std::to_string(w) + " warning(s); errors-only below]";
}

// The banner a condenser puts first when it keeps only k of the n lines it works on. In the grep
// tests, n counts lines after folding.
std::string showing(std::size_t k, std::size_t n) {
  return "[quobrel: showing " + std::to_string(k) + " of " + std::to_string(n) +
         " lines \u2014 re-run the tool for the full output]";
}

// A warning line, then info lines, then `errors` error lines, `total` lines in all.
std::vector<std::string> build_log(std::size_t total, std::size_t errors) {
  std::vector<std::string> lines = {"warning: flag is deprecated"};
  while (lines.size() < total - errors)
    lines.push_back("info: building unit " + std::to_string(lines.size()) + " of the workspace");
  while (lines.size() < total)
    lines.push_back("ERROR: unit " + std::to_string(lines.size()) + " failed");
  return lines;
}

// The Auto cases pin the summary's edges: 60 lines with 15 errors are summarised, while one more
// error or one line fewer sends the log to the fallback, which folds the info and error runs.
// Adaptive folds the same 60/15 log instead of summarising it. Aggressive summarises even 16
// errors in 60 lines.
TEST(CondenseLog, ErrorsOnlySummaryOrFallback) {
  std::string errors_body;
  for (int i = 45; i < 60; ++i)
    errors_body += "\nERROR: unit " + std::to_string(i) + " failed";
  // The 45 omitted lines are the warning and the 44 info lines, so the warning is counted in the
  // header but not shown; the 15 error lines follow.
  const std::string summary_60_15 = log_header(60, 15, 1) + "\n" + showing(15, 60) +
                                    "\n[\u2026 45 lines omitted \u2026]" + errors_body;
  struct Case {
    const char* name;
    ToolOutMode mode;
    std::size_t total;
    std::size_t errors;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"auto 60/15", ToolOutMode::Auto, 60, 15, summary_60_15},
      {"auto 60/16", ToolOutMode::Auto, 60, 16,
       "warning: flag is deprecated\ninfo: building unit {} of the workspace [\u00d7"
       "43: (1..43)]\n"
       "ERROR: unit {} failed [\u00d7"
       "16: (44..59)]"},
      {"auto 59/15", ToolOutMode::Auto, 59, 15,
       "warning: flag is deprecated\ninfo: building unit {} of the workspace [\u00d7"
       "43: (1..43)]\n"
       "ERROR: unit {} failed [\u00d7"
       "15: (44..58)]"},
      {"adaptive never", ToolOutMode::Adaptive, 60, 15,
       "warning: flag is deprecated\ninfo: building unit {} of the workspace [\u00d7"
       "44: (1..44)]\n"
       "ERROR: unit {} failed [\u00d7"
       "15: (45..59)]"},
      {"aggressive 60/16", ToolOutMode::Aggressive, 60, 16, std::nullopt},  // checked below
  };
  for (const Case& c : cases) {
    const auto result =
        condense_log(stage_in(c.mode), join(build_log(c.total, c.errors)), NO_TERMS);
    if (c.expected) {
      EXPECT_EQ(result, c.expected) << c.name;
    } else {
      // For Aggressive only the header and banner are pinned; the rest of its output is left to
      // the summary tests.
      ASSERT_TRUE(result) << c.name;
      EXPECT_TRUE(result->starts_with(log_header(60, 16, 1) + "\n" + showing(16, 60))) << c.name;
    }
  }
}

TEST(CondenseLog, AggressiveSummarisesShortLogsAndKeepsIndentedBlocks) {
  // 16 step lines, a four-line traceback and 10 cleanup lines make 30 lines. The summary shows
  // only the 4 traceback lines, between two omission markers.
  std::vector<std::string> lines;
  for (int i = 0; i < 16; ++i)
    lines.push_back("step " + std::string(WORDS[i]) + " ok");
  lines.push_back("Traceback (most recent call last):");
  lines.push_back("  File \"app.py\", line 3, in <module>");
  lines.push_back("  raise ValueError(\"bad\")");
  lines.push_back("ValueError: bad");
  for (int i = 0; i < 10; ++i)
    lines.push_back("cleanup " + std::string(WORDS[i + 20]) + " finished");
  // The raise line and the closing "ValueError: bad" name an error type: three error lines, and
  // the indented line between them is kept as the traceback's continuation.
  const std::string expected = log_header(30, 3, 0) + "\n" + showing(4, 30) +
                               "\n[\u2026 16 lines omitted \u2026]\n" + lines[16] + "\n" +
                               lines[17] + "\n" + lines[18] + "\n" + lines[19] +
                               "\n[\u2026 10 lines omitted \u2026]";
  EXPECT_EQ(condense_log(stage_in(ToolOutMode::Aggressive), join(lines), NO_TERMS), expected);
  // In Auto mode a log of 30 lines goes to the fallback: nothing folds, nothing is selected.
  EXPECT_EQ(condense_log(stage_in(ToolOutMode::Auto), join(lines), NO_TERMS), std::nullopt);
}

TEST(CondenseLog, SummaryEdges) {
  // Every line kept: nothing changes, and nothing is folded either.
  std::vector<std::string> all_kept;
  // Each error line is followed by an indented frame line taken as its continuation, so all 40
  // lines are kept and the condenser returns nothing.
  for (int i = 0; i < 20; ++i) {
    all_kept.push_back("ERROR: unit " + std::to_string(i) + " failed");
    all_kept.push_back("  at frame " + std::to_string(i));
  }
  EXPECT_EQ(condense_log(stage_in(ToolOutMode::Aggressive), join(all_kept), NO_TERMS),
            std::nullopt);
  // Removed runs too short for a marker stay in full; the log header stays.
  std::vector<std::string> short_runs;
  // Each removed run is a single "ok" line, too short for a marker. The output is therefore the
  // header over all 20 lines unchanged, with no showing banner.
  for (int i = 0; i < 10; ++i) {
    short_runs.push_back("ERROR: " + std::string(WORDS[i]));
    short_runs.push_back("ok");
  }
  EXPECT_EQ(condense_log(stage_in(ToolOutMode::Aggressive), join(short_runs), NO_TERMS),
            log_header(20, 10, 0) + "\n" + join(short_runs));
}

TEST(CondenseLog, FallbackFoldsThenSelects) {
  // 29 distinct lines and a run of 6 that folds: 35 lines become 30, within max_lines.
  std::vector<std::string> lines;
  // The 29 digit-free lines cannot fold. Only the six cache lines differ in a number, and they
  // become one fold line listing 0..5.
  for (std::size_t i = 0; i < 29; ++i)
    lines.push_back(distinct_line(i));
  std::vector<std::string> folded = lines;
  for (int k = 0; k < 6; ++k)
    lines.push_back("fetched item " + std::to_string(k) + " from cache");
  folded.push_back(
      "fetched item {} from cache [\u00d7"
      "6: (0..5)]");
  EXPECT_EQ(condense_log(stage_in(ToolOutMode::Auto), join(lines), NO_TERMS), join(folded));
  // With folding off, the same 35 lines are left as they are, just as the 35 distinct lines below
  // are.
  EXPECT_EQ(condense_log(stage_in(ToolOutMode::Auto, false), join(lines), NO_TERMS), std::nullopt);

  std::vector<std::string> plain;
  for (std::size_t i = 0; i < 35; ++i)
    plain.push_back(distinct_line(i));
  EXPECT_EQ(condense_log(stage_in(ToolOutMode::Auto), join(plain), NO_TERMS), std::nullopt);

  // Beyond max_lines: selection keeps both ends and the error lines.
  std::vector<std::string> longer;
  // 100 distinct lines, with error lines at indices 50 and 70. In Adaptive mode this log is
  // selected rather than summarised. The checks find the first two lines, the last two lines and
  // both error lines among fewer than 60 output lines.
  for (std::size_t i = 0; i < 100; ++i)
    longer.push_back(i == 50 || i == 70 ? "ERROR: " + distinct_line(i) : distinct_line(i));
  const auto result = condense_log(stage_in(ToolOutMode::Adaptive), join(longer), NO_TERMS);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->starts_with("[quobrel: showing ")) << *result;
  const std::vector<std::string_view> out = text_lines(*result);
  for (std::size_t i : {0, 1, 50, 70, 98, 99})
    EXPECT_NE(std::find(out.begin(), out.end(), longer[i]), out.end()) << i;
  EXPECT_LT(out.size(), 60u);
}

// Every line of the result but the header and the markers is a line of the input, in order.
void expect_kept_in_order(const std::vector<std::string>& in,
                          std::span<const std::string_view> out) {
  // at only moves forward, so each kept line must match an input line after the previous match,
  // and a line shown twice needs two matching input lines.
  std::size_t at = 0;
  for (const std::string_view line : out) {
    // Markers and the showing banner are skipped; any other line must equal an input line exactly.
    if (is_marker_line(line) || line.starts_with("[quobrel: showing ")) continue;
    while (at < in.size() && in[at] != line)
      ++at;
    ASSERT_LT(at, in.size()) << "not from the input in order: " << line;
    ++at;
  }
}

// A grep hit of file `file` at `line`, text varied so that lines do not fold.
std::string hit(std::size_t file, std::size_t line, std::size_t i) {
  // For example, hit(0, 10, 0) gives "src/alpha/mod.rs:10: let alpha = bravo;". The path and line
  // number come from file and line, and the words after them from i.
  return "src/" + std::string(WORDS[file % WORD_COUNT]) + "/mod.rs:" + std::to_string(line) +
         ": let " + WORDS[i % WORD_COUNT] + " = " + WORDS[(i * 5 + 1) % WORD_COUNT] + ";";
}

TEST(CondenseGrep, SelectionKeepsTheFirstHitOfEveryFile) {
  std::vector<std::string> lines;
  std::vector<std::size_t> first_hits;
  // 41 hits over five files: nine per file, and five for the last. First hits fall at 0, 9, 18, 27
  // and 36, and the total is one line above the forty that stay whole.
  for (std::size_t i = 0; i < 41; ++i) {
    const std::size_t file = i / 9;  // files 0..4
    if (i % 9 == 0) first_hits.push_back(i);
    lines.push_back(hit(file, 10 + i, i));
  }
  for (bool fold : {false, true}) {
    const auto result = condense_grep(stage_in(ToolOutMode::Auto, fold), join(lines), NO_TERMS);
    ASSERT_TRUE(result) << fold;
    EXPECT_TRUE(result->starts_with("[quobrel: showing ")) << fold;
    const std::vector<std::string_view> out = text_lines(*result);
    for (std::size_t i : first_hits)
      EXPECT_NE(std::find(out.begin(), out.end(), lines[i]), out.end()) << fold << " " << i;
    // subspan(1) skips the banner. With folding on or off, every remaining line must be a marker
    // or an input line unchanged.
    for (std::string_view line : std::span(out).subspan(1))
      EXPECT_TRUE(is_marker_line(line) ||
                  std::find(lines.begin(), lines.end(), line) != lines.end())
          << line;
  }
  // Forty lines are within max_lines.
  lines.pop_back();
  EXPECT_EQ(condense_grep(stage_in(ToolOutMode::Auto, false), join(lines), NO_TERMS), std::nullopt);
}

TEST(CondenseGrep, EveryLineAFirstHitStaysWhole) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 45; ++i)
    lines.push_back("lib/" + std::string(WORDS[i]) + ".c:1: " + WORDS[(i + 3) % WORD_COUNT]);
  EXPECT_EQ(condense_grep(stage_in(ToolOutMode::Auto, false), join(lines), NO_TERMS), std::nullopt);
}

TEST(CondenseGrep, FoldLinesSurviveSelection) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 60; ++i)
    lines.push_back(hit(i, 5, i));  // each its own file
  // The five vendor lines differ only in their line number. Each digit run becomes a slot, so the
  // fold lists 100..104, then the constant 8 and the constant 0.
  for (std::size_t k = 0; k < 5; ++k)
    lines.push_back("vendor/gen.rs:" + std::to_string(100 + k) + ": pub const X: u8 = 0;");
  const auto result = condense_grep(stage_in(ToolOutMode::Auto), join(lines), NO_TERMS);
  ASSERT_TRUE(result);
  EXPECT_NE(result->find("vendor/gen.rs:{}: pub const X: u{} = {}; [\u00d7"
                         "5: (100..104; 8; 0)]"),
            std::string::npos)
      << *result;
}

// Near-duplicate hits leave a budget of 3: what else survives is pinned (the first hit of each
// file) or scores 1.0 (a fold line, or a hit with a failure word, as a failure line of a log).
TEST(CondenseGrep, PinnedHitsAndFoldLinesSurviveASmallBudget) {
  std::vector<std::string> lines;
  // Hits 0 to 14 are in alpha, 15 to 29 in bravo, 30 to 34 in vendor/gen.rs and 35 to 44 in
  // charlie; hit 38 looks up "error".
  for (std::size_t i = 0; i < 45; ++i) {
    const std::string file = i < 15 ? "alpha" : i < 30 ? "bravo" : "charlie";
    if (i >= 30 && i < 35) {
      lines.push_back("vendor/gen.rs:" + std::to_string(100 + i) + ": pub const X: u8 = 0;");
    } else {
      lines.push_back("src/" + file + ".rs:7: let handler = registry.lookup(" +
                      (i == 38 ? std::string("error") : std::string(WORDS[i])) + ");");
    }
  }
  const std::string folded =
      join({showing(8, 41), lines[0], lines[1], "[\u2026 13 lines omitted \u2026]", lines[15],
            "[\u2026 14 lines omitted \u2026]",
            "vendor/gen.rs:{}: pub const X: u{} = {}; [\u00d7"
            "5: (130..134; 8; 0)]",
            lines[35], "[\u2026 2 lines omitted \u2026]", lines[38],
            "[\u2026 4 lines omitted \u2026]", lines[43], lines[44]});
  EXPECT_EQ(condense_grep(stage_in(ToolOutMode::Auto), join(lines), NO_TERMS), folded);
  const std::string unfolded =
      join({showing(8, 45), lines[0], lines[1], "[\u2026 13 lines omitted \u2026]", lines[15],
            "[\u2026 14 lines omitted \u2026]", lines[30], "[\u2026 4 lines omitted \u2026]",
            lines[35], "[\u2026 2 lines omitted \u2026]", lines[38],
            "[\u2026 4 lines omitted \u2026]", lines[43], lines[44]});
  EXPECT_EQ(condense_grep(stage_in(ToolOutMode::Auto, false), join(lines), NO_TERMS), unfolded);
}

// grep -n over three service logs: mostly INFO hits, three failure hits per file at varied places.
// Every failure hit is kept, as a failure line of a log would be; a path holding a failure word
// ("errors.log") raises none of its hits.
TEST(CondenseGrep, FailureHitsAreKeptAheadOfPlainHits) {
  const char* const files[] = {"logs/api.log", "logs/errors.log", "logs/worker.log"};
  const char* const failures[] = {
      "ERROR request %s failed: upstream closed the connection",
      "java.lang.IllegalStateException: pool %s exhausted",
      "Caused by: java.net.SocketTimeoutException: read %s timed out",
  };
  std::vector<std::string> lines;
  std::vector<std::string> failure_hits;
  // Three files of 21 hits each. Hits 3, 10 and 17 of each file are failure lines, one per
  // template, with the request word put in place of %s. Each hit's line number is 100 + 13 × i.
  for (std::size_t f = 0; f < 3; ++f) {
    for (std::size_t i = 0; i < 21; ++i) {
      const std::string id = WORDS[(f * 21 + i) % WORD_COUNT];
      std::string text = "2024-05-17T09:" + std::to_string(10 + i) + ":00Z INFO request " + id +
                         " served by " + WORDS[(i * 5 + f) % WORD_COUNT];
      const bool failure = i % 7 == 3;
      if (failure) {
        text = failures[i / 7];
        text.replace(text.find("%s"), 2, id);
      }
      lines.push_back(std::string(files[f]) + ":" + std::to_string(100 + 13 * i) + ":" + text);
      if (failure) failure_hits.push_back(lines.back());
    }
  }
  for (bool fold : {false, true}) {
    const auto result = condense_grep(stage_in(ToolOutMode::Auto, fold), join(lines), NO_TERMS);
    ASSERT_TRUE(result) << fold;
    const std::vector<std::string_view> out = text_lines(*result);
    for (const std::string& line : failure_hits)
      EXPECT_NE(std::find(out.begin(), out.end(), line), out.end()) << fold << " " << line;
    // The first hits of the files are kept; no plain hit of errors.log past its first.
    for (std::size_t f = 0; f < 3; ++f)
      EXPECT_NE(std::find(out.begin(), out.end(), lines[f * 21]), out.end()) << fold << " " << f;
    for (std::size_t i = 22; i < 42; ++i) {
      if (i % 21 % 7 == 3 || i >= 40) continue;  // failure hits, and the last two lines
      EXPECT_EQ(std::find(out.begin(), out.end(), lines[i]), out.end()) << fold << " " << i;
    }
    expect_kept_in_order(lines, out);
  }
}

TEST(CondenseGrep, LongColonPoorLineIsReadInLinearTime) {
  std::vector<std::string> lines;
  // A 200000-character line that starts like a path but has no colon. The 44 hits after it come
  // from four files, whose first hits sit at 1, 12, 23 and 34 once the long line is counted. The
  // test has no timer, so a reader slower than linear would show only as a slow run.
  lines.push_back("src/" + std::string(200000, 'x'));
  for (std::size_t i = 0; i < 44; ++i)
    lines.push_back(hit(i / 11, 20 + i, i));
  const auto result = condense_grep(stage_in(ToolOutMode::Auto, false), join(lines), NO_TERMS);
  ASSERT_TRUE(result);
  const std::vector<std::string_view> out = text_lines(*result);
  for (std::size_t i : {1, 12, 23, 34})
    EXPECT_NE(std::find(out.begin(), out.end(), lines[i]), out.end()) << i;
}

// A yarn lockfile of `lines` lines and exactly `chars` characters.
std::string yarn_lock(std::size_t lines, std::size_t chars) {
  // One header line and lines - 1 entry lines, then spaces pad the text up to chars code points. A
  // text already at least that long gets no padding.
  std::string text = "# yarn lockfile v1";
  for (std::size_t i = 1; i < lines; ++i)
    text += "\n\"left-pad@^1.0." + std::to_string(i) + "\":";
  const std::size_t have = text::count_code_points(text);
  if (have < chars) text += std::string(chars - have, ' ');
  return text;
}

TEST(CondensePlain, GeneratedFilesBecomeOneLine) {
  const std::string lock = yarn_lock(25, 800);
  ASSERT_EQ(text::count_code_points(lock), 800u);
  EXPECT_EQ(condense_plain(stage_in(ToolOutMode::Auto), lock, NO_TERMS),
            "[generated file elided: 25 lines, ~800 chars]");
  // 799 characters are never tested, and 25 lines are too few for anything else.
  EXPECT_EQ(condense_plain(stage_in(ToolOutMode::Auto), yarn_lock(25, 799), NO_TERMS),
            std::nullopt);
  // Characters are code points, not bytes.
  std::string accented = yarn_lock(25, 790);
  // 790 ASCII code points and ten two-byte characters make 810 bytes but 800 code points, so the
  // text is still elided and reported as ~800.
  for (int i = 0; i < 10; ++i)
    accented += "\xC3\xA9";
  EXPECT_EQ(condense_plain(stage_in(ToolOutMode::Auto), accented, NO_TERMS),
            "[generated file elided: 25 lines, ~800 chars]");
  // Beyond the first few kilobytes, every character still counts.
  std::string longer = yarn_lock(25, 790);
  // 2000 two-byte characters make 2790 code points in 4790 bytes, and the reported count includes
  // every one of them.
  for (int i = 0; i < 2000; ++i)
    longer += "\xC3\xA9";
  EXPECT_EQ(condense_plain(stage_in(ToolOutMode::Auto), longer, NO_TERMS),
            "[generated file elided: 25 lines, ~2790 chars]");
}

TEST(CondensePlain, OnlyFoldedTextsOfThirtyLinesOrMore) {
  // items(n) gives n lines that differ only in their number, so they fold into one line.
  auto items = [](std::size_t n) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; ++i)
      lines.push_back("item " + std::to_string(i) + " ready");
    return join(lines);
  };
  // The template switch does not apply to plain texts.
  EXPECT_EQ(condense_plain(stage_in(ToolOutMode::Auto, false), items(30), NO_TERMS),
            "item {} ready [\u00d7"
            "30: (0..29)]");
  // 29 such lines are left as they are: the plain condenser acts only from 30 lines up.
  EXPECT_EQ(condense_plain(stage_in(ToolOutMode::Auto), items(29), NO_TERMS), std::nullopt);
  std::vector<std::string> distinct;
  for (std::size_t i = 0; i < 300; ++i)
    distinct.push_back(distinct_line(i));
  // In 300 distinct lines nothing folds, and the text is returned unchanged however long it is.
  EXPECT_EQ(condense_plain(stage_in(ToolOutMode::Auto), join(distinct), NO_TERMS), std::nullopt);
  // Folded but still beyond max_lines: selected.
  std::vector<std::string> mixed(distinct.begin(), distinct.begin() + 45);
  for (int k = 0; k < 5; ++k)
    mixed.push_back("item " + std::to_string(k) + " ready");
  const auto result = condense_plain(stage_in(ToolOutMode::Auto), join(mixed), NO_TERMS);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->starts_with("[quobrel: showing ")) << *result;
}

TEST(CondensePlain, ContextWordsRaiseLines) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 60; ++i)
    lines.push_back(distinct_line(i));
  for (int k = 0; k < 5; ++k)
    lines.push_back("item " + std::to_string(k) + " ready");
  // These words occur in some of the first 60 distinct lines. Every line among those 60 that holds
  // one of them must survive selection.
  ContextTerms terms;
  terms.insert("nettle");
  terms.insert("quince");
  terms.insert("reed");
  const auto result = condense_plain(stage_in(ToolOutMode::Auto), join(lines), terms);
  ASSERT_TRUE(result);
  for (std::size_t i = 0; i < 60; ++i) {
    const std::string& line = lines[i];
    const bool mentions = line.find("nettle") != std::string::npos ||
                          line.find("quince") != std::string::npos ||
                          line.find("reed") != std::string::npos;
    if (mentions) EXPECT_NE(result->find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace quobrel
