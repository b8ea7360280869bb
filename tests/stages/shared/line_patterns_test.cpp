#include "stages/shared/line_patterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "text/unicode.h"

namespace quobrel {
namespace {

bool found(const text::Regex& re, std::string_view subject) {
  auto m = re.is_match(subject);
  EXPECT_TRUE(m.ok()) << subject;
  return m.ok() && *m;
}

TEST(LinePatternsTest, PatternTextsHaveTheirFixedLengths) {
  EXPECT_EQ(text::count_code_points(FAILURE_RE), 170u);
  EXPECT_EQ(text::count_code_points(WARNING_RE), 29u);
  EXPECT_EQ(text::count_code_points(VARIABLE_TOKEN_RE), 241u);
  EXPECT_EQ(text::count_code_points(LOG_LEVEL_RE), 64u);
  EXPECT_EQ(text::count_code_points(ANSI_RE), 73u);
  EXPECT_EQ(text::count_code_points(GREP_LINE_RE), 46u);
}

struct MatchCase {
  const char* line;
  bool failure;
  bool warning;
  bool level;
};

TEST(LinePatternsTest, FailureWarningAndLevelLines) {
  const std::vector<MatchCase> cases = {
      {"ERROR: disk full", true, false, true},
      {"Traceback (most recent call last):", true, false, false},
      {"not ok 3 - parse", true, false, false},
      {"3 failures", true, false, false},         // second alternative, no boundary needed
      {"nonfailure path", true, false, false},    // likewise inside a word
      {"3 errors", true, false, false},           // the plural is a word of its own
      {"AssertionError: x", true, false, false},  // a word ending in "Error"
      {"test panicked at src/lib.rs", true, false, false},
      {"Segfault in worker", true, false, false},
      {"warning: variable never read", false, true, false},
      {"Warnings: 0", false, true, false},
      {"DeprecationWarning", false, true, false},
      {"forewarn", false, false, false},
      {"[WARN] slow query", false, true, true},
      {"2024-01-02 INFO started", false, false, true},
      {"debugger attached", false, false, false},
      {"ÉRROR", false, false, false},
      {"plain", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(found(failure_re(), c.line), c.failure) << c.line;
    EXPECT_EQ(found(warning_re(), c.line), c.warning) << c.line;
    EXPECT_EQ(found(log_level_re(), c.line), c.level) << c.line;
  }
}

// The failure lines of runtimes and tools, and the borderline words around them. Decisions:
// "error-free" holds the whole word "error" (the hyphen ends it), as it always did; "errorless"
// and "TypeErrors" hold no word of the list and end in no case-sensitive ending; "MyError" is a
// word that ends in "Error"; "Error" alone is the word "error"; of the plurals only "errors" and
// "failures" count, so "exceptions" does not.
TEST(LinePatternsTest, FailureLinesOfRuntimesAndBorderlineWords) {
  struct Case {
    const char* line;
    bool failure;
  };
  const std::vector<Case> cases = {
      // Error and exception types.
      {"AssertionError: 1 != -1", true},
      {"ValueError: invalid literal for int() with base 10: 'x'", true},
      {"java.lang.NullPointerException", true},
      {"Exception in thread \"main\" java.lang.IllegalStateException: closed", true},
      {"java.io.IOException: Broken pipe", true},
      {"MyError", true},
      {"NoSuchElementException", true},
      {"\u00c4rgerError", true},  // the word may begin beyond ASCII
      {"handleError(e)", true},   // a method name ends in the type word too
      {"myerror", false},         // the ending is case-sensitive
      {"MYERROR", false},
      {"ErrorCode 5", false},  // the ending must end the word
      {"Exceptional circumstances", false},
      {"TypeErrors are rare", false},
      {"errorless", false},
      // Plurals.
      {"Found 3 errors in 2 files.", true},
      {"FAILED (failures=2, errors=1)", true},
      {"ERRORS: 2", true},
      {"2 failures", true},
      {"no exceptions", false},
      // Words matched before.
      {"0 error-free runs", true},
      {"Error", true},
      {"Exception", true},
      // Chained causes.
      {"Caused by: java.lang.OutOfMemoryError: Java heap space", true},
      {"Caused by: upstream timeout", true},
      {"\tCaused by: upstream timeout", true},
      {"  Caused by: upstream timeout", true},
      {"\u3000Caused by: upstream timeout", true},  // any White_Space before it
      {"\u0085Caused by: upstream timeout", true},
      {"first line\n\tCaused by: upstream timeout", true},  // a segment of several lines
      {"caused by: upstream timeout", false},               // the words' case matters
      {"It was Caused by: upstream timeout", false},        // not at the start of the line
      {"Caused by upstream timeout", false},                // no colon
      {"Ran 12 tests in 0.004s", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(found(failure_re(), c.line), c.failure) << c.line;
    auto fast = has_failure(c.line);
    ASSERT_TRUE(fast.ok()) << c.line;
    EXPECT_EQ(*fast, c.failure) << c.line;
  }
}

// Failures and levels are found without the engine wherever characters beyond ASCII cannot change
// the answer (always for ASCII texts): the same answers over texts of several lines, the blanks \s
// covers (and one it does not), and every boundary the words can meet.
TEST(LinePatternsTest, QuickLogSignalsAgreeWithThePatterns) {
  const std::vector<std::string> pieces = {
      "error", "Errors", "fatal", "FAIL", "failed", "failures", "panic", "panicked", "exception",
      "traceback", "segfault", "assert", "assertion", "not ok", "Not Ok", "Error", "Exception",
      "Caused by:", "Caused", "x", "_", "9", " ", "\t", "\n", "\r", "\v", "\f", "\x1c", "-", ":",
      "e", "s", "ion", "ed", "ures", "ked", "fail", "ure", "not", "ok", "WARN", "info", "Debug",
      "trace", "by:", "Caused by", "NotOk", "xError", "1Exception",
      // Beyond ASCII: letters, a combining mark, blanks, and the two that fold to ASCII letters.
      "\u00e9", "\u00c4", "\u0301", "\u3000", "\u0085", "\u00a0", "\u212a", "\u017f", "\u0663"};
  std::mt19937 rng(29);
  std::size_t quick = 0;
  for (int round = 0; round < 60000; ++round) {
    std::string text;
    // Long texts too: they are read sixteen bytes at a time, words running across blocks.
    const int length = static_cast<int>(rng() % (round % 2 == 0 ? 6 : 16));
    for (int i = 0; i < length; ++i)
      text += pieces[rng() % pieces.size()];
    auto failure = has_failure(text);
    auto level = has_log_level(text);
    ASSERT_TRUE(failure.ok() && level.ok());
    ASSERT_EQ(*failure, found(failure_re(), text)) << text;
    ASSERT_EQ(*level, found(log_level_re(), text)) << text;
    const std::optional<LogSignals> signals = quick_log_signals(text);
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    ASSERT_TRUE(signals.has_value() || !ascii) << text;
    if (!signals) continue;
    ++quick;
    ASSERT_EQ(signals->failure, *failure) << text;
    ASSERT_EQ(signals->level, *level) << text;
  }
  EXPECT_GT(quick, 40000u);  // most texts, not only the ASCII ones, are answered without the engine
}

// A line's failure and warning words in one reading: the same answers as the patterns wherever
// one is given (always for ASCII texts), with warning words at every boundary they can meet.
TEST(LinePatternsTest, QuickLineAlarmsAgreeWithThePatterns) {
  const std::vector<std::string> pieces = {
      "warn", "WARNING", "Warn", "deprecat", "Deprecated", "DEPRECATION", "deprec", "war", "n",
      "ing", "at", "ed", "x", "_", "9", " ", "\t", "\n", "-", ":", "error", "Errors", "FAIL",
      "failure", "not ok", "Caused by:", "xError", "panicked", "exception", "info",
      // Beyond ASCII: letters, blanks, and the two that fold to ASCII letters.
      "\u00e9", "\u0301", "\u3000", "\u00a0", "\u212a", "\u017f", "\u0663"};
  std::mt19937 rng(41);
  std::size_t quick = 0;
  std::size_t warnings = 0;
  for (int round = 0; round < 60000; ++round) {
    std::string text;
    // Long texts too: they are read sixteen bytes at a time, words running across blocks.
    const int length = static_cast<int>(rng() % (round % 2 == 0 ? 6 : 16));
    for (int i = 0; i < length; ++i)
      text += pieces[rng() % pieces.size()];
    const std::optional<LogSignals> alarms = quick_line_alarms(text);
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    ASSERT_TRUE(alarms.has_value() || !ascii) << text;
    if (!alarms) continue;
    ++quick;
    const bool failure = found(failure_re(), text);
    ASSERT_EQ(alarms->failure, failure) << text;
    if (failure) continue;
    ASSERT_EQ(alarms->warning, found(warning_re(), text)) << text;
    warnings += alarms->warning ? 1 : 0;
  }
  EXPECT_GT(quick, 40000u);
  EXPECT_GT(warnings, 5000u);  // the warning answer is put to the test both ways
}

// The word prefilters, the engine-free word tests and the template shortcut answer exactly as the
// patterns do.
TEST(LinePatternsTest, ShortcutsAgreeWithThePatterns) {
  const std::vector<std::string> pieces = {
      "Err",    "or",    "ERROR",  "fail",    "ure",        "warn",   "Deprecat", "info",
      "Debug",  "trace", "not",    " ",       "ok",         "ass",    "ert",      "\u212a",
      "\u017f", "x",     "\"",     "7",       "dead",       "beef",   "cafe",     "-",
      ":",      "\t",    "panic",  "exc",     "eption",     "\u0663", "é",        "seg",
      "fault",  "0x",    "F",      "1.2",     "tra",        "ceback", "Error",    "Exception",
      "Type",   "s",     "Caused", " by:",    "caused by:", "_",      "\u00c4",   "ed",
      "ked",    "ion",   "NOT OK", "Failure", "warning",    "fatal",  "iNfO",     "Panicked"};
  // First, hex tokens of letters alone (which no digit gives away) at every offset around the
  // edges of sixteen-byte blocks, with more of the line after them.
  std::vector<std::string> fixed;
  for (std::size_t at = 1; at <= 40; ++at) {
    for (const std::string token :
         {"abcdefabcdef", "DeadBeefCafe", "abcdefab-abcd-abcd-abcd-abcdefabcdef", "fadedbead"}) {
      fixed.push_back(std::string(at - 1, 'x') + " " + token + " tail " + std::string(40, 'z'));
      fixed.push_back(std::string(at - 1, 'x') + " " + token + " z");
    }
  }
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    // Some lines are read sixteen bytes at a time, words running across the blocks.
    const int length = static_cast<int>(rng() % (round % 3 == 0 ? 24 : 7));
    for (int i = 0; i < length; ++i)
      line += pieces[rng() % pieces.size()];
    if (static_cast<std::size_t>(round) < fixed.size())
      line = fixed[static_cast<std::size_t>(round)];
    auto failure = has_failure(line);
    auto warning = has_warning(line);
    auto level = has_log_level(line);
    ASSERT_TRUE(failure.ok() && warning.ok() && level.ok());
    ASSERT_EQ(*failure, found(failure_re(), line)) << line;
    ASSERT_EQ(*warning, found(warning_re(), line)) << line;
    ASSERT_EQ(*level, found(log_level_re(), line)) << line;

    // The template as the pattern alone gives it.
    std::string expected;
    std::size_t last = 0;
    auto reduce = [&](std::string_view piece) {
      for (const char c : piece) {
        const bool space = c == ' ' || c == '\t';
        if (!space)
          expected += c;
        else if (expected.empty() || expected.back() != ' ')
          expected += ' ';
      }
    };
    ASSERT_TRUE(variable_token_re()
                    .for_each_match(line,
                                    [&](const text::Match& m) {
                                      reduce(std::string_view(line).substr(last, m.begin() - last));
                                      expected += "{}";
                                      last = m.end();
                                    })
                    .ok());
    reduce(std::string_view(line).substr(last));
    auto t = line_template(line);
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t->template_, expected) << line;
  }
}

TEST(LinePatternsTest, AnsiEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"\x1b[31mFAIL\x1b[0m", "FAIL"},
      {"\x1b[?25lhidden\x1b[?25h", "hidden"},
      {"\x1b]0;title\x07"
       "after",
       "after"},
      {"\x1b]8;;http://x\x1b\\link", "link"},
      {"\x1b"
       "7saved\x1b"
       "8",
       "\x1b"
       "7saved\x1b"
       "8"},  // ESC 7 is outside @-Z and \ ] ^ _
      {"\x1b"
       "Mup",
       "up"},
      {"\x1b[", "\x1b["},                     // no final byte: nothing matches
      {"\x1b]unterminated", "unterminated"},  // ESC "]" alone is a two-byte escape
  };
  for (const auto& c : cases) {
    auto cleaned = ansi_re().replace_all(c.in, "");
    ASSERT_TRUE(cleaned.ok());
    EXPECT_EQ(*cleaned, c.out) << c.in;
  }
}

