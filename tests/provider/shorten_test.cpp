/*
 * Tests provider::shorten_text, which cuts text in place to a budget counted in code points,
 * together with its helpers salience_ratio and render_list_group. The worked examples show the
 * shortening in action. Text is split into units such as sentences, list entries, term lists and
 * fenced blocks. Whole units are kept where they fit and more salient ones are preferred, and
 * dropped content is marked with "…". When no unit fits, the cut falls back to lines, words and
 * code points. A randomized test checks validity, determinism and the budget over thousands of
 * generated texts.
 */
#include "provider/shorten.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text/unicode.h"

namespace quobrel::provider {
namespace {

// Takes the text by value and returns the shortened copy, so the cases can compare results
// directly.
std::string shortened(std::string text, std::size_t max_chars) {
  shorten_text(text, max_chars);
  return text;
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += piece;
  return out;
}

// The ratio is salient words over whitespace-separated words: two of four in the max_tokens
// sentence give 0.5, and three of four in the format list give 0.75. Text with no words gives 0
// rather than dividing by zero.
TEST(SalienceRatio, SalientShareOfWords) {
  EXPECT_EQ(salience_ratio(""), 0.0);
  EXPECT_EQ(salience_ratio(" \n\t"), 0.0);
  EXPECT_EQ(salience_ratio("Set max_tokens to 100."), 0.5);
  EXPECT_EQ(salience_ratio("Formats: csv_file, json_doc, yaml_doc"), 0.75);
  EXPECT_EQ(salience_ratio("Plain words, nothing else"), 0.25);  // "words," by the comma rule
}

// Items are joined with ", ", and a set label goes in front with one space. A single item gets no
// separator.
TEST(RenderListGroup, LabelAndItems) {
  ListGroup group;
  group.items = {"csv_file", "json_doc", "yaml_doc"};
  EXPECT_EQ(render_list_group(group), "csv_file, json_doc, yaml_doc");
  group.label = "Formats:";
  EXPECT_EQ(render_list_group(group), "Formats: csv_file, json_doc, yaml_doc");
  group.items = {"x_y"};
  EXPECT_EQ(render_list_group(group), "Formats: x_y");
}

// max_chars counts code points. The name only labels a failing row.
struct Case {
  const char* name;
  std::string text;
  std::size_t max_chars;
  std::string expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(shortened(c.text, c.max_chars), c.expected) << c.name;
  }
}

// Sentences of 17, 27 and 22 code points, 68 in all. With a budget of 45, sentences one and three
// joined by " … " take 42, while keeping sentence two would need 46. The salient third sentence
// therefore wins.
const std::string kSentences =
    "Alpha beta gamma. Delta epsilon is long here. Set max_tokens to 100.";
// An intro sentence, a label line and three entries whose terms form a list that can render as
// "Formats: csv_file, json_doc, yaml_doc".
const std::string kFormats =
    "Use one of these.\nFormats:\n- csv_file: comma\n- json_doc: objects\n- yaml_doc: docs\n";

// The term list is rendered as one compact line with the entry descriptions dropped. At 45 only
// csv_file fits before the marker. At 35 no item fits, so the list goes and only the intro and "…"
// remain.
TEST(ShortenText, WorkedExamples) {
  run_cases({
      {"salient sentence wins", kSentences, 45, "Alpha beta gamma. \u2026 Set max_tokens to 100."},
      {"only the first sentence", kSentences, 30, "Alpha beta gamma.\u2026"},
      {"compact term list", kFormats, 60,
       "Use one of these. Formats: csv_file, json_doc, yaml_doc\u2026"},
      {"cut term list", kFormats, 45, "Use one of these. Formats: csv_file, \u2026"},
      {"term list dropped when no item fits", kFormats, 35, "Use one of these.\u2026"},
      {"first unit cut at words", "This first sentence is quite long. Short.", 20,
       "This first sentence\u2026"},
      {"entry cut to its first sentence",
       "Notes.\n- Keep answers short. Use plain words always.\n- Never guess.\n", 40,
       "Notes. - Keep answers short.\u2026\u2026"},
  });
}

// Nothing changes when the text fits: five two-byte characters fit a budget of 5. At one over,
// trailing spaces are dropped without adding a marker.
TEST(ShortenText, TextWithinBudgetIsUntouched) {
  run_cases({
      {"empty", "", 0, ""},
      {"exact with trailing spaces", "abc  ", 5, "abc  "},
      {"one over", "abc  ", 4, "abc"},
      {"two-byte characters counted once", "\u00e9\u00e9\u00e9\u00e9\u00e9", 5,
       "\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {"four-byte characters counted once", "\U0001F600\U0001F600", 2, "\U0001F600\U0001F600"},
      {"within budget with structure", kFormats, 200, kFormats},
  });
}

// Zero budget leaves a bare "…". A single over-long word is cut at code points to exactly the
// budget plus the marker, so the output can run one code point past max_chars.
TEST(ShortenText, CutEdgeCases) {
  run_cases({
      {"zero budget", "abc", 0, "\u2026"},
      {"one long word", repeat("a", 50), 10, repeat("a", 10) + "\u2026"},
      {"only spaces", repeat(" ", 12), 5, repeat(" ", 5) + "\u2026"},
      {"whole lines of a long entry", "- short head\n  continuation line that goes on and on\n", 20,
       "- short head\u2026"},
      {"long fence as first unit", "```\n" + repeat("x", 40) + "\n```\nAfter.", 20, "```\u2026"},
      {"multi-byte long word", repeat("\u00e9", 50), 10, repeat("\u00e9", 10) + "\u2026"},
      {"four-byte long word", repeat("\U0001F600", 30), 7, repeat("\U0001F600", 7) + "\u2026"},
      {"multi-byte word segments",
       "\u00dcn\u00efc\u00f6d\u00e9 w\u00f6rds \u00e4r\u00eb f\u00fcnny", 15,
       "\u00dcn\u00efc\u00f6d\u00e9 w\u00f6rds\u2026"},
  });
}

// A cut whose line or word prefix is whitespace alone must go on to the next way of cutting
// instead of returning a bare "…".
TEST(ShortenText, WhitespaceOnlyPrefixIsNotKept) {
  // The leading whitespace counts toward the budget: "\n\n" plus eight x's fills ten code points
  // before the marker.
  run_cases({
      {"blank lines before a long token", "\n\n" + repeat("x", 40), 10,
       "\n\n" + repeat("x", 8) + "\u2026"},
      {"spaces before a long token", "    " + repeat("y", 30), 10,
       "    " + repeat("y", 6) + "\u2026"},
      {"blank line then words", "   \nfoo bar bazquux and more words", 12, "   \nfoo bar\u2026"},
      {"blank lines before a long multi-byte token", "\n \n" + repeat("\u00e9", 20), 6,
       "\n \n\u00e9\u00e9\u00e9\u2026"},
  });
}

// Adjacent whole units keep the whitespace between them, even five newlines. A unit that is kept
// only in part is joined by one space. A fenced block is atomic: it is dropped with " … " or kept
// whole. The Japanese sentence is 12 code points and 36 bytes, and it fits 15.
TEST(ShortenText, SelectionAndRendering) {
  run_cases({
      {"first sentence then marker", "First one. Then a much longer second sentence follows.", 12,
       "First one.\u2026"},
      {"adjacent whole units keep their whitespace",
       "First.\n\n\n\n\nSecond.\nThird sentence is long enough.", 16,
       "First.\n\n\n\n\nSecond.\u2026"},
      {"whole entry after first unit", "Intro.\n- call foo x now\n- plain words here\n", 30,
       "Intro.\n- call foo x now\u2026"},
      {"entry head kept when its body does not fit",
       "Intro.\n- First line of entry is here\n  continuation text that is long\n", 40,
       "Intro. - First line of entry is here\u2026"},
      {"partial list followed by a whole unit", kFormats + "\nThat is all.", 72,
       "Use one of these. Formats: csv_file, json_doc, yaml_doc That is all."},
      {"atomic block dropped", "Intro.\n```\nsome code here\n```\nOutro.", 20,
       "Intro. \u2026 Outro."},
      {"atomic block kept whole",
       "Intro.\n```\ncode\n```\nThen a long closing sentence that will not fit.", 25,
       "Intro.\n```\ncode\n```\u2026"},
      {"code points, not bytes",
       "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059\u3002"
       "\u3053\u308c\u306f\u4e8c\u756a\u76ee\u306e\u6587\u3067\u3059\u3002",
       15, "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059\u3002\u2026"},
  });
}

// Each row has room for the intro and just one entry, 27 code points with " … ". An entry with a
// call or brace in its first two words loses, but the same call as the third word does not. A
// shouted label of two or more uppercase letters, accented ones included, wins. A single letter or
// mixed case does not.
TEST(ShortenText, EntryPriorities) {
  // Only one of the two entries fits; the priority decides which.
  run_cases({
      {"call in second word", "Intro.\n- call foo(x) now\n- plain words here\n", 30,
       "Intro. \u2026 - plain words here"},
      {"brace in first word", "Intro.\n- { braces\n- plain words here\n", 30,
       "Intro. \u2026 - plain words here"},
      {"call in third word is fine", "Intro.\n- call it foo(x)\n- plain words here\n", 30,
       "Intro.\n- call it foo(x)\u2026"},
      {"shouted label bonus", "Intro.\n- plain words here\n- NOTE: keep this\n", 30,
       "Intro. \u2026 - NOTE: keep this"},
      {"unicode uppercase label", "Intro.\n- plain words here\n- \u00c9T\u00c9: keep this\n", 30,
       "Intro. \u2026 - \u00c9T\u00c9: keep this"},
      {"one letter is no label", "Intro.\n- plain words here\n- A: keep this\n", 30,
       "Intro.\n- plain words here\u2026"},
      {"mixed case is no label", "Intro.\n- plain words here\n- Note: keep this\n", 30,
       "Intro.\n- plain words here\u2026"},
  });
}

// Invalid UTF-8 is returned as it was, even though it is over budget.
TEST(ShortenText, InvalidUtf8IsLeftAlone) {
  std::string text = "abc\xff def ghi jkl";
  EXPECT_EQ(shortened(text, 3), text);
}

// Collapses every run of whitespace to at most three characters, so that the whitespace copied
// between adjacent kept units never exceeds a joiner.
std::string cap_whitespace_runs(std::string_view s) {
  // Counts consecutive whitespace code points. Only the first three of any run are copied.
  std::string out;
  std::size_t run = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    // decode_utf8 moves pos past one code point, so start..pos spans all of its bytes and
    // multi-byte characters are copied whole.
    char32_t cp = text::decode_utf8(s, pos);
    run = text::is_white_space(cp) ? run + 1 : 0;
    if (run <= 3) out.append(s.substr(start, pos - start));
  }
  return out;
}

// Seed 7 makes the 3000 generated texts the same on every run. Each text joins 0 to 30 random
// pieces and gets a budget of 0 to 120 code points.
TEST(ShortenText, BudgetHoldsOnGeneratedTexts) {
  static const char* const pieces[] = {
      "word ",
      "Sentence here. ",
      "max_tokens ",
      "\n",
      "\n\n",
      " ",
      "- ",
      "* ",
      "1. ",
      "\u2022 ",
      "```\n",
      "<tag>\n",
      "</tag>\n",
      ": ",
      "(x) ",
      "{ ",
      "NOTE: ",
      "Options:\n",
      "- a_b: x\n",
      "- c_d\n",
      "  indented line\n",
      "\u65e5\u672c\u8a9e\u3002",
      "\U0001F600",
      "\u00e9t\u00e9 ",
      "Why? ",
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> len(0, 30);
  std::uniform_int_distribution<std::size_t> budget(0, 120);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (int n = len(rng); n > 0; --n)
      text += pieces[pick(rng)];
    // Caps runs of whitespace in the generated text before it is shortened, so no run longer than
    // three reaches the shortener.
    text = cap_whitespace_runs(text);
    std::size_t max_chars = budget(rng);
    std::string out = shortened(text, max_chars);
    // Every result must be valid UTF-8. Shortening the same input twice must give the same result.
    ASSERT_TRUE(text::is_valid_utf8(out)) << text;
    ASSERT_EQ(shortened(text, max_chars), out);
    if (text::count_code_points(text) <= max_chars) {
      ASSERT_EQ(out, text);
    } else {
      // The extra one allows for the trailing "…", as in the zero-budget and long-word cases.
      ASSERT_LE(text::count_code_points(out), max_chars + 1) << text << "\n-> " << out;
    }
  }
}

}  // namespace
}  // namespace quobrel::provider
