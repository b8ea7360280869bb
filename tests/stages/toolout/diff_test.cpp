#include "stages/toolout/diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/shared/line_patterns.h"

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

std::string git_file(const std::string& name, const std::vector<Hunk>& hunks) {
  std::string out = "diff --git a/" + name + " b/" + name +
                    "\nindex 1234567..89abcde 100644\n--- a/" + name + "\n+++ b/" + name + "\n";
  for (std::size_t h = 0; h < hunks.size(); ++h) {
    out += "@@ -" + std::to_string(h * 100 + 1) + ",5 +" + std::to_string(h * 100 + 1) + ",6 @@\n";
    for (const std::string& line : hunks[h].lines)
      out += line + "\n";
  }
  return out;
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
    EXPECT_FALSE(has_line(lines, "@@ -301,5 +301,6 @@"));
    EXPECT_TRUE(has_line(lines, "@@ -201,5 +201,6 @@"));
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
  EXPECT_FALSE(has_line(lines, "@@ -101,5 +101,6 @@"));
  EXPECT_TRUE(has_line(lines, "@@ -201,5 +201,6 @@"));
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

TEST(CondenseDiffTest, NoFileNoResult) {
  EXPECT_FALSE(condense_diff(stage_with(ToolOutMode::Auto), "@@ -1 +1 @@\n-a\n+b\n", {}));
}

}  // namespace
}  // namespace quobrel