TEST(LinePatternsTest, LineTemplates) {
  struct Case {
    std::string line;
    std::string templ;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"took 12.5ms at 2024-01-02T03:04:05Z id=0x1F",
       "took {}ms at {} id={}",
       {"12.5", "2024-01-02T03:04:05Z", "0x1F"}},
      {"release 1.2.3", "release {}.{}", {"1.2", "3"}},
      {"  a   b", " a b", {}},
      {"GET /api/1 200", "GET /api/{} {}", {"1", "200"}},
      {"OK", "OK", {}},
      {" \t ", " ", {}},
      {"", "", {}},
      {"say \"hi there\"  now", "say {} now", {"\"hi there\""}},
      {"id 550e8400-e29b-41d4-a716-446655440000 ok",
       "id {} ok",
       {"550e8400-e29b-41d4-a716-446655440000"}},
      {"from 10.0.0.1\u00a0\u3000port 8080", "from {} port {}", {"10.0.0.1", "8080"}},
      {"sha deadbeefcafe1 x", "sha {} x", {"deadbeefcafe1"}},
      {"1 2", "{} {}", {"1", "2"}},
      {"at 2024-01-02 03:04:05+0100.", "at {}.", {"2024-01-02 03:04:05+0100"}},
      {"Zahl \u0663\u0664", "Zahl {}", {"\u0663\u0664"}},  // Unicode \d
      // A word character beyond ASCII, by its category or by a property alone (a circled letter
      // is Alphabetic, a joiner is Join_Control), leaves no word boundary next to a hex run.
      {"\u00e9deadbeefcafe12 x", "\u00e9deadbeefcafe{} x", {"12"}},
      {"\u24b6deadbeefcafe12 x", "\u24b6deadbeefcafe{} x", {"12"}},
      {"x \u200ddeadbeefcafe12", "x \u200ddeadbeefcafe{}", {"12"}},
      {"deadbeefcafe12\u24b6 \u00d7", "deadbeefcafe{}\u24b6 \u00d7", {"12"}},
      {"\u00d7deadbeefcafe12\u2026", "\u00d7{}\u2026", {"deadbeefcafe12"}},
  };
  for (const auto& c : cases) {
    auto t = line_template(c.line);
    ASSERT_TRUE(t.ok()) << c.line;
    EXPECT_EQ(t->template_, c.templ) << c.line;
    EXPECT_EQ(t->values, c.values) << c.line;
    std::string appended = "x ";
    ASSERT_TRUE(append_line_template(c.line, appended).ok());
    EXPECT_EQ(appended, "x " + c.templ) << c.line;
  }
  auto a = line_template("GET /api/1 200");
  auto b = line_template("GET /api/2 200");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->template_, b->template_);
}

