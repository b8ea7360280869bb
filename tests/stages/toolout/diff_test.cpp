#include "stages/toolout/diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/shared/line_patterns.h"
#include "stages/toolout/failure_fixtures.h"

namespace quobrel {
namespace {

std::string marker(std::size_t n) {
  return omission_marker(n);
}

// A context line long enough that a run of one becomes a marker.
std::string context_line(std::size_t i) {
  return " unchanged context line number " + std::to_string(i);
}

// A hunk of `total` lines whose first `changed` lines are additions.
std::vector<std::string> hunk_lines(std::size_t changed, std::size_t total) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < total; ++i)
    lines.push_back(i < changed ? "+added line " + std::to_string(i) : context_line(i));
  return lines;
}

struct Hunk {
  std::vector<std::string> lines;
};

// The start of the header of hunk h, up to its old line count.
std::string hunk_header(std::size_t h) {
  return "@@ -" + std::to_string(h * 100 + 1) + ",";
}

std::string git_file(const std::string& name, const std::vector<Hunk>& hunks) {
  std::string out = "diff --git a/" + name + " b/" + name +
                    "\nindex 1234567..89abcde 100644\n--- a/" + name + "\n+++ b/" + name + "\n";
  for (std::size_t h = 0; h < hunks.size(); ++h) {
    // The header counts the old and the new lines, as a diff tool writes them.
    std::size_t old_lines = 0;
    std::size_t new_lines = 0;
    for (const std::string& line : hunks[h].lines) {
      old_lines += line.starts_with('+') ? 0 : 1;
      new_lines += line.starts_with('-') ? 0 : 1;
    }
    out += hunk_header(h) + std::to_string(old_lines) + " +" + std::to_string(h * 100 + 1) + "," +
           std::to_string(new_lines) + " @@\n";
    for (const std::string& line : hunks[h].lines)
      out += line + "\n";
  }
  return out;
}

// Whether the output holds the header of hunk h of git_file.
bool has_hunk(const std::vector<std::string>& lines, std::size_t h) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.starts_with(hunk_header(h)); });
}

ToolOutStage stage_with(ToolOutMode mode) {
  ToolOutStage stage;
  stage.mode = mode;
  return stage;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string_view line : text_lines(text))
    out.emplace_back(line);
  return out;
}

