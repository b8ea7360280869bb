/*
 * Tests how tool output is classified as diff, grep, log or plain. detect_kind is checked rule by
 * rule at each rule's boundary. It is then checked on random texts against kind_from_lines, which
 * restates the rules over the list of non-blank lines, both with and without a TextKind passed in.
 * Finally, read_kind is checked against text_kind and detect_kind over fixture and random texts,
 * and then, inside a TextMemoScope, for which answers it leaves in the memo.
 */
#include "stages/toolout/detect.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "stages/shared/line_patterns.h"
#include "stages/shared/text_kind.h"
#include "stages/toolout/kind_fixtures.h"
#include "stages/toolout/toolout_fixtures.h"

namespace quobrel {
namespace {

// Repeats each line `times` times, and every copy ends in a feed. For example, lines({{"a", 2}})
// gives "a\na\n".
std::string lines(const std::vector<std::pair<std::string, int>>& groups) {
  std::string out;
  for (const auto& [line, times] : groups)
    for (int i = 0; i < times; ++i)
      out += line + "\n";
  return out;
}

struct Case {
  const char* label;
  std::string text;
  OutputKind kind;
};

TEST(DetectKindTest, RuleByRule) {
  // One hit in path:line: form, repeated to build the rule 3 and rule 4 cases.
  const std::string grep = "src/a.rs:12: let x = 1;";
  // The boundaries these cases pin, counted over non-blank lines. Grep wins at 3 of 4 and at 6 of
  // 8, but not at 3 of 5. Eight error lines make a log and seven do not. Three level lines in ten
  // make a log and two do not. Two failure lines make a log within 20 lines but not within 21, and
  // one in 8 is not enough. Lines holding only whitespace, Unicode spaces and carriage returns
  // included, are skipped before counting.
  const std::vector<Case> cases = {
      // Rule 1.
      {"git diff after blanks", "  diff --git a/x b/x\n", OutputKind::Diff},
      {"git diff after a feed", "\n\u3000diff --git a/x b/x", OutputKind::Diff},
      {"diff --git without space", "diff --gitx", OutputKind::Plain},
      // Rule 2.
      {"hunk and minus header", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n", OutputKind::Diff},
      {"hunk first, plus header later", "@@ -1 +1 @@\n+++ b/x\n", OutputKind::Diff},
      {"hunk without file header", "intro\n@@ -1,2 +1,2 @@\n+++b\n-a\n", OutputKind::Plain},
      {"file header without hunk", "--- a/x\n+++ b/x\n@@no space\n", OutputKind::Plain},
      // Rule 3: fewer than 3 non-blank lines.
      {"two grep lines", grep + "\n  \n" + grep + "\n", OutputKind::Plain},
      {"empty", "", OutputKind::Plain},
      // Rule 4 at its boundary.
      {"three of four grep", lines({{grep, 3}, {"other", 1}}), OutputKind::Grep},
      {"three of five grep", lines({{grep, 3}, {"other", 2}}), OutputKind::Plain},
      {"blank lines do not count", lines({{grep, 3}, {" \t", 5}, {"x", 1}}), OutputKind::Grep},
      {"unicode blank lines do not count", lines({{grep, 3}, {"\u3000\r", 4}, {"x", 1}}),
       OutputKind::Grep},
      {"text after unicode space counts", lines({{grep, 3}, {" \u3000x", 2}}), OutputKind::Plain},
      {"blank lines without a final feed", grep + "\n" + grep + "\n \n\t\n" + grep + "\n  ",
       OutputKind::Grep},
      {"six of eight grep", lines({{grep, 6}, {"ERROR x", 2}}), OutputKind::Grep},
      {"drive-letter grep", lines({{"C:\\src\\a.c:3:x", 3}}), OutputKind::Grep},
      // Rule 5.
      {"seven error lines", lines({{"ERROR: x", 7}}), OutputKind::Plain},
      {"eight error lines", lines({{"ERROR: x", 8}}), OutputKind::Log},
      // Rule 6 at its boundary.
      {"three of ten info", lines({{"info: started", 3}, {"plain", 7}}), OutputKind::Log},
      {"two of ten info", lines({{"info: started", 2}, {"plain", 8}}), OutputKind::Plain},
      {"level needs a whole word", lines({{"informal", 5}, {"plain", 5}}), OutputKind::Plain},
      // Rule 7 at its boundary.
      {"two tracebacks in twenty", lines({{"Traceback (most recent call last):", 2}, {"x", 18}}),
       OutputKind::Log},
      {"two tracebacks in twenty-one",
       lines({{"Traceback (most recent call last):", 2}, {"x", 19}}), OutputKind::Plain},
      {"one failure in eight", lines({{"3 failures", 1}, {"x", 7}}), OutputKind::Plain},
      // Failure lines of runtimes and tools count as well (these were plain texts before): an
      // error type, a chained cause, the plural "errors".
      {"two assertion errors in twenty", lines({{"AssertionError: 1 != -1", 2}, {"x", 18}}),
       OutputKind::Log},
      {"two Java causes in twenty",
       lines({{"Caused by: java.net.SocketTimeoutException: Read timed out", 1},
              {"\tCaused by: upstream closed", 1},
              {"x", 18}}),
       OutputKind::Log},
      {"two error counts in twenty", lines({{"Found 3 errors in 2 files.", 2}, {"x", 18}}),
       OutputKind::Log},
      // Borderline words that stay plain: only "errors" and "failures" count as plurals, and
      // the type ending is case-sensitive and must end the word.
      {"exceptions is no failure word", lines({{"no exceptions", 2}, {"x", 18}}),
       OutputKind::Plain},
      {"TypeErrors is no failure word", lines({{"TypeErrors are rare", 2}, {"x", 18}}),
       OutputKind::Plain},
      {"errorless is no failure word", lines({{"an errorless run", 2}, {"x", 18}}),
       OutputKind::Plain},
      // Rule 8.
      {"prose", lines({{"The quick brown fox jumps.", 12}}), OutputKind::Plain},
      // Clock stamps read like "path:line:" but make no search hit.
      {"ISO-stamped log", lines({{"2024-05-17T09:00:01.123Z INFO served /api", 9}}),
       OutputKind::Log},
      {"bracketed ISO stamps", lines({{"[2024-05-17T09:00:01Z] WARN slow", 9}}), OutputKind::Log},
      {"syslog stamps", lines({{"May 17 09:00:01 host sshd[12]: error: bad key", 9}}),
       OutputKind::Log},
      {"single-digit syslog day", lines({{"May  7 09:00:01 host cron[3]: info: ran", 9}}),
       OutputKind::Log},
      {"grep over a log file stays grep",
       lines({{"app.log:12:2024-05-17T09:00:01Z ERROR payment failed", 9}}), OutputKind::Grep},
      {"a date without a clock is no stamp", lines({{"2024-05-17T09.log:3: hit", 4}}),
       OutputKind::Grep},
  };
  // detect_kind returns a Result; it must succeed before its kind is compared.
  for (const auto& c : cases) {
    auto kind = detect_kind(c.text);
    ASSERT_TRUE(kind.ok()) << c.label;
    EXPECT_EQ(*kind, c.kind) << c.label;
  }
}

}  // namespace
}  // namespace quobrel

namespace quobrel {
namespace {

// The rules on the list of non-blank lines, as the kind was read before the lines were streamed.
OutputKind kind_from_lines(std::string_view text, std::optional<TextKind> kind) {
  // Diff comes from the given kind when there is one, and from looks_like_diff otherwise. Grep is
  // always judged on the lines. Log again comes from the given kind when there is one. Fewer than
  // three non-blank lines are plain, as in rule 3.
  if (kind ? *kind == TextKind::Diff : looks_like_diff(text)) return OutputKind::Diff;
  const std::vector<std::string_view> lines = non_blank_lines(text);
  if (lines.size() < 3) return OutputKind::Plain;
  if (*looks_like_grep(lines)) return OutputKind::Grep;
  const bool log = kind ? *kind == TextKind::Log : *looks_like_log_lines(lines);
  return log ? OutputKind::Log : OutputKind::Plain;
}

TEST(DetectKind, StreamedLinesAgreeWithTheListOfLines) {
  // Grep, stamped, log, level, drive-letter and plain lines, together with blank and
  // whitespace-only entries, mixed at random into each text.
  const std::vector<std::string> pool = {"src/a.c:12:  int x = 1;",
                                         "include/b.h:3:#define B 2",
                                         "2024-05-17T09:00:01Z started",
                                         "May 17 09:00:01 host sshd[1]: ok",
                                         "ERROR: disk full",
                                         "INFO tick",
                                         "plain words",
                                         "",
                                         "  ",
                                         "\xE3\x80\x80",
                                         "C:\\x\\y.txt:4:hit",
                                         "FAILED test_x"};
  // A fixed seed keeps the 3000 texts the same on every run.
  std::mt19937 rng(11);
  // Indexed by the numeric value of each kind detect_kind returns.
  std::array<std::size_t, 4> seen{};
  for (int trial = 0; trial < 3000; ++trial) {
    // Every twentieth trial draws up to 199 lines and the rest up to 15. Short texts near the
    // three-line rule are therefore frequent, while long ones still occur.
    const std::size_t n = rng() % (trial % 20 == 0 ? 200 : 16);
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      text += pool[rng() % pool.size()];
      // Every line but the last is followed by a feed, the last only half the time, and a quarter
      // of the feeds are CRLF. Texts therefore end both with and without a final feed.
      if (i + 1 < n || rng() % 2) text += rng() % 4 == 0 ? "\r\n" : "\n";
    }
    const Result<OutputKind> plain = detect_kind(text);
    ASSERT_TRUE(plain);
    ASSERT_EQ(*plain, kind_from_lines(text, std::nullopt)) << text;
    const TextKind text_kind_of = text_kind(text);
    // The second check passes the text kind in, which kind_from_lines then uses for the diff and
    // log rules instead of judging them itself.
    const Result<OutputKind> with_kind = detect_kind(text, text_kind_of);
    ASSERT_TRUE(with_kind);
    ASSERT_EQ(*with_kind, kind_from_lines(text, text_kind_of)) << text;
    ++seen[static_cast<std::size_t>(*plain)];
  }
  // Log, grep and plain must each turn up more than 50 times, so agreement was tested on each;
  // diff is not required.
  for (const OutputKind kind : {OutputKind::Log, OutputKind::Grep, OutputKind::Plain})
    EXPECT_GT(seen[static_cast<std::size_t>(kind)], 50u) << static_cast<int>(kind);
}

// The stage's reading of a text's kinds, which asks text_kind only when the JSON, diff and grep
// rules leave the kind open, against text_kind and detect_kind asked in full: on real code, JSON,
// prose and Markdown, generated tool outputs, and random mixes of grep, log, code and JSON lines.
std::vector<std::string> read_kind_texts() {
  // Fixture sources and documents, generated tool outputs, and four short edge texts: an empty
  // text, two small JSON values and three bare lines.
  std::vector<std::string> texts = {std::string(testing::ZRAN_C),
                                    std::string(testing::IMGHDR_PY),
                                    std::string(testing::STATUS_GO),
                                    std::string(testing::SBOM_JS),
                                    std::string(testing::NODE_TYPES_JSON),
                                    std::string(testing::RUSTC_DIAGNOSTICS_JSON),
                                    std::string(testing::GUIDE_MD),
                                    std::string(testing::APACHE_PROSE),
                                    testing::git_log_p(20000),
                                    testing::grep_output(20000),
                                    testing::git_diff(3, 2),
                                    testing::build_log(200),
                                    "",
                                    "{\"a\": 1}",
                                    "  [1, 2]\n",
                                    "x\ny\nz"};
  // Adds code, JSON and diff lines to the pool, so random texts can also read as code, JSON or
  // diff.
  const std::vector<std::string> pool = {"src/a.c:12:  int x = 1;",
                                         "include/b.h:3:#define B 2",
                                         "2024-05-17T09:00:01Z started",
                                         "ERROR: disk full",
                                         "INFO tick",
                                         "plain words",
                                         "int main(void) {",
                                         "  return 0;",
                                         "}",
                                         "{\"k\": [1, 2]}",
                                         "--- a/x",
                                         "+++ b/x",
                                         "@@ -1 +1 @@",
                                         ""};
  // Each of the 2000 texts has up to 39 lines, and each line is the text's main line three times
  // in four.
  std::mt19937 rng(12);
  for (int trial = 0; trial < 2000; ++trial) {
    // Mostly one kind of line, so that each kind wins in some texts.
    const std::string& most = pool[rng() % pool.size()];
    std::string text;
    for (std::size_t n = rng() % 40; n > 0; --n)
      text += (rng() % 4 != 0 ? most : pool[rng() % pool.size()]) + "\n";
    texts.push_back(text);
  }
  return texts;
}

TEST(ReadKind, AsTextKindAndDetectKindTellIt) {
  const std::vector<std::string> texts = read_kind_texts();
  std::array<std::size_t, 4> seen{};
  std::size_t code = 0;
  std::size_t json = 0;
  for (const std::string& text : texts) {
    auto got = read_kind(text);
    ASSERT_TRUE(got);
    const TextKind kind = text_kind(text);
    // When text_kind finds JSON, read_kind gives no kind at all; such texts are counted and
    // skipped.
    if (kind == TextKind::Json) {
      ASSERT_FALSE(got->has_value()) << text;
      ++json;
      continue;
    }
    auto want = detect_kind(text, kind);
    ASSERT_TRUE(want);
    ASSERT_TRUE(got->has_value()) << text;
    // The code flag is set only for a plain result on a text that text_kind reads as code; diff,
    // grep and log results carry it unset.
    const bool want_code = *want == OutputKind::Plain && kind == TextKind::Code;
    ASSERT_EQ(**got, (ReadKind{*want, want_code})) << text;
    ++seen[static_cast<std::size_t>(*want)];
    code += want_code ? 1 : 0;
  }
  // Each of the four kinds, diff included, and enough code and JSON texts must occur for every
  // branch to have been compared.
  for (const std::size_t n : seen)
    EXPECT_GT(n, 20u);
  EXPECT_GT(code, 20u);
  EXPECT_GT(json, 2u);
}

// Within a call, the code and log answers the stage reads are kept for the text, and the text
// kind taken after them is the one taken without them.
TEST(ReadKind, LeavesItsRuleAnswersToTheCall) {
  const std::vector<std::string> texts = read_kind_texts();
  // This first pass runs outside any memo scope, recording the answers read_kind and text_kind
  // give with no memo.
  std::vector<Result<std::optional<ReadKind>>> reads;
  std::vector<TextKind> kinds;
  for (const std::string& text : texts) {
    reads.push_back(read_kind(text));
    kinds.push_back(text_kind(text));
  }
  TextMemo memo;
  // Within this scope the memo is in use, and its size shows what each read_kind call stored.
  const TextMemoScope scope(memo);
  std::size_t read_on = 0;
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    // A repeated text is skipped, so each checked read starts on a memo that does not yet hold
    // that text.
    if (!seen.insert(text).second) continue;
    const std::size_t before = memo.size();
    auto got = read_kind(text);
    ASSERT_TRUE(got);
    ASSERT_TRUE(reads[i]);
    ASSERT_EQ(*got, *reads[i]) << text;
    // Texts the JSON, diff and grep rules leave open are read by the code and log rules; the
    // memo keeps texts of 256 bytes and more.
    const bool open =
        got->has_value() && (*got)->kind != OutputKind::Diff && (*got)->kind != OutputKind::Grep;
    // Only texts read as open and 256 bytes or longer are checked to add exactly one memo entry.
    if (open && text.size() >= 256) {
      EXPECT_EQ(memo.size(), before + 1) << text;
      ++read_on;
    }
    ASSERT_EQ(text_kind(text), kinds[i]) << text;
    // text_kind has just been asked, so every text of 256 bytes or more now has a known kind,
    // whatever read_kind stored, while shorter texts have none.
    ASSERT_EQ(known_text_kind(text), text.size() >= 256 ? std::optional(kinds[i]) : std::nullopt);
  }
  // More than 20 texts must have grown the memo, so the size check was exercised.
  EXPECT_GT(read_on, 20u);
}

}  // namespace
}  // namespace quobrel
