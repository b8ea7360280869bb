/*
 * Exercises Regex, a PCRE2-backed matcher whose dialect makes \w, \s, \d and \b follow Unicode
 * properties while POSIX classes stay ASCII. The tests check matching, counting, iteration and the
 * three replacement forms against exact spans and texts. Failures come back as results whose ok()
 * is false. Compile errors give an offset into the caller's pattern, and runaway backtracking or
 * quadratic rescanning surfaces as a limit error from every entry point. The last tests compare
 * each shorthand with ICU properties over every code point, fuzz translate_pattern against raw
 * PCRE2 compilation, and pin down which syntax the rewrite leaves alone.
 */
#include "text/regex.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "text/regex_dialect.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace quobrel::text {
namespace {

// All non-overlapping match texts.
std::vector<std::string> all(std::string_view pattern, std::string_view subject) {
  // A compile or match failure is recorded as a test failure with its detail, and an empty list is
  // returned so the caller's comparison fails too without touching an error value.
  auto re = Regex::compile(pattern);
  EXPECT_TRUE(re.ok()) << (re ? "" : re.error().detail());
  if (!re) return {};
  auto ms = re->find_all(subject);
  EXPECT_TRUE(ms.ok()) << (ms ? "" : ms.error().detail());
  if (!ms) return {};
  std::vector<std::string> out;
  // m.str(subject) slices the subject by the match span, so the subject must stay alive here; each
  // text is copied into the result.
  for (const auto& m : *ms)
    out.emplace_back(m.str(subject));
  return out;
}

// Uses Regex::must, which ends the process on an invalid pattern, so callers pass only patterns
// known to compile; returns the byte spans of all non-overlapping matches, or nothing if matching
// fails.
std::vector<Span> spans(std::string_view pattern, std::string_view subject) {
  auto ms = Regex::must(pattern).find_all(subject);
  EXPECT_TRUE(ms.ok());
  std::vector<Span> out;
  if (ms) {
    for (const auto& m : *ms)
      out.push_back(m.span());
  }
  return out;
}

using Strings = std::vector<std::string>;

// One table row: a pattern, a UTF-8 subject, and every non-overlapping match text in order; an
// empty list means no match at all.
struct DialectCase {
  const char* pattern;
  const char* subject;
  Strings expected;
};

class Dialect : public ::testing::TestWithParam<DialectCase> {};

// The whole list is compared, so a missing, extra or reordered match fails the row, and the
// pattern is printed to identify it.
TEST_P(Dialect, FindsExpectedMatches) {
  const auto& c = GetParam();
  EXPECT_EQ(all(c.pattern, c.subject), c.expected) << "pattern " << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Regex, Dialect,
    ::testing::Values(
        // \d is decimal digits of every script, and only those.
        DialectCase{R"(\d+)", "x٣4۵ ² Ⅻ ½", {"٣4۵"}}, DialectCase{R"(\D+)", "1²2", {"²"}},
        // \w: letters, marks, Nd, connector punctuation, Join_Control, letter numbers (Alphabetic);
        // not other numbers such as superscripts or fractions.
        DialectCase{R"(\w+)",
                    "e\u0301x a\u203Fb Ⅻ ² ½ a\u200Db x_y-z",
                    {"e\u0301x", "a\u203Fb", "Ⅻ", "a\u200Db", "x_y", "z"}},
        DialectCase{R"(\W+)", "a²b", {"²"}},
        // \s is exactly White_Space: NEL and NBSP are, U+180E and U+200B are not.
        DialectCase{R"(\s)",
                    "a\u0085b\u00A0c\u3000d\u2028e\u180Ef\u200Bg\th",
                    {"\u0085", "\u00A0", "\u3000", "\u2028", "\t"}},
        DialectCase{R"(\S+)", "a\u180Eb\u00A0c", {"a\u180Eb", "c"}},
        // \b and \B use the same word characters: no boundary before a combining mark.
        DialectCase{R"(\b\w+\b)", "cafe\u0301-au ²x", {"cafe\u0301", "au", "x"}},
        DialectCase{R"(\Bb)", "ab b", {"b"}}, DialectCase{R"(e\b)", "e\u0301 e", {"e"}},
        // Shorthands inside bracket expressions, negated ones included.
        DialectCase{R"([\w-]+)", "a\u203Fb-c d", {"a\u203Fb-c", "d"}},
        DialectCase{R"([^\w]+)", "a²b", {"²"}}, DialectCase{R"([\W\d]+)", "ab 12 cd", {" 12 "}},
        DialectCase{R"([^\W\d]+)", "ab12 c\u0301d", {"ab", "c\u0301d"}},
        DialectCase{R"([^\W\s]+)", "ab cd", {"ab", "cd"}},
        DialectCase{R"([\s,]+)", "a\u0085,b\u180Ec", {"\u0085,"}},
        DialectCase{R"([^\s]+)", "a\u180Eb c", {"a\u180Eb", "c"}},
        DialectCase{R"([^\S]+)", "a\u0085b", {"\u0085"}},
        // [\b] stays a backspace.
        DialectCase{"[\\b]", "a\bb", {"\b"}},
        // POSIX classes are ASCII-only, negated ones too.
        DialectCase{R"([[:alpha:]]+)", "héllo", {"h", "llo"}},
        DialectCase{R"([[:^alpha:]]+)", "ab1éc", {"1é"}},
        DialectCase{R"([x[:digit:]]+)", "ax12y", {"x12"}},
        // Escapes, quoting and comments are not rewritten.
        DialectCase{R"(\Q\w[\E+)", "\\w[[", {"\\w[["}}, DialectCase{R"((?#[)\w)", "x", {"x"}},
        DialectCase{"\\c[\\w", "\x1bz", {"\x1bz"}}, DialectCase{R"(\\w)", "\\w", {"\\w"}},
        DialectCase{R"([]a]+)", "]a]b", {"]a]"}}, DialectCase{R"([^]a]+)", "]]bb", {"bb"}},
        DialectCase{R"([\]\w]+)", "a]b c", {"a]b", "c"}},
        // (?i) uses Unicode simple case folding.
        DialectCase{"(?i)σ", "Σσς", {"Σ", "σ", "ς"}}, DialectCase{"(?i)é", "ÉÉé", {"É", "É", "é"}},
        DialectCase{"(?i)k", "K\u212Ak", {"K", "\u212A", "k"}}, DialectCase{"(?i)ß", "ss ẞ", {"ẞ"}},
        DialectCase{"(?i)[a-z]+", "ÀbC", {"bC"}},
        // "." excludes only line feed unless (?s).
        DialectCase{"a.b", "a\nb a\rb", {"a\rb"}}, DialectCase{"(?s)a.b", "a\nb", {"a\nb"}},
        // "$" is the very end unless (?m); with (?m) it is before each line feed only.
        DialectCase{"a$", "a\n", {}}, DialectCase{"a$", "ba", {"a"}},
        DialectCase{"(?m)a$", "a\nba\r\na", {"a", "a"}}, DialectCase{"^b", "a\nb", {}},
        DialectCase{"(?m)^\\w", "a\nb\r\nc", {"a", "b", "c"}},
        // Leftmost-first alternation and counted repetition.
        DialectCase{"a|ab", "ab", {"a"}}, DialectCase{"(?:ab|a)", "ab", {"ab"}},
        DialectCase{"a{2,3}", "aaaaa", {"aaa", "aa"}}, DialectCase{"a{2}?", "aaa", {"aa"}},
        DialectCase{"<.+?>", "<a><b>", {"<a>", "<b>"}}));

// With (?m), ^ also matches after the final line feed, at offset 2 of "a\n", so there are two
// empty matches; plain ^ matches only at 0. (?m)$ in "a\nb\n" matches at 1, 3 and 4.
TEST(Regex, MultilineCaretMatchesAfterFinalLineFeed) {
  EXPECT_EQ(*Regex::must("(?m)^").count("a\n"), 2u);
  EXPECT_EQ(*Regex::must("^").count("a\n"), 1u);
  EXPECT_EQ(*Regex::must("(?m)$").count("a\nb\n"), 3u);
}

TEST(Regex, BoundaryPositionsIgnoreCombiningMarks) {
  // "e\u0301x y": boundaries at 0, 4, 5, 6 only.
  EXPECT_EQ(spans(R"(\b)", "e\u0301x y"), (std::vector<Span>{{0, 0}, {4, 4}, {5, 5}, {6, 6}}));
  // \B in "ab" falls only between the two word characters; at 0 and 2 a word character meets the
  // subject edge, which is a boundary.
  EXPECT_EQ(spans(R"(\B)", "ab"), (std::vector<Span>{{1, 1}}));
  // In an empty subject neither side is a word character, so offset 0 is not a boundary and \B
  // matches there once.
  EXPECT_EQ(spans(R"(\B)", ""), (std::vector<Span>{{0, 0}}));
}

TEST(Regex, IsMatch) {
  // is_match returns a result that must be unwrapped; "afoo" fails because a and f are both word
  // characters, so there is no boundary before foo.
  auto re = Regex::must(R"(\bfoo\b)");
  EXPECT_TRUE(*re.is_match("a foo."));
  EXPECT_FALSE(*re.is_match("afoo"));
  EXPECT_FALSE(*re.is_match(""));
  EXPECT_TRUE(*Regex::must("").is_match(""));
}

TEST(Regex, CapturesDistinguishUnsetGroups) {
  // Only the second alternative matches "xb": group 1 stays unset, group 2 covers b, and group 3
  // is set with an empty span at 2.
  auto re = Regex::must("(a)|(b)()");
  // capture_count leaves out the whole match, so it is 3, while Match::size counts group 0 too and
  // is 4.
  EXPECT_EQ(re.capture_count(), 3u);
  auto m = re.find("xb");
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m->has_value());
  const Match& match = **m;
  EXPECT_EQ(match.size(), 4u);
  EXPECT_EQ(match.span(), (Span{1, 2}));
  EXPECT_FALSE(match.group(1).has_value());
  EXPECT_EQ(match.group(2), (Span{1, 2}));
  EXPECT_EQ(match.group(3), (Span{2, 2}));  // set but empty
  // Group 4, past the last group, gives an empty optional just like an unset group instead of
  // failing.
  EXPECT_FALSE(match.group(4).has_value());
  // group_str turns an unset group into an empty string, so use group() when unset and empty must
  // be told apart.
  EXPECT_EQ(match.group_str("xb", 1), "");
  EXPECT_EQ(match.group_str("xb", 2), "b");
}