bool has_line(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every line of the result but the header and markers is a line of the input, in order.
void expect_lines_from_input(const std::string& input, const std::string& output) {
  const auto in = text_lines(input);
  std::size_t at = 0;
  for (const std::string_view line : text_lines(output)) {
    if (is_marker_line(line) || line.starts_with("[quobrel: showing ")) continue;
    while (at < in.size() && in[at] != line)
      ++at;
    ASSERT_LT(at, in.size()) << "not from the input in order: " << line;
    ++at;
  }
}

std::vector<std::string_view> list(std::span<const std::string_view> lines) {
  return std::vector<std::string_view>(lines.begin(), lines.end());
}

TEST(ParseDiffTest, GitAndPlainFileStarts) {
  const std::string git =
      "commit abc\nAuthor: me\n\ndiff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n"
      "-a\n+b\n@\n@@\n ctx\ndiff --git a/y b/y\nnew file mode 100644\n";
  const ParsedDiff parsed = parse_diff(git);
  const auto& files = parsed.files;
  EXPECT_EQ(list(parsed.preamble), (std::vector<std::string_view>{"commit abc", "Author: me", ""}));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(list(files[0].header), (std::vector<std::string_view>{
                                       "diff --git a/x b/x", "index 1..2", "--- a/x", "+++ b/x"}));
  ASSERT_EQ(files[0].hunks.size(), 2u);  // "@" never opens a hunk; "@@" does
  EXPECT_EQ(files[0].hunks[0].header, "@@ -1 +1 @@");
  EXPECT_EQ(list(files[0].hunks[0].lines), (std::vector<std::string_view>{"-a", "+b", "@"}));
  EXPECT_EQ(files[0].hunks[1].header, "@@");
  EXPECT_EQ(list(files[0].hunks[1].lines), (std::vector<std::string_view>{" ctx"}));
  EXPECT_EQ(list(files[1].header),
            (std::vector<std::string_view>{"diff --git a/y b/y", "new file mode 100644"}));
  EXPECT_TRUE(files[1].hunks.empty());

  // Without git mode a file starts at "--- " directly followed by "+++ ".
  const std::string plain =
      "intro\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n--- removed\n+++ added\n--- last\n";
  const ParsedDiff plain_parsed = parse_diff(plain);
  const auto& plain_files = plain_parsed.files;
  EXPECT_EQ(list(plain_parsed.preamble), (std::vector<std::string_view>{"intro"}));
  ASSERT_EQ(plain_files.size(), 2u);
  EXPECT_EQ(list(plain_files[1].header),
            (std::vector<std::string_view>{"--- removed", "+++ added", "--- last"}));

  // In git mode "--- " starts nothing.
  const ParsedDiff git_parsed =
      parse_diff("diff --git a/x b/x\n--- a/x\n+++ b/x\n--- a/y\n+++ b/y\n");
  const auto& git_files = git_parsed.files;
  ASSERT_EQ(git_files.size(), 1u);
  EXPECT_EQ(git_files[0].header.size(), 5u);

  // "--- " not followed by "+++ " starts nothing.
  EXPECT_TRUE(parse_diff("--- a\n@@ -1 +1 @@\n+x\n").files.empty());
  EXPECT_EQ(parse_diff("--- a\n@@ -1 +1 @@\n+x\n").preamble.size(), 3u);
  EXPECT_TRUE(parse_diff("").files.empty());
}

TEST(CondenseDiffTest, ContextWidthByMode) {
  struct Case {
    const char* label;
    ToolOutMode mode;
    std::size_t changed;
    std::size_t total;
    bool wide;  // whether the line after the last change is kept
  };
  const std::vector<Case> cases = {
      {"auto, 25 %, 60 lines", ToolOutMode::Auto, 15, 60, false},
      {"auto, 26 %, 60 lines", ToolOutMode::Auto, 16, 60, true},
      {"auto, 59 lines", ToolOutMode::Auto, 14, 59, true},
      {"auto, 20 of 100", ToolOutMode::Auto, 20, 100, false},
      {"auto, 26 of 100", ToolOutMode::Auto, 26, 100, true},
      {"adaptive", ToolOutMode::Adaptive, 1, 100, true},
      {"aggressive", ToolOutMode::Aggressive, 50, 60, false},
  };
  for (const auto& c : cases) {
    const std::string text = git_file("a.txt", {Hunk{hunk_lines(c.changed, c.total)}});
    const auto out = condense_diff(stage_with(c.mode), text, {});
    ASSERT_TRUE(out.has_value()) << c.label;
    const auto lines = lines_of(*out);
    EXPECT_EQ(has_line(lines, context_line(c.changed)), c.wide) << c.label;
    EXPECT_EQ(has_line(lines, context_line(c.changed + 2)), c.wide) << c.label;
    EXPECT_FALSE(has_line(lines, context_line(c.changed + 3))) << c.label;
    EXPECT_TRUE(has_line(lines, "+added line " + std::to_string(c.changed - 1))) << c.label;
    const std::size_t kept_context = c.wide ? 3 : 0;
    EXPECT_EQ(lines.back(), marker(c.total - c.changed - kept_context)) << c.label;
    expect_lines_from_input(text, *out);
  }
  // Without a changed line the width is 3, and the hunk keeps none of its lines.
  const std::string unchanged = git_file("a.txt", {Hunk{hunk_lines(0, 80)}});
  const auto out = condense_diff(stage_with(ToolOutMode::Auto), unchanged, {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(lines_of(*out).back(), marker(80));
}

TEST(CondenseDiffTest, HunkLinesAroundOneChange) {
  std::vector<std::string> lines;
  for (std::size_t i = 1; i <= 9; ++i)
    lines.push_back(i == 5 ? "-the one change" : context_line(i));
  const std::string text = git_file("a.txt", {Hunk{lines}});
  const auto wide = condense_diff(stage_with(ToolOutMode::Adaptive), text, {});
  ASSERT_TRUE(wide.has_value());
  const auto out = lines_of(*wide);
  // Header, four file header lines, hunk header, marker, lines 2..8, marker.
  ASSERT_EQ(out.size(), 15u);
  EXPECT_EQ(out[0], showing_header(12, 14));
  EXPECT_EQ(out[6], marker(1));
  EXPECT_EQ(out[7], context_line(2));
  EXPECT_EQ(out[13], context_line(8));
  EXPECT_EQ(out[14], marker(1));

  const auto narrow = condense_diff(stage_with(ToolOutMode::Aggressive), text, {});
  ASSERT_TRUE(narrow.has_value());
  const auto narrow_lines = lines_of(*narrow);
  EXPECT_EQ(std::vector<std::string>(narrow_lines.end() - 3, narrow_lines.end()),
            (std::vector<std::string>{marker(4), "-the one change", marker(4)}));
}

TEST(CondenseDiffTest, TwentyFilesAllKeptTwentyOneNot) {
  auto diff_of = [](std::size_t files) {
    std::string text;
    for (std::size_t f = 0; f < files; ++f) {
      // File f changes (f % 5) + 1 lines; every hunk keeps all of its lines.
      text += git_file("f" + std::to_string(f), {Hunk{hunk_lines(f % 5 + 1, f % 5 + 1)}});
    }
    return text;
  };
  EXPECT_FALSE(condense_diff(stage_with(ToolOutMode::Auto), diff_of(20), {}).has_value());

  const std::string text = diff_of(21);
  const auto out = condense_diff(stage_with(ToolOutMode::Auto), text, {});
  ASSERT_TRUE(out.has_value());
  const auto lines = lines_of(*out);
  // Scores 1..5 repeat; with the first and the last kept, one of the lowest (score 1, at files
  // 0, 5, 10, 15, 20) goes: the latest of the others, file 15.
  EXPECT_TRUE(has_line(lines, "diff --git a/f15 b/f15"));
  EXPECT_TRUE(has_line(lines, marker(5)));  // 3 more header lines, the hunk header, its line
  EXPECT_FALSE(has_line(lines, "--- a/f15"));
  EXPECT_TRUE(has_line(lines, "--- a/f10"));
  EXPECT_TRUE(has_line(lines, "--- a/f0"));
  EXPECT_TRUE(has_line(lines, "--- a/f20"));
  EXPECT_EQ(lines[0], showing_header(lines.size() - 2, line_count(text)));
  expect_lines_from_input(text, *out);
}

TEST(CondenseDiffTest, TenHunksKeptElevenNot) {
  auto hunks_of = [](std::size_t count, std::size_t dropped_lines) {
    std::vector<Hunk> hunks;
    for (std::size_t h = 0; h < count; ++h) {
      // The fourth hunk changes least; every other changes two lines.
      hunks.push_back(h == 3 ? Hunk{std::vector<std::string>(dropped_lines, " same")}
                             : Hunk{hunk_lines(2, 2)});
    }
    return git_file("a.txt", hunks);
  };
  EXPECT_FALSE(condense_diff(stage_with(ToolOutMode::Auto), hunks_of(10, 4), {}).has_value());
  for (const std::size_t dropped_lines : {std::size_t{4}, std::size_t{0}}) {
    const std::string text = hunks_of(11, dropped_lines);
    const auto out = condense_diff(stage_with(ToolOutMode::Auto), text, {});
    ASSERT_TRUE(out.has_value());
    const auto lines = lines_of(*out);
    // Marked even where the marker is longer than what it stands for.
    EXPECT_TRUE(has_line(lines, marker(dropped_lines + 1))) << dropped_lines;
    EXPECT_FALSE(has_hunk(lines, 3));
    EXPECT_TRUE(has_hunk(lines, 2));
  }
}

TEST(CondenseDiffTest, ContextWordsChooseTheHunk) {
  std::vector<Hunk> hunks;
  for (std::size_t h = 0; h < 12; ++h) {
    hunks.push_back(
        Hunk{{"+change in hunk " + std::to_string(h) + (h == 9 ? " touching the parser" : "")}});
  }
  const std::string text = git_file("a.txt", hunks);
  const ContextTerms terms = {"parser"};
  const auto out = condense_diff(stage_with(ToolOutMode::Auto), text, terms);
  ASSERT_TRUE(out.has_value());
  const auto lines = lines_of(*out);
  EXPECT_TRUE(has_line(lines, "+change in hunk 9 touching the parser"));
  // Ten kept: first, last, hunk 9 and the seven earliest others (ties by index).
  EXPECT_TRUE(has_line(lines, "+change in hunk 7"));
  EXPECT_FALSE(has_line(lines, "+change in hunk 8"));
  EXPECT_FALSE(has_line(lines, "+change in hunk 10"));
}

TEST(CondenseDiffTest, HunkScoresAreDoublesInTheirWrittenOrder) {
  // Eleven hunks; the first, the last and seven strong ones are kept, so one of hunks 1 and 2
  // goes. Hunk 1 shares three context words and changes nothing: 0.6 + 0.0 = 0.6. Hunk 2 shares
  // one word and changes eight lines: 0.2 + min(0.05 * 8, 0.5) = 0.2 + 0.4 = 0.6000000000000001
  // in doubles. On paper they tie and the earlier hunk would stay; in doubles hunk 2 ranks
  // higher and hunk 1 goes.
  std::vector<Hunk> hunks;
  hunks.push_back(Hunk{{"+first"}});
  hunks.push_back(Hunk{{" alpha beta gamma"}});
  std::vector<std::string> eight(8, "+alpha changed");
  hunks.push_back(Hunk{eight});
  for (std::size_t h = 3; h < 10; ++h)
    hunks.push_back(Hunk{std::vector<std::string>(10, "+strong alpha beta gamma")});
  hunks.push_back(Hunk{{"+last"}});
  const std::string text = git_file("a.txt", hunks);
  const ContextTerms terms = {"alpha", "beta", "gamma"};
  const auto out = condense_diff(stage_with(ToolOutMode::Auto), text, terms);
  ASSERT_TRUE(out.has_value());
  const auto lines = lines_of(*out);
  EXPECT_FALSE(has_hunk(lines, 1));
  EXPECT_TRUE(has_hunk(lines, 2));
  EXPECT_TRUE(has_line(lines, "+first"));
  EXPECT_TRUE(has_line(lines, "+last"));
  EXPECT_TRUE(has_line(lines, marker(2)));  // hunk 1: its header and its line
}

TEST(CondenseDiffTest, DroppedGitFileIsItsFirstLineAndOneMarker) {
  std::string text;
  for (std::size_t f = 0; f < 21; ++f)
    text += git_file("f" + std::to_string(f), {Hunk{hunk_lines(f == 10 ? 1 : 2, 6)}});
  const auto out = condense_diff(stage_with(ToolOutMode::Adaptive), text, {});
  ASSERT_TRUE(out.has_value());
  const auto lines = lines_of(*out);
  auto at = std::find(lines.begin(), lines.end(), "diff --git a/f10 b/f10");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at + 1), marker(10));  // 3 header lines, 1 hunk header, 6 lines
}

TEST(CondenseDiffTest, DroppedOneLineFileGetsNoMarker) {
  std::string text;
  for (std::size_t f = 0; f < 21; ++f) {
    text += f == 10 ? std::string("diff --git a/empty b/empty\n")
                    : git_file("f" + std::to_string(f), {Hunk{hunk_lines(2, 2)}});
  }
  const auto out = condense_diff(stage_with(ToolOutMode::Auto), text, {});
  ASSERT_TRUE(out.has_value());  // the file was dropped, even though nothing of it is missing
  const auto lines = lines_of(*out);
  auto at = std::find(lines.begin(), lines.end(), "diff --git a/empty b/empty");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at + 1), "diff --git a/f11 b/f11");
  EXPECT_EQ(lines, lines_of(text));  // everything is there, so no showing header either
}