// has_variable_token answers what the pattern answers, with or without characters beyond ASCII
// and digits of other scripts.
TEST(LinePatternsTest, VariableTokenTestAgreesWithThePattern) {
  const std::vector<std::string> texts = {"",
                                          "plain words",
                                          "say \"x",
                                          "say \"x\"",
                                          "abcdefab",
                                          "abcdefabcdef",
                                          "xabcdefabcdef",
                                          "abcdefab-abcd-abcd-abcd-abcdefabcdef",
                                          "\u00e9abcdefabcdef",
                                          "\u24b6abcdefabcdef",
                                          "\u00d7abcdefabcdef",
                                          "abcdefabcdef\u200d",
                                          "abcdefabcdef\u2026",
                                          "Zahl \u0663",
                                          "caf\u00e9 cr\u00e8me",
                                          "\u4e2d\u6587",
                                          "fadedbead",
                                          "0x",
                                          "x0x1F"};
  for (const std::string& text : texts) {
    auto has = has_variable_token(text);
    auto matches = variable_token_re().is_match(text);
    ASSERT_TRUE(has.ok() && matches.ok()) << text;
    EXPECT_EQ(*has, *matches) << text;
  }
}

TEST(LinePatternsTest, GrepLines) {
  struct Case {
    std::string line;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"src/a.rs:12: fn main()", "src/a.rs"},
      {"C:\\x\\y.c:7:int", "C:\\x\\y.c"},
      {"C:12:x", "C"},  // the drive form fails ("12" holds no path character), the plain one holds
      {"a:12:x/y:3:", "a"},
      {"a:b/c:12:", "a:b/c"},
      {"README:1:", "README"},
      {"123:45:", std::nullopt},  // no path character before the first colon
      {"src/a.rs:12", std::nullopt},
      {"src/a.rs:x:12:", std::nullopt},
      {"src/a.rs::", std::nullopt},
      {"main.c:\u0661\u0662:x", "main.c"},  // digits as \d: any decimal digit
      {":1:", std::nullopt},
      {"", std::nullopt},
      {"no colon at all", std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = grep_line_path(c.line);
    ASSERT_TRUE(path.ok()) << c.line;
    EXPECT_EQ(path->has_value(), c.path.has_value()) << c.line;
    if (path->has_value() && c.path) EXPECT_EQ(**path, *c.path) << c.line;
    auto matches = matches_grep_line(c.line);
    ASSERT_TRUE(matches.ok());
    EXPECT_EQ(*matches, c.path.has_value()) << c.line;
  }
}