TEST(Regex, NamedGroups) {
  auto re = Regex::must(R"((?<year>\d{4})-(?P<month>\d\d))");
  // The (?<name>) and (?P<name>) forms are numbered left to right like plain groups; an unknown
  // name gives an empty optional.
  EXPECT_EQ(re.group_index("year"), 1u);
  EXPECT_EQ(re.group_index("month"), 2u);
  EXPECT_FALSE(re.group_index("day").has_value());
  std::string s = "on 2024-06-01";
  auto m = re.find(s);
  ASSERT_TRUE(m.ok() && m->has_value());
  EXPECT_EQ((*m)->group_str(s, 1), "2024");
  EXPECT_EQ((*m)->group_str(s, 2), "06");
}

TEST(Regex, FindFromStartSeesPrecedingText) {
  // Searching from offset 1 still lets \b see the a before it, so the b at 1 has no boundary
  // before it and the first hit is the b at 3.
  auto re = Regex::must(R"(\bb)");
  EXPECT_FALSE(re.find("ab b", 1)->has_value() && (*re.find("ab b", 1))->begin() == 1);
  EXPECT_EQ((*re.find("ab b", 1))->begin(), 3u);
  // In "ab" the only b follows a word character, so there is no match. Offset 2, equal to the
  // subject length, is a valid start: x finds nothing there, but $ matches.
  EXPECT_FALSE(re.find("ab", 1)->has_value());
  EXPECT_FALSE(Regex::must("x").find("ab", 2)->has_value());
  EXPECT_TRUE(Regex::must("$").find("ab", 2)->has_value());
}