TEST(CondenseDiffTest, UnchangedWhenNothingIsLeftOut) {
  const std::string text =
      "commit 1\n\n" + git_file("a.txt", {Hunk{{" a", "-b", "+c", " d"}}, Hunk{{"+x", " y"}}});
  EXPECT_FALSE(condense_diff(stage_with(ToolOutMode::Auto), text, {}).has_value());
  // Short unchanged runs stay in full, which is no omission either.
  const std::string short_runs = git_file("a.txt", {Hunk{{"-a", " b", " c", " d", " e", "+f"}}});
  EXPECT_FALSE(condense_diff(stage_with(ToolOutMode::Aggressive), short_runs, {}).has_value());
}

TEST(CondenseDiffTest, PreambleGoesWithoutMarkerButCounts) {
  const std::string text =
      "commit 0123456789abcdef\nAuthor: A U Thor <a@example.com>\n\n    fix\n\n" +
      git_file("a.txt", {Hunk{hunk_lines(1, 40)}});
  const auto out = condense_diff(stage_with(ToolOutMode::Aggressive), text, {});
  ASSERT_TRUE(out.has_value());
  const auto lines = lines_of(*out);
  // Header, 4 file header lines, hunk header, the change, one marker.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], showing_header(6, 5 + 4 + 1 + 40));
  EXPECT_EQ(lines[1], "diff --git a/a.txt b/a.txt");
  EXPECT_EQ(lines[7], marker(39));
}