// The linear test agrees with the pattern it replaces, and gives its first group as the path.
TEST(LinePatternsTest, GrepLineTestAgreesWithThePattern) {
  const text::Regex line_re = text::Regex::must(GREP_LINE_RE);
  const text::Regex path_re =
      text::Regex::must(R"(^((?:[A-Za-z]:)?[^:\n]*[A-Za-z./\\][^:\n]*):\d+:)");
  const std::vector<std::string> alphabet = {"a",  "Z", "1", ":",      ".", "/",
                                             "\\", " ", "-", "\u0663", "é", "_"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const int length = static_cast<int>(rng() % 9);
    for (int i = 0; i < length; ++i)
      line += alphabet[rng() % alphabet.size()];
    auto expected = path_re.find(line);
    ASSERT_TRUE(expected.ok());
    auto path = grep_line_path(line);
    ASSERT_TRUE(path.ok());
    ASSERT_EQ(found(line_re, line), expected->has_value()) << line;
    ASSERT_EQ(path->has_value(), expected->has_value()) << line;
    if (path->has_value()) ASSERT_EQ(**path, (*expected)->group_str(line, 1)) << line;
  }
}

TEST(LinePatternsTest, LongColonPoorLinesAreLinear) {
  // Quadratic backtracking would take minutes here; the linear test answers at once.
  std::string line(256000, 'a');
  line += ":x";
  auto path = grep_line_path(line);
  ASSERT_TRUE(path.ok());
  EXPECT_FALSE(path->has_value());
  auto drive = grep_line_path("C:" + line);
  ASSERT_TRUE(drive.ok());
  EXPECT_FALSE(drive->has_value());
  auto hit = grep_line_path(std::string(256000, 'b') + ":42:");
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(hit->value_or("").size(), 256000u);
}