TEST(Regex, FindRejectsBadStart) {
  auto re = Regex::must("a");
  // é is two bytes in UTF-8, so offset 1 splits it and is refused with an error; offset 3 lies
  // past the end of "ab".
  EXPECT_FALSE(re.find("é", 1).ok());  // inside a character
  EXPECT_FALSE(re.find("ab", 3).ok());
  EXPECT_NE(re.find("é", 1).error().message().find("not a character boundary"), std::string::npos);
}

TEST(Regex, EmptyMatchesAdvanceByCodePoint) {
  // After an empty match the next try starts one whole code point later, never inside one: é is
  // two bytes, so empty spans fall at 0, 2 and 4.
  EXPECT_EQ(spans("x*", "éé"), (std::vector<Span>{{0, 0}, {2, 2}, {4, 4}}));
  EXPECT_EQ(spans("", "日本"), (std::vector<Span>{{0, 0}, {3, 3}, {6, 6}}));
  // 😀 is four bytes, so the empty pattern matches at 0, 4 and 5, three times.
  EXPECT_EQ(*Regex::must("").count("😀a"), 3u);
  // An empty match where the previous match ended is not reported.
  EXPECT_EQ(spans("a*", "baaa"), (std::vector<Span>{{0, 0}, {1, 4}}));
  // In "baaac" there is an empty match at 0, then aaa from 1 to 4; the empty match at 4 touches
  // the previous end and is dropped, and the empty match at 5 is kept.
  EXPECT_EQ(spans("a*", "baaac"), (std::vector<Span>{{0, 0}, {1, 4}, {5, 5}}));
  // Leftmost-first picks the empty branch at 0; the search then moves on to the next code point
  // instead of retrying b at 0, so b is never reported.
  EXPECT_EQ(spans("|b", "b"), (std::vector<Span>{{0, 0}, {1, 1}}));
  // Replacing every empty match inserts the text at each code-point boundary, both ends included.
  EXPECT_EQ(*Regex::must("").replace_all("日本", "-"), "-日-本-");
}