TEST(CondenseDiffTest, FailureLinesBeforeTheFirstFileStay) {
  const std::string text =
      "running 3 tests\ntest parse ... FAILED\n\nthread 'parse' panicked at src/lib.rs:10:5\n"
      "assertion failed: left == right\nsome note\n" +
      std::string("--- expected\n+++ actual\n@@ -1,30 +1,30 @@\n");
  std::string body;
  for (std::size_t i = 0; i < 30; ++i)
    body += (i == 12 ? "-old value\n+new value\n" : context_line(i) + "\n");
  const auto out = condense_diff(stage_with(ToolOutMode::Auto), text + body, {});
  ASSERT_TRUE(out.has_value());
  const auto lines = lines_of(*out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "test parse ... FAILED");
  EXPECT_EQ(lines[2], "thread 'parse' panicked at src/lib.rs:10:5");
  EXPECT_EQ(lines[3], "assertion failed: left == right");
  EXPECT_EQ(lines[4], "--- expected");
  EXPECT_FALSE(has_line(lines, "some note"));
  EXPECT_FALSE(has_line(lines, "running 3 tests"));
  // They count among the kept lines: 3 + 2 file headers + hunk header + 2 changes + 6 context.
  EXPECT_EQ(lines[0], showing_header(14, line_count(text + body)));
  expect_lines_from_input(text + body, *out);
}

