/*
 * Tests normalize_output, which removes terminal escape sequences and resolves carriage-return
 * overwrites. A labelled table checks expected texts, plain text must come back unchanged, and a
 * property test checks that output is a subsequence of input that a second pass leaves alone.
 * Every result must be ok, hold a text, and report changed exactly when that text differs from the
 * input.
 */
#include "stages/toolout/normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quobrel {
namespace {

struct Case {
  const char* label;
  std::string in;
  std::string out;
};

TEST(NormalizeOutputTest, CleansEscapesAndOverwrites) {
  const std::vector<Case> cases = {
      {"colour codes", "\x1b[31mFAIL\x1b[0m test_a", "FAIL test_a"},
      {"cursor codes", "\x1b[2K\x1b[1Gok", "ok"},
      {"private mode", "\x1b[?25lspin\x1b[?25h", "spin"},
      {"osc ended by bel", "\x1b]0;title\x07rest", "rest"},
      {"osc ended by st", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"two-byte escape",
       "\x1b"
       "Mline",
       "line"},
      {"csi without final byte", "\x1b[31", "\x1b[31"},
      {"lone escape", "text\x1b", "text\x1b"},
      {"osc without end is a two-byte escape", "\x1b]0;title", "0;title"},
      {"progress", "10%\r50%\r100%\ndone", "100%\ndone"},
      {"crlf", "a\r\nb", "a\nb"},
      {"final overwrite empties", "building\r", ""},
      {"final lf kept", "a\r\n", "a\n"},
      {"final lf kept after escape", "\x1b[1mbold\x1b[0m\n", "bold\n"},
      {"cr cr lf ends the line", "step one\r\r\nstep two\r\r\n", "step one\nstep two\n"},
      {"overwrite then cr cr lf", "a\rb\r\r\nc", "b\nc"},
      {"escape inside progress", "\x1b[32m10%\x1b[0m\r\x1b[32m99%\x1b[0m\n", "99%\n"},
      {"cr before empty line", "a\n\r\nb", "a\n\nb"},
      {"lone cr line", "\r", ""},
  };
  // The label is streamed into each assertion so a failing row names itself; a failed ASSERT
  // returns from the test, so later rows are not run.
  for (const auto& c : cases) {
    auto span = normalize_output(c.in);
    ASSERT_TRUE(span.ok()) << c.label;
    ASSERT_TRUE(span->text.has_value()) << c.label;
    EXPECT_EQ(*span->text, c.out) << c.label;
    // Inputs kept as they are, such as "text\x1b" or an unfinished CSI, must report changed as
    // false.
    EXPECT_EQ(span->changed, c.out != c.in) << c.label;
  }
}

TEST(NormalizeOutputTest, TextWithoutEscapeOrReturnIsCopied) {
  // The loop variable is a std::string so the optional text below is compared with a string.
  for (const std::string text : {"", "plain\ntext\n", "tab\tand ünïcode"}) {
    auto span = normalize_output(text);
    ASSERT_TRUE(span.ok());
    // An optional holding a value compares equal to a plain string only when the value matches.
    EXPECT_EQ(span->text, text);
    EXPECT_FALSE(span->changed);
  }
}

// Cleaning only removes bytes: the result is a subsequence of the input, and cleaning twice
// changes nothing more.
TEST(NormalizeOutputTest, RemovesOnlyAndSettles) {
  const std::vector<std::string> inputs = {
      "\x1b[1;31mE\x1b[0mrror\r\r\n50%\r100%\r\n\x1b]2;t\x07\x1b"
      "7x\n",
      "\r\r\r\n\r\n\x1b[K\r",
      "a\rb\rc\r\n\x1b[",
  };
  for (const auto& in : inputs) {
    auto once = normalize_output(in);
    ASSERT_TRUE(once.ok());
    // Each output byte is searched for at or after the position just past the previous match, so a
    // byte that is added or out of order hits npos.
    std::size_t at = 0;
    for (const char c : *once->text) {
      at = in.find(c, at);
      ASSERT_NE(at, std::string::npos);
      ++at;
    }
    // A second pass over cleaned text must not change it.
    auto twice = normalize_output(*once->text);
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(*twice->text, *once->text);
  }
}

}  // namespace
}  // namespace quobrel