TEST(Regex, ForEachMatchCanStopEarlyAndNest) {
  auto digits = Regex::must(R"(\d+)");
  auto words = Regex::must(R"(\w+)");
  std::string s = "a1 b22 c333 d";
  std::vector<std::string> seen;
  std::size_t inner = 0;
  // Returning false stops the walk: after the third word seen.size() is 3, so the fourth word is
  // never visited.
  auto st = words.for_each_match(s, [&](const Match& m) {
    seen.emplace_back(m.str(s));
    // a1, b22 and c333 each hold one digit run, so inner ends at 3; this runs a second Regex on
    // the same thread in the middle of the iteration.
    inner += *digits.count(m.str(s));  // matching again on this thread while iterating
    return seen.size() < 3;
  });
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(seen, (Strings{"a1", "b22", "c333"}));
  EXPECT_EQ(inner, 3u);
  std::size_t n = 0;
  // A callback that returns nothing visits every match, here all four words.
  ASSERT_TRUE(words.for_each_match(s, [&](const Match&) { ++n; }).ok());
  EXPECT_EQ(n, 4u);
}

TEST(Regex, Count) {
  // The words are naïve, café and Ⅻ‿x, a letter number joined by connector punctuation; ² and ½
  // are not word characters, so the count is 3.
  EXPECT_EQ(*Regex::must(R"(\w+)").count("naïve café, Ⅻ\u203Fx ² ½"), 3u);
  EXPECT_EQ(*Regex::must("aa").count("aaaaa"), 2u);
  EXPECT_EQ(*Regex::must("z").count(""), 0u);
}

TEST(Regex, ReplaceAllLiteral) {
  auto re = Regex::must(R"(\d+)");
  EXPECT_EQ(*re.replace_all("a1b22c", "#"), "a#b#c");
  // The plain-string form inserts its replacement as given, so $0 and $1 are not group references.
  EXPECT_EQ(*re.replace_all("a1b", "$0$1"), "a$0$1b");  // taken literally
  EXPECT_EQ(*re.replace_all("none", "#"), "none");
  EXPECT_EQ(*re.replace_all("", "#"), "");
  // \b matches at 0, 2, 3 and 8 in "hi there", so a bar lands at each edge of both words.
  EXPECT_EQ(*Regex::must(R"(\b)").replace_all("hi there", "|"), "|hi| |there|");
  // \s+ takes the space, NEL and NBSP as one run, but U+180E is not White_Space and stays.
  EXPECT_EQ(*Regex::must(R"(\s+)").replace_all("a \u0085\u00A0b\u180Ec", " "), "a b\u180Ec");
}