// How many lines of a hunk its header's counts cover: the rest is a tool's own output.
TEST(ParseDiffTest, HunkHeaderCountsCoverItsLines) {
  struct Case {
    const char* label;
    std::string hunk;  // header and lines
    std::size_t counted;
  };
  const std::vector<Case> cases = {
      {"counts used up", "@@ -1,3 +1,3 @@\n a\n-b\n+c\n d\nTESTFAIL: 8\n", 4},
      {"counts left out are 1", "@@ -1 +1 @@\n-a\n+b\nFAIL 8: 'x'\n", 2},
      {"a section name after the header", "@@ -1,2 +1,2 @@ fn main()\n a\n b\n c\n", 2},
      {"an empty line is context", "@@ -1,2 +1,2 @@\n a\n\n after\n", 2},
      {"a missing-newline note belongs", "@@ -1 +1 @@\n-a\n+b\n\\ No newline at end of file\nx\n",
       3},
      {"a new file", "@@ -0,0 +1,2 @@\n+a\n+b\n-c\n", 2},
      {"a line that does not fit ends it", "@@ -1,5 +1,5 @@\n-a\n== dump\n b\n", 1},
      {"more removals than counted end it", "@@ -1,1 +1,2 @@\n-a\n-b\n+c\n", 1},
      {"no counts: every line", "@@\n a\nFAIL x\n", 2},
      {"a combined diff: every line", "@@@ -1,1 -1,1 +1,1 @@@\n  a\nFAIL x\n", 2},
      {"a malformed count: every line", "@@ -1,x +1,1 @@\n a\nFAIL x\n", 2},
  };
  for (const auto& c : cases) {
    const std::string text = "--- a/x\n+++ b/x\n" + c.hunk;
    const ParsedDiff parsed = parse_diff(text);
    ASSERT_EQ(parsed.files.size(), 1u) << c.label;
    ASSERT_EQ(parsed.files[0].hunks.size(), 1u) << c.label;
    EXPECT_EQ(parsed.files[0].hunks[0].counted, c.counted) << c.label;
    // The hunk still runs to the next hunk or file.
    EXPECT_EQ(parsed.files[0].hunks[0].lines.size(), line_count(c.hunk) - 1) << c.label;
  }
}

