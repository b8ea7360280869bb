#include "stages/shared/structured.h"

#include <gtest/gtest.h>

#include <string>

namespace quobrel {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

struct Case {
  const char* label;
  std::string text;
  bool expected;
};

class LooksStructuredTest : public ::testing::TestWithParam<Case> {};

TEST_P(LooksStructuredTest, Answers) {
  EXPECT_EQ(looks_structured(GetParam().text), GetParam().expected) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LooksStructuredTest,
    ::testing::Values(
        // Empty after trimming.
        Case{"empty", "", false}, Case{"only whitespace", " \n\t\u3000 ", false},
        // Rule 1: a JSON document, trimmed first.
        Case{"array with blanks", "  \n[1, 2, {\"a\": null}]\t ", true},
        Case{"object", "{\"key\": \"value\"}", true}, Case{"unterminated array", "[1, 2", false},
        Case{"bracket then prose", "[note] the meeting moved to Tuesday", false},
        // Rule 2: pasted objects, no parse needed.
        Case{"two objects on one line", "got {\"a\":1}, {\"b\":2} from the log", true},
        Case{"objects without a blank", "{\"a\":1},{\"b\":2}", true},
        // Rule 3, delimiters.
        Case{"two csv lines only", "a,b,c\nd,e,f", false},
        Case{"commas 2,2,2,1", "a,b,c\nd,e,f\ng,h,i\nj,k", true},
        Case{"commas 2,2,1", "a,b,c\nd,e,f\ng,h", false}, Case{"tabs", "x\ty\nz\tw\nq\tr", true},
        Case{"pipes with blank lines", "a|b\n\n\nc|d\n\n e|f ", true},
        Case{"semicolons with CRLF", "a;b\r\nc;d\r\ne;f", true},
        Case{"delimiters judged alone", "a,b|c\nd|e,f\ng;h", false},
        // Rule 3, key/value lines.
        Case{"key value lines", "name: Ann\nage = 42\ncity: Oslo", true},
        Case{"separator last, first, after a full stop",
             "ends here:\n:starts here\nfile.txt: readme", false},
        Case{"question in key", "what is it? : x\nwhy? : y\nok: z", false},
        Case{"40-character key", repeat(repeat("é", 40) + ": v\n", 3), true},
        Case{"41-character key", repeat(repeat("k", 41) + ": v\n", 3), false},
        Case{"two of four key value", "a: 1\nb: 2\nplain words here\nmore plain words", false},
        Case{"only the first separator counts", ":x=1\n:y=2\n:z=3", false},
        // Rule 4, symbol density.
        Case{"39 symbols", repeat("!", 39), false},
        Case{"40 with 9 symbols", repeat("a", 31) + repeat("!", 9), true},
        Case{"40 with 8 symbols", repeat("a", 32) + repeat("!", 8), false},
        Case{"whitespace not counted", repeat("a ", 31) + repeat("! ", 9), true},
        Case{"non-ASCII letters, digits and blanks",
             repeat("\u00e9\u3000", 20) + repeat("\u0663", 12) + repeat("\u2014", 8), false},
        Case{"non-ASCII, 9 symbols", repeat("\u65e5", 31) + repeat("\u2014", 9), true},
        // Prose.
        Case{"prose",
             "The quick brown fox jumps over the lazy dog. It was a sunny day, and the fox was "
             "happy.\nThe dog slept.\nNobody minded.",
             false}));

// The rules are tried in order: a bracketed text that fails to parse still counts through
// the later rules.
TEST(LooksStructured, BrokenJsonFallsThroughToLaterRules) {
  EXPECT_TRUE(looks_structured("[{\"a\":1},{\"b\":2}"));                // rule 2
  EXPECT_TRUE(looks_structured("[x\nname: a\nkind: b\nsize: c"));       // rule 3
  EXPECT_TRUE(looks_structured("[" + repeat("a", 30) + "{{{{{{{{{{"));  // rule 4
}

}  // namespace
}  // namespace quobrel