TEST(Regex, ReplaceAllCallback) {
  auto re = Regex::must(R"((\w)(\w*))");
  // The callback gets each match with the subject and returns its replacement; for héllo group 1
  // is h and group 2 is éllo, so the two swap.
  auto out = re.replace_all("héllo wörld", [](const Match& m, std::string_view s) {
    std::string r = "[" + std::string(m.group_str(s, 2)) + "|" + std::string(m.group_str(s, 1));
    return r + "]";
  });
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "[éllo|h] [örld|w]");
  int calls = 0;
  // With no match the callback never runs and the subject comes back unchanged.
  auto none = re.replace_all("!!", [&](const Match&, std::string_view) {
    ++calls;
    return std::string("x");
  });
  EXPECT_EQ(*none, "!!");
  EXPECT_EQ(calls, 0);
}

TEST(Regex, ReplaceAllExpand) {
  // On "a=1, b=" this matches a=1 and b=; in the second match group 2 is unset and expands to
  // nothing.
  auto re = Regex::must(R"((?<key>\w+)=(\d+)?)");
  struct Case {
    const char* tmpl;
    const char* expected;
  };
  // $n and ${name} expand groups, $$ gives a dollar, a bare name runs as far as word characters
  // go, unknown groups expand to empty, and a dollar without a valid reference stays literal.
  for (const Case& c : {
           Case{"$2:$1", "1:a, :b"},
           Case{"${key}<${2}>", "a<1>, b<>"},
           Case{"$$$1", "$a, $b"},
           Case{"$1x", ", "},        // "$1x" names group "1x", which does not exist
           Case{"${1}x", "ax, bx"},  // braces end the name
           Case{"$9", ", "},
           Case{"$", "$, $"},
           Case{"${", "${, ${"},
           Case{"${a-b}", "${a-b}, ${a-b}"},
           Case{"$-", "$-, $-"},
       }) {
    auto out = re.replace_all_expand("a=1, b=", c.tmpl);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, c.expected) << c.tmpl;
  }
}

// Every compile error calls the pattern invalid and gives an offset into the pattern as written:
// \w[ fails at 3 even though \w is rewritten before compiling, and \C is refused.
TEST(Regex, CompileErrorsNameThePatternAndOffset) {
  struct Case {
    const char* pattern;
    const char* fragment;
  };
  for (const Case& c : {
           Case{"(abc", "at offset 4"},
           Case{"[a", "missing terminating ]"},
           Case{"a{2,1}", "out of order"},
           Case{"(?<n>a)(?<n>b)", "at offset"},
           Case{"\xff", "UTF-8"},
           Case{R"(\w[)", "at offset 3"},
           Case{R"(a\)", "at offset 2"},
           Case{R"(\C)", "\\C"},
       }) {
    auto re = Regex::compile(c.pattern);
    ASSERT_FALSE(re.ok()) << c.pattern;
    const std::string& msg = re.error().message();
    EXPECT_NE(msg.find("invalid regular expression"), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.fragment), std::string::npos) << msg;
  }
}

TEST(RegexDeathTest, MustAbortsOnBrokenConstant) {
  // must is for patterns fixed in the code: on a compile error it ends the process with the error
  // message instead of returning.
  EXPECT_DEATH((void)Regex::must("(unclosed"), "invalid regular expression");
}

TEST(Regex, CatastrophicBacktrackingIsAnError) {
  // Sixty-four a's then a b make each nested-quantifier pattern fail only after trying a huge
  // number of splits, which the match limits cut off.
  std::string s(64, 'a');
  s += 'b';
  for (const char* p : {"(a+)+$", "(a|aa)+$", "(?:\\w|\\w\\w)+\\d$", "(\\w+\\s?)+\\d$"}) {
    auto re = Regex::must(p);
    auto found = re.find(s);
    ASSERT_FALSE(found.ok()) << p;
    EXPECT_NE(found.error().message().find("limit exceeded"), std::string::npos)
        << found.error().detail();
    // The detail carries the pattern text, so a logged limit error names the pattern that hit it.
    EXPECT_NE(found.error().detail().find(p), std::string::npos);
    EXPECT_FALSE(re.count(s).ok());
  }
  // Every entry point reports it.
  auto re = Regex::must("(a+)+$");
  // Each entry point passes the limit error through instead of reporting no match.
  EXPECT_FALSE(re.is_match(s).ok());
  EXPECT_FALSE(re.replace_all(s, "x").ok());
  EXPECT_FALSE(
      re.replace_all(s, [](const Match&, std::string_view) { return std::string(); }).ok());
  EXPECT_FALSE(re.replace_all_expand(s, "$1").ok());
  EXPECT_FALSE(re.find_all(s).ok());
  EXPECT_FALSE(re.for_each_match(s, [](const Match&) {}).ok());
}