// The failure lines of the input that lie outside its hunks, in order.
std::vector<std::string> failure_lines_outside_hunks(const std::string& text) {
  const ParsedDiff parsed = parse_diff(text);
  std::vector<std::string> out;
  auto add = [&](std::span<const std::string_view> lines) {
    for (const std::string_view line : lines) {
      auto failure = has_failure(line);
      EXPECT_TRUE(failure.ok());
      if (failure.ok() && *failure) out.emplace_back(line);
    }
  };
  add(parsed.preamble);
  for (const DiffFile& file : parsed.files) {
    for (const DiffHunk& hunk : file.hunks)
      add(hunk.lines.subspan(hunk.counted));
  }
  return out;
}

// A test runner's log that prints expected-versus-actual diffs keeps its failure lines: the
// "data FAILED:" lines between the diffs, the errors in the dumped files and the closing summary.
TEST(CondenseDiffTest, TestLogKeepsItsFailureLinesAndSummary) {
  const std::string log = testing::curl_test_log();
  const std::vector<std::string> failures = failure_lines_outside_hunks(log);
  ASSERT_EQ(failures.size(), 3u * 2 + 1 + 4);  // per test two, the TESTFAIL line, 4 FAIL lines
  for (const ToolOutMode mode :
       {ToolOutMode::Auto, ToolOutMode::Adaptive, ToolOutMode::Aggressive}) {
    const auto out = condense_diff(stage_with(mode), log, {});
    ASSERT_TRUE(out.has_value());
    const auto lines = lines_of(*out);
    std::size_t at = 0;
    for (const std::string& line : lines) {
      if (at < failures.size() && line == failures[at]) ++at;
    }
    EXPECT_EQ(at, failures.size()) << "missing or out of order: " << failures[at];
    EXPECT_TRUE(has_line(lines,
                         "TESTFAIL: These test cases failed: 8 27 46 53 62 172 179 327 "
                         "329 331 392 420 1104"));
    EXPECT_TRUE(has_line(lines,
                         "FAIL 1104: 'netscape cookie-file with httponly' HTTP, HTTP GET, "
                         "cookies"));
    // Every changed line stays; the dumps and passing tests go.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "+Cookie: cookie=perhaps; name with space=is weird but; "
                         "trailingspace=removed [CR][LF]"),
              3);
    EXPECT_FALSE(has_line(lines, "=== Start of file commands.log"));
    // The kept failure lines count among the shown lines.
    std::size_t shown = 0;
    for (std::size_t i = 1; i < lines.size(); ++i)
      shown += is_marker_line(lines[i]) ? 0 : 1;
    EXPECT_EQ(lines[0], showing_header(shown, line_count(log)));
    expect_lines_from_input(log, *out);
  }
}