TEST(LinePatternsTest, TextLines) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb", {"a\rb"}},
      {"a\r", {"a\r"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"x\r\r\ny", {"x\r", "y"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_lines(c.text), c.lines) << c.text;
    std::vector<std::string_view> walked;
    for_each_line(c.text, [&](std::string_view line) { walked.push_back(line); });
    EXPECT_EQ(walked, c.lines) << c.text;
    EXPECT_EQ(line_count(c.text), c.lines.size()) << c.text;
    for (std::size_t n = 0; n <= c.lines.size() + 1; ++n)
      EXPECT_EQ(has_at_least_lines(c.text, n), c.lines.size() >= n) << c.text << " " << n;
  }
}

TEST(LinePatternsTest, BlankLines) {
  for (const std::string_view line : {"", " ", "\t\r\v\f", " \u3000\u00a0 ", "\u2028"})
    EXPECT_TRUE(is_blank_line(line)) << line;
  for (const std::string_view line : {"x", "  x", "\u3000x", "\u00e9", "\u200b"})
    EXPECT_FALSE(is_blank_line(line)) << line;
}

TEST(LinePatternsTest, MarkerLinesByText) {
  EXPECT_TRUE(is_marker_line("[\u2026 1 line omitted \u2026]"));
  EXPECT_TRUE(is_marker_line("[\u2026 40 lines omitted \u2026]"));
  EXPECT_TRUE(is_marker_line("[\u2026 anything at all omitted \u2026]"));
  EXPECT_FALSE(is_marker_line("[\u2026 1 line omitted \u2026] "));
  EXPECT_FALSE(is_marker_line("[... 1 line omitted ...]"));
  EXPECT_FALSE(is_marker_line("x[\u2026 1 line omitted \u2026]"));
  EXPECT_FALSE(is_marker_line(""));
  EXPECT_EQ(std::string_view("[\u2026 1 line omitted \u2026]").size(), 24u);
}

}  // namespace
}  // namespace quobrel
