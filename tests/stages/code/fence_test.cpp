/*
 * Checks the code-fence finder, a hand-written search driven by for_each_code_fence, against the
 * compiled CODE_FENCE_RE pattern that defines what a fence is. Both are reduced to lists of Found
 * records (tag, info, body and the half-open byte span) so they compare directly, over fixed
 * cases, thousands of random texts and inputs large enough to expose rescanning. Further tests
 * cover the fence rebuilt with append_rebuilt_fence and rewrite_code_fences, which copies the text
 * between matches and lets a callback write each replacement.
 */
#include "stages/code/fence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quobrel::code {
namespace {

// Holds owned copies of a match's pieces, so the records outlive the callback that produced them.
struct Found {
  std::string tag;
  std::string info;
  std::string body;
  // begin and end bound the whole fence as a half-open byte range: in "a\n```rust\nfn f()
  // {}\n```\nb" the fence is [2, 23), ending just after the closing backticks.
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Found&, const Found&) = default;
};

// Lets gtest print a readable record when two lists differ.
void PrintTo(const Found& f, std::ostream* os) {
  *os << "{tag=" << ::testing::PrintToString(f.tag) << " info=" << ::testing::PrintToString(f.info)
      << " body=" << ::testing::PrintToString(f.body) << " [" << f.begin << "," << f.end << ")}";
}

std::vector<Found> all_fences(std::string_view text) {
  std::vector<Found> out;
  for_each_code_fence(text, [&](const FenceMatch& m, std::size_t ordinal) {
    // The search must number its matches from zero in the order found, with no gaps.
    EXPECT_EQ(ordinal, out.size());
    out.push_back({std::string(m.tag), std::string(m.info), std::string(m.body), m.begin, m.end});
  });
  return out;
}

// What the pattern engine finds, the definition the search must agree with.
std::vector<Found> all_fences_regex(std::string_view text) {
  std::vector<Found> out;
  // Groups 1, 2 and 3 of the shared pattern are the tag, the info text and the body.
  auto all = CODE_FENCE_RE().find_all(text);
  EXPECT_TRUE(all.ok());
  if (!all.ok()) return out;
  for (const text::Match& m : all.value()) {
    out.push_back({std::string(m.group_str(text, 1)), std::string(m.group_str(text, 2)),
                   std::string(m.group_str(text, 3)), m.begin(), m.end()});
  }
  return out;
}

struct FenceCase {
  const char* name;
  std::string text;
  std::vector<Found> expected;
};

class FencePattern : public ::testing::TestWithParam<FenceCase> {};

// The same expected list must come from the search and from the pattern.
TEST_P(FencePattern, FindsTheFencesOfTheText) {
  const FenceCase& c = GetParam();
  EXPECT_EQ(all_fences(c.text), c.expected);
  EXPECT_EQ(all_fences_regex(c.text), c.expected);
}

// A fence need not start a line; the tag takes only letters, digits and _+-, so "c#" fails and its
// closing backticks open the next fence; the body ends at the first backticks, even inside a
// string; a bare carriage return or a missing line feed defeats the opening; a CR before the line
// feed is left out of the info; with four backticks the match begins at the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, FencePattern,
    ::testing::Values(
        FenceCase{"plain", "a\n```rust\nfn f() {}\n```\nb", {{"rust", "", "fn f() {}\n", 2, 23}}},
        FenceCase{"info_line",
                  "```js title=x.js\nlet a;\n```",
                  {{"js", " title=x.js", "let a;\n", 0, 27}}},
        FenceCase{"tab_info", "```go\tx\ny\n```", {{"go", "\tx", "y\n", 0, 13}}},
        FenceCase{"crlf_first_line", "```py\r\nx = 1\r\n```", {{"py", "", "x = 1\r\n", 0, 17}}},
        FenceCase{"empty_tag", "```\nplain\n```", {{"", "", "plain\n", 0, 13}}},
        FenceCase{"not_at_line_start", "see ```c\nint x;``` after", {{"c", "", "int x;", 4, 18}}},
        FenceCase{
            "tag_runs_into_hash", "```c#\nint x;\n```\nmore\n```", {{"", "", "more\n", 13, 25}}},
        FenceCase{"body_holds_backticks",
                  "```js\nlet s = \"```\";\n```",
                  {{"js", "", "let s = \"", 0, 18}}},
        FenceCase{"no_closing", "```rust\nfn f() {}\n", {}},
        FenceCase{"no_line_feed", "```rust fn f() {}```", {}},
        FenceCase{"bare_carriage_return", "```rust\rfn f() {}\n```", {}},
        FenceCase{"four_backticks", "````js\nx\n```", {{"js", "", "x\n", 1, 12}}},
        FenceCase{"empty_body", "```c\n```", {{"c", "", "", 0, 8}}},
        FenceCase{"tag_set", "```a_B+9-\nx```", {{"a_B+9-", "", "x", 0, 14}}},
        FenceCase{"two_fences",
                  "```c\na\n``` mid ```go\nb\n```",
                  {{"c", "", "a\n", 0, 10}, {"go", "", "b\n", 15, 26}}}),
    [](const ::testing::TestParamInfo<FenceCase>& info) { return std::string(info.param.name); });