// In a dropped hunk or file the failure lines after the counted lines stay between markers.
TEST(CondenseDiffTest, DroppedHunksAndFilesKeepTheirFailureLines) {
  const std::string tail_failure = "FAIL: check 7 reported a difference";
  // Eleven hunks: the fourth changes least and is dropped; a failure line follows its counts.
  std::string text = "--- expected\n+++ actual\n";
  for (std::size_t h = 0; h < 11; ++h) {
    if (h == 3) {
      text += "@@ -301,2 +301,2 @@\n same one\n same two\nrunner note one\n" + tail_failure +
              "\nrunner note two\n";
    } else {
      text += "@@ -" + std::to_string(h * 100 + 1) + ",1 +" + std::to_string(h * 100 + 1) +
              ",2 @@\n+added " + std::to_string(h) + "\n+added again\n";
    }
  }
  const auto out = condense_diff(stage_with(ToolOutMode::Auto), text, {});
  ASSERT_TRUE(out.has_value());
  const auto lines = lines_of(*out);
  auto at = std::find(lines.begin(), lines.end(), tail_failure);
  ASSERT_NE(at, lines.end());
  // The hunk header, its two lines and the first note; then the last note.
  EXPECT_EQ(*(at - 1), marker(4));
  EXPECT_EQ(*(at + 1), marker(1));
  EXPECT_FALSE(has_line(lines, "@@ -301,2 +301,2 @@"));

  // Twenty-one git files: file 10 changes least and is dropped. Its naming lines and hunk go,
  // the failure line after the hunk's counts stays; a failure word in its path keeps nothing.
  std::string files;
  for (std::size_t f = 0; f < 21; ++f) {
    if (f == 10) {
      files +=
          "diff --git a/src/errors.rs b/src/errors.rs\nindex 1..2 100644\n--- a/src/errors.rs\n"
          "+++ b/src/errors.rs\n@@ -1,2 +1,2 @@\n-old\n+new\nerror: could not compile `app`\n";
    } else {
      files += git_file("f" + std::to_string(f), {Hunk{hunk_lines(3, 6)}});
    }
  }
  const auto dropped = condense_diff(stage_with(ToolOutMode::Adaptive), files, {});
  ASSERT_TRUE(dropped.has_value());
  const auto dropped_lines = lines_of(*dropped);
  auto file = std::find(dropped_lines.begin(), dropped_lines.end(),
                        "diff --git a/src/errors.rs b/src/errors.rs");
  ASSERT_NE(file, dropped_lines.end());
  EXPECT_EQ(*(file + 1), marker(6));  // 3 naming lines, the hunk header, its 2 lines
  EXPECT_EQ(*(file + 2), "error: could not compile `app`");
  EXPECT_EQ(*(file + 3), "diff --git a/f11 b/f11");
  expect_lines_from_input(files, *dropped);
}

TEST(CondenseDiffTest, NoFileNoResult) {
  EXPECT_FALSE(condense_diff(stage_with(ToolOutMode::Auto), "@@ -1 +1 @@\n-a\n+b\n", {}));
}

}  // namespace
}  // namespace quobrel