TEST(Regex, WorkRepeatedAtEveryStartPositionIsBounded) {
  // Every start position scans the rest of the subject through a group and fails: each attempt
  // is cheap enough for PCRE2's per-attempt limits, the whole search is quadratic.
  std::string s;
  // 4u << 20 is 4 MiB; since the subject alternates backslash and quote, every quote opens a
  // string whose escaped pairs run to the end with no closing quote.
  while (s.size() < (4u << 20))
    s += "\\\"";
  auto re = Regex::must(R"("(?:[^"\\]|\\.)*")");
  auto n = re.count(s);
  ASSERT_FALSE(n.ok());
  // The bound covers the work summed over all start positions, and its error message is exactly
  // this text.
  EXPECT_EQ(n.error().message(), "regex match limit exceeded");
  EXPECT_FALSE(re.is_match(s).ok());
  // The same pattern over ordinary text is fine.
  EXPECT_EQ(*re.count("say \"hi \\\"x\\\"\" and \"\""), 2u);
}

TEST(Regex, LargeSubjectsStayWithinLimits) {
  std::string body;
  const std::string line = "    let x = compute(\"value\", 42); // naïve comment\n";
  // About 10 MiB of identical lines, each with a quoted string, the word compute and a non-ASCII
  // letter.
  while (body.size() < (10u << 20))
    body += line;
  std::string fenced = "intro\n```rust\n" + body + "```\nafter";
  // The lazy (?s) body must stretch across the whole 10 MiB body without tripping the limits.
  auto fence = Regex::must("(?s)```(\\w*)\\n(.*?)```");
  auto m = fence.find(fenced);
  ASSERT_TRUE(m.ok()) << m.error().detail();
  ASSERT_TRUE(m->has_value());
  EXPECT_EQ((*m)->group_str(fenced, 2).size(), body.size());

  // Every line ends in a line feed, so (?m)^.*$ also matches the empty line after the last one and
  // finds lines + 1.
  std::size_t lines = body.size() / line.size();
  struct Case {
    const char* pattern;
    std::size_t expected;
  };
  for (const Case& c : {
           Case{"(?m)^.*$", lines + 1},
           Case{R"(\bcompute\b)", lines},
           Case{R"("(?:[^"\\]|\\.)*")", lines},
           Case{R"([^\n]*\n)", lines},
           Case{"zzz", 0},
       }) {
    auto n = Regex::must(c.pattern).count(body);
    ASSERT_TRUE(n.ok()) << c.pattern << ": " << n.error().detail();
    EXPECT_EQ(*n, c.expected) << c.pattern;
  }
  // One match spanning the whole subject through a repeated group.
  std::string quoted = "\"" + std::string(body.size(), 'q') + "\"";
  // The repeated group runs once per q, about ten million times, inside one match, and the span
  // must cover the whole quoted text.
  auto q = Regex::must(R"("(?:[^"\\]|\\.)*")").find(quoted);
  ASSERT_TRUE(q.ok()) << q.error().detail();
  ASSERT_TRUE(q->has_value());
  EXPECT_EQ((*q)->span().size(), quoted.size());
}

TEST(Regex, SharedAcrossThreads) {
  auto re = Regex::must(R"((\w+)@(\w+))");
  std::string s;
  for (int i = 0; i < 2000; ++i)
    s += "user" + std::to_string(i) + "@host é ";
  // The single-threaded results are the reference that each thread must reproduce.
  std::size_t expected = *re.count(s);
  std::string expected_replaced = *re.replace_all_expand(s, "$2");
  // One slot per thread, so each thread writes only its own element and the main thread reads them
  // after join.
  std::vector<int> ok(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      bool good = true;
      for (int k = 0; k < 20; ++k) {
        // Eight threads call count and replace_all_expand on one shared Regex at once, twenty
        // times each.
        good = good && *re.count(s) == expected;
        good = good && *re.replace_all_expand(s, "$2") == expected_replaced;
      }
      ok[t] = good ? 1 : 0;
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(expected, 2000u);
  for (int v : ok)
    EXPECT_EQ(v, 1);
}

TEST(Regex, CopiesShareTheCompiledPattern) {
  auto a = Regex::must("b+");
  // The copy reports the same pattern text and matches like the original, and the original stays
  // usable afterwards.
  Regex b = a;
  EXPECT_EQ(b.pattern(), "b+");
  EXPECT_EQ(*b.replace_all("abbc", "-"), "a-c");
  EXPECT_EQ(*a.count("bb b"), 2u);
}

// Every code point against ICU's character properties. Code points newer than the engine's
// Unicode tables (14.0) are left out.
TEST(RegexDialect, ShorthandsAgreeWithIcuProperties) {
  // One subject holds every included code point in order, UTF-8 encoded by hand, and cps records
  // them, so the i-th character of all_text is cps[i].
  std::string all_text;
  std::vector<UChar32> cps;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates cannot be encoded in UTF-8.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    UVersionInfo age;
    u_charAge(c, age);
    // age[0] is the major Unicode version that introduced c.
    if (age[0] > 14) continue;
    cps.push_back(c);
    if (c < 0x80) {
      all_text += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two-byte form, e.g. U+00E9: 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 | (0xE9 & 0x3F) = 0xA9.
      all_text += static_cast<char>(0xC0 | (c >> 6));
      all_text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      all_text += static_cast<char>(0xE0 | (c >> 12));
      all_text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      all_text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      all_text += static_cast<char>(0xF0 | (c >> 18));
      all_text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      all_text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      all_text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Restates the dialect's word class in ICU terms: Alphabetic, the three mark categories, Nd, Pc
  // and Join_Control.
  auto is_word = [](UChar32 c) {
    int8_t t = u_charType(c);
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || t == U_NON_SPACING_MARK ||
           t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK || t == U_DECIMAL_DIGIT_NUMBER ||
           t == U_CONNECTOR_PUNCTUATION || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL);
  };
  auto is_space = [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; };
  auto is_digit = [](UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; };
  struct Case {
    const char* pattern;
    std::function<bool(UChar32)> expected;
  };
  for (const Case& c : {
           Case{R"(\w)", is_word},
           Case{R"(\W)", [&](UChar32 cp) { return !is_word(cp); }},
           Case{R"([\w])", is_word},
           Case{R"([^\W])", is_word},
           Case{R"(\s)", is_space},
           Case{R"([^\S])", is_space},
           Case{R"(\S)", [&](UChar32 cp) { return !is_space(cp); }},
           Case{R"(\d)", is_digit},
       }) {
    // Each of these patterns matches exactly one code point, so each match marks one entry of
    // matched.
    auto ms = Regex::must(c.pattern).find_all(all_text);
    ASSERT_TRUE(ms.ok());
    // Map each match (one code point) back to its code point.
    std::vector<bool> matched(cps.size(), false);
    std::size_t idx = 0;
    std::size_t offset = 0;
    for (const auto& m : *ms) {
      while (offset < m.begin()) {
        unsigned char lead = static_cast<unsigned char>(all_text[offset]);
        // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
        // otherwise four. The walk moves by whole characters and so never lands on a continuation
        // byte.
        offset += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        ++idx;
      }
      // A match starting inside a character would be stepped past and fail this check.
      ASSERT_EQ(offset, m.begin());
      matched[idx] = true;
    }
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
      if (matched[i] != c.expected(cps[i])) {
        // Only the first five mismatches are printed so a broken class does not flood the log; the
        // total is still checked below.
        if (++mismatches <= 5) {
          ADD_FAILURE() << c.pattern << " U+" << std::hex << cps[i] << " matched=" << matched[i];
        }
      }
    }
    EXPECT_EQ(mismatches, 0u) << c.pattern;
  }
}

// Random patterns built from syntax fragments: whatever PCRE2 accepts as written must still
// compile after the rewrite, and matching must return normally.
TEST(RegexDialect, RewriteKeepsValidPatternsValid) {
  // The fragments include unbalanced brackets, stray escapes and group openers, so many random
  // joins are invalid and the valid ones mix quoting, classes and groups that the rewrite must
  // parse.
  const std::vector<std::string> fragments = {
      R"(\w)",     R"(\W)", R"(\s)", R"(\S)", R"(\b)",    R"(\B)", R"(\d)", "[",
      "]",         "[^",    "^",     "$",     R"(\Q)",    R"(\E)", "(",     ")",
      "(?:",       "*",     "+",     "?",     "{2}",      "a",     "é",     "[:alpha:]",
      "[:^word:]", "-",     "|",     "(?<=",  "(?i)",     "(?m)",  "\\",    R"(\])",
      R"(\[)",     "(?#",   "\\c",   "x",     R"(\p{L})", ".",     "(?=",   "(?!",
      "(?<n>",     "(?|",   "(?(1)", "(?>",   "(?i:",     "'"};
  // A fixed seed makes every run try the same 20000 patterns, so a failure reproduces.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<int> len(1, 8);
  const std::string subject = "aé x]b-[c\\ \u0085\n1_";
  std::size_t native_ok = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string p;
    for (int k = len(rng); k > 0; --k)
      p += fragments[pick(rng)];
    int err = 0;
    PCRE2_SIZE off = 0;
    // Raw PCRE2 with UTF, UCP and \C disallowed is the reference for whether the untranslated
    // pattern is valid.
    pcre2_code* native =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C, &err, &off, nullptr);
    auto ours = Regex::compile(p);
    if (native != nullptr) {
      ++native_ok;
      pcre2_code_free(native);
      // The translated pattern is printed beside the input so a bad rewrite is visible.
      ASSERT_TRUE(ours.ok()) << p << " -> " << translate_pattern(p) << ": "
                             << ours.error().detail();
    }
    // Any pattern accepted here, even one raw PCRE2 rejected, must match the short subject without
    // error.
    if (ours) {
      auto ms = ours->find_all(subject);
      ASSERT_TRUE(ms.ok()) << p;
    }
  }
  // Makes sure enough generated patterns were valid for the check above to mean something.
  EXPECT_GT(native_ok, 1000u);
}

TEST(RegexDialect, LeavesQuotedAndEscapedTextAlone) {
  for (const char* p :
       {R"(\Qa\w\b[\E)", R"(\\)", R"([\b])", R"(\d\D\p{L}\x{41})", "(?#\\w)", R"([a-z\]])"}) {
    // Quoted text, escaped backslashes, [\b], escapes outside the rewrite, comments and an escaped
    // ] come back byte for byte.
    EXPECT_EQ(translate_pattern(p), p);
  }
  EXPECT_NE(translate_pattern(R"(\w)"), R"(\w)");
  // With group_callouts, (?C) goes at the start of every group body: plain, non-capturing, the
  // three named forms, flagged, lookaround and atomic; the standalone (?i) gets none.
  EXPECT_EQ(
      translate_pattern(R"((a)(?:b)(?<n>c)(?'m'c)(?P<o>c)(?i:d)(?i)e(?=f)(?<=g)(?<!g)(?>h))",
                        {.group_callouts = true}),
      R"(((?C)a)(?:(?C)b)(?<n>(?C)c)(?'m'(?C)c)(?P<o>(?C)c)(?i:(?C)d)(?i)e(?=(?C)f)(?<=(?C)g))"
      R"((?<!(?C)g)(?>(?C)h))");
  // Branch reset, conditionals, verbs, recursion, explicit callouts, named backreferences and
  // comment groups come back untouched even with group_callouts.
  for (const char* p : {"(?|a|b)", "(?(1)a|b)", "(?(<n>)a)", "(?(?=a)a|b)", "(*FAIL)", "(?1)",
                        "(?R)", "(?C1)", "(?P=n)", "(?P>n)", "(?#(x)"}) {
    EXPECT_EQ(translate_pattern(p, {.group_callouts = true}), p);
  }

  // \s inside a bracket expression is rewritten as well.
  EXPECT_NE(translate_pattern(R"([\s])"), R"([\s])");
}

}  // namespace
}  // namespace quobrel::text