// The pattern is compiled once from kCodeFencePattern and handed out by reference, the same object
// on every call, with three capture groups.
TEST(CodeFence, PatternIsTheSharedOne) {
  EXPECT_EQ(CODE_FENCE_RE().pattern(), kCodeFencePattern);
  EXPECT_EQ(&CODE_FENCE_RE(), &CODE_FENCE_RE());
  EXPECT_EQ(CODE_FENCE_RE().capture_count(), 3u);
}

// The opening line always ends in a bare line feed, while the body's own CRLF and the tag's case
// are copied as they are.
TEST(CodeFence, RebuiltFenceDropsTheCarriageReturnOfTheInfoLine) {
  std::string out;
  append_rebuilt_fence(out, "RUST", " x", "body\r\n");
  EXPECT_EQ(out, "```RUST x\nbody\r\n```");
}

// Untouched text around the fences is copied as it stands and each fence is replaced by what the
// callback appends; with no fence at all the result is empty, so a caller can tell there was
// nothing to rewrite.
TEST(CodeFence, RewriteCopiesTheTextBetweenMatches) {
  const std::string text = "a ```c\nx\n``` b ```go\ny\n``` c";
  std::optional<std::string> out =
      rewrite_code_fences(text, [](const FenceMatch& m, std::size_t ordinal, std::string& o) {
        o += "<" + std::string(m.tag) + std::to_string(ordinal) + ">";
      });
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "a <c0> b <go1> c");
  EXPECT_FALSE(
      rewrite_code_fences("no fence", [](const FenceMatch&, std::size_t, std::string&) {}));
}

// The search must find exactly what the pattern finds.
TEST(CodeFence, SearchAgreesWithThePatternOnRandomTexts) {
  // Fragments close to a fence, such as lone backticks, carriage returns, "c#" and a multi-byte
  // character, so the random texts keep reaching the edge cases.
  const char* pieces[] = {"```", "`",  "``",  "\n", "\r", "\r\n",   " ",     "\t",
                          "js",  "c#", "py ", "x",  "+",  "\u00e9", "```\n", "```rust\n"};
  // A xorshift generator with a fixed seed, so every run tries the same 4000 texts and a failure
  // reproduces.
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // The count is taken from the state before this text's draws: 1 to 24 pieces.
    const int n = 1 + static_cast<int>((s >> 7) % 24);
    for (int i = 0; i < n; ++i) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      text += pieces[s % std::size(pieces)];
    }
    // On a mismatch the offending text is printed, escaped.
    ASSERT_EQ(all_fences(text), all_fences_regex(text)) << ::testing::PrintToString(text);
  }
}

// A long line of openings that all fail at its end, and a long fence after it: each opening is
// tried once (the pattern engine would rescan the line from every one of them).
TEST(CodeFence, LongLineOfFailingOpenings) {
  std::string text;
  for (int i = 0; i < 200000; ++i)
    text += "``` ";
  // The lone carriage return before "x" is what makes every opening on the long line fail, as in
  // the bare_carriage_return case; the "```go" fence after the line feed is the only match.
  text += "\r x\n```go\nfunc f() {}\n```";
  const std::vector<Found> found = all_fences(text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].tag, "go");
  EXPECT_EQ(found[0].body, "func f() {}\n");
  // The same shape, small enough for the pattern engine.
  const std::string small = text.substr(text.size() - 2000);
  // The last 2000 bytes still hold hundreds of failing openings followed by the fence.
  EXPECT_EQ(all_fences(small), all_fences_regex(small));
}

TEST(CodeFence, FindsAFenceOfTensOfMegabytes) {
  std::string body;
  const std::string line = "    let value = compute(value, \"text\");\n";
  while (body.size() < 40u * 1024 * 1024)
    body += line;
  // The fence ends right before "\noutro", so its end is six bytes short of the text's size.
  const std::string text = "intro\n```rust\n" + body + "```\noutro";
  const std::vector<Found> found = all_fences(text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].body.size(), body.size());
  EXPECT_EQ(found[0].end, text.size() - 6);
}

TEST(CodeFence, ManyFencesInOneText) {
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "```c\nint x;\n```\n";
  // Scanning resumes after each closing fence, so the closing backticks are never taken as the
  // next opening and exactly one fence is found per copy.
  EXPECT_EQ(all_fences(text).size(), 20000u);
}

}  // namespace
}  // namespace quobrel::code
