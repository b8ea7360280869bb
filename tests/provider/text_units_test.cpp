/*
 * Tests the splitting of prompt text into units. The word and line classifiers (is_salient_word,
 * bullet_item_text, list_item_term, common_indent) feed find_atomic_blocks and build_text_units,
 * which cut a text into sentence pieces, atomic blocks, bullet entries and term lists. Units are
 * compared through describe, a short tag plus the unit's text, so each expected vector shows the
 * exact cut. A sweep over generated texts checks ordering, coverage and UTF-8 invariants of the
 * results.
 */
#include "provider/text_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "text/unicode.h"

namespace quobrel::provider {
namespace {

// ---- is_salient_word -------------------------------------------------------------------------

struct WordCase {
  const char* word;
  bool salient;
};

// A word counts as salient if it has an underscore, "::", a backtick, a digit, a lowercase letter
// followed later by an uppercase one, a hyphen with letters on both sides, or a trailing comma
// after an alphanumeric. Plain, capitalised and all-caps words do not count. Neither do words
// ending in a full stop, or words with edge or doubled hyphens.
TEST(IsSalientWord, Table) {
  const WordCase cases[] = {
      {"max_tokens", true},
      {"std::io", true},
      {"`x`", true},
      {"a`", true},
      {"utf8", true},
      {"2024", true},
      {"getValue", true},
      {"iPhone", true},
      {"e-mail", true},
      {"\u00e9-\u00e8", true},  // letters around the hyphen need not be ASCII
      {"json,", true},
      {"1.", true},
      // A trailing comma after anything alphanumeric is enough, whatever the word looks like.
      {"Hello,", true},
      {"API,", true},
      {"\u65e5\u672c,", true},
      {"-,", false},
      {",", false},
      {",,", false},
      {"Hello", false},
      {"API", false},
      {"Straße", false},
      {"\u00c9t\u00c9", true},  // lowercase and a later Unicode uppercase letter
      {"\u00c9t\u00e9", false},
      {"-x", false},
      {"x-", false},
      {"--", false},
      {"a--b", false},
      {"word.", false},
      {"\u2014", false},
      {"", false},
  };
  for (const WordCase& c : cases) {
    EXPECT_EQ(is_salient_word(c.word), c.salient) << "word '" << c.word << "'";
  }
}

// ---- bullet_item_text / list_item_term -------------------------------------------------------

struct LineCase {
  const char* line;
  std::optional<std::string_view> expected;
};

// A marker is "-", "*", an en dash, a bullet sign, or ASCII digits followed by "." or ")". It
// needs a space or tab after it. Indentation is skipped and trailing whitespace is trimmed, so a
// marker followed only by whitespace gives an empty item. A bare marker, "+", an em dash or a
// letter before the full stop give nullopt.
TEST(BulletItemText, Markers) {
  const LineCase cases[] = {
      {"- foo", "foo"},
      {"* foo bar  \n", "foo bar"},
      {"\u2013 en dash", "en dash"},
      {"\u2022 Install", "Install"},
      {"  -\tindented tab", "indented tab"},
      {"1. Step", "Step"},
      {"10) Install", "Install"},
      {"007. x", "x"},
      {"- ", ""},
      {"-  \n", ""},
      {"-", std::nullopt},
      {"-x", std::nullopt},
      {"1.Step", std::nullopt},
      {"1 Step", std::nullopt},
      {"1.", std::nullopt},
      {"+ plus", std::nullopt},
      {"\u2014 em dash", std::nullopt},
      {"a. letter", std::nullopt},
      {".5 x", std::nullopt},
      {"", std::nullopt},
      {"   \n", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(bullet_item_text(c.line), c.expected) << "line '" << c.line << "'";
  }
}

// The lead term is the item text before a colon, parenthesis or em dash. It is returned only when
// it looks like identifiers: "json_v2, yamlDoc" passes, but "json, yaml" fails on "yaml". An empty
// lead, a lead starting with the parenthesis, or a line with no marker gives nullopt.
TEST(ListItemTerm, LeadTerms) {
  const LineCase cases[] = {
      {"- max_tokens: limit", "max_tokens"},
      {"- top_p (optional)", "top_p"},
      {"* `path` \u2014 where to write", "`path`"},
      {"1. temperature_k", "temperature_k"},
      {"- json_v2, yamlDoc: formats", "json_v2, yamlDoc"},
      // The comma rule makes a capitalised word before a comma count as identifier-like.
      {"- Hello, world_x", "Hello, world_x"},
      {"- json, yaml", std::nullopt},
      {"- plain words here", std::nullopt},
      {"- : empty lead", std::nullopt},
      {"- (paren first) x_y", std::nullopt},
      {"max_tokens: not a bullet", std::nullopt},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(list_item_term(c.line), c.expected) << "line '" << c.line << "'";
  }
}

// ---- common_indent ---------------------------------------------------------------------------

TEST(CommonIndent, SmallestOverNonBlankLines) {
  // Tabs count four columns and blank lines are skipped. Here "    a" gives 4, "\t  b" gives 4 + 2
  // = 6 and "    c" gives 4, so the minimum is 4.
  EXPECT_EQ(common_indent("    a\n\t  b\n\n    c\n"), 4u);
  EXPECT_EQ(common_indent("    a\n          \n    b"), 4u);  // a line of spaces only is ignored
  // The bare "\r\n" line counts as blank, leaving min(2, 4) = 2.
  EXPECT_EQ(common_indent("  a\r\n\r\n    b\r\n"), 2u);
  EXPECT_EQ(common_indent("\ta\n\t\tb\n"), 4u);
  EXPECT_EQ(common_indent("a\n    b\n"), 0u);
  EXPECT_EQ(common_indent(""), 0u);
  EXPECT_EQ(common_indent("   \n\n"), 0u);
  // Only spaces and tabs indent: a no-break space ends the run.
  EXPECT_EQ(common_indent("  \u00a0a\n    b\n"), 2u);
}

// ---- find_atomic_blocks ----------------------------------------------------------------------

struct BlockCase {
  const char* name;
  std::string text;
  // Half-open byte spans; each ends after its closing line's line feed, or at the end of the text
  // if none follows.
  std::vector<Span> blocks;
};

TEST(FindAtomicBlocks, FencesAndTags) {
  const std::string intro = "intro\n";
  // In "longer fence closes", "intro\n" fills bytes 0 to 5, so the fence starts at 6. Then
  // "```\n", "code\n" and "````\n" add 4 + 5 + 5 bytes, ending it at 20. A fence closes only on
  // the same character with at least the opening length. A tag closes only on the exact,
  // case-matching "</name>" line. Markers inside an open block are ignored.
  const BlockCase cases[] = {
      {"longer fence closes", "intro\n```\ncode\n````\nafter\n", {{6, 20}}},
      {"tilde inside backticks", "```\n~~~\nx\n```\nz", {{0, 14}}},
      {"tildes close only on tildes", "~~~\n```\n~~~~\n", {{0, 13}}},
      {"info string closes too", "```\na\n```json\nb\n", {{0, 14}}},
      {"two backticks open nothing", "``x\n``\n", {}},
      {"unclosed runs to end", "intro\n```json\n{}\n", {{6, 17}}},
      {"indented fence lines", "x\n  ```\n  y\n  ```\n", {{2, 18}}},
      {"tag block", "<my-tag_1>\nx\n</My-tag_1>\n</my-tag_1>\ny", {{0, 37}}},
      {"tag needs exact close", "<t>\n</ t>\n", {{0, 10}}},
      {"fence inside tag", "<t>\n```\n</t>\nafter", {{0, 13}}},
      {"tag inside fence", "```\n<t>\n```\n</t>\n", {{0, 12}}},
      {"not tags", "<a b>\n</x>\n<>\n< t>\n", {}},
      {"unicode tag name", "<\u00e9t\u00e9>\nx\n</\u00e9t\u00e9>\n", {{0, 19}}},
      {"two blocks", "```\na\n```\nmid\n<x>\n</x>", {{0, 10}, {14, 22}}},
      {"empty text", "", {}},
  };
  for (const BlockCase& c : cases) {
    EXPECT_EQ(find_atomic_blocks(c.text), c.blocks) << c.name;
  }
}

// ---- build_text_units ------------------------------------------------------------------------

// A compact picture of a unit for comparisons: shape tag and text.
std::string describe(std::string_view text, const TextUnit& u) {
  std::string out;
  // Checks run in the order atomic, list, entry, so a unit shows only the first tag that matches.
  if (u.atomic) {
    out = "A";
  } else if (u.list) {
    out = "L";
    if (u.list->label) out += "[" + std::string(*u.list->label) + "]";
    for (std::string_view item : u.list->items)
      out += "<" + std::string(item) + ">";
  } else if (u.kind == UnitKind::Entry) {
    // The number is the head length in bytes. "E20:- max_tokens: limit\n" means the head is that
    // whole 20-byte line, line feed included.
    out = "E" + std::to_string(u.head_end - u.start);
  } else {
    out = "S";
  }
  return out + ":" + std::string(u.text_of(text));
}

std::vector<std::string> describe_all(std::string_view text) {
  std::vector<std::string> out;
  for (const TextUnit& u : build_text_units(text))
    out.push_back(describe(text, u));
  return out;
}

using Units = std::vector<std::string>;

TEST(BuildTextUnits, BlankTextHasNoUnits) {
  EXPECT_TRUE(build_text_units("").empty());
  EXPECT_TRUE(build_text_units(" \n\t\u00a0\u3000\n").empty());
  std::vector<TextUnit> units;
  push_sentence_units("abc", 1, 1, units);
  segment_span("abc", 2, 2, 0, units);
  EXPECT_TRUE(units.empty());
}

TEST(BuildTextUnits, Sentences) {
  EXPECT_EQ(describe_all("Alpha beta gamma. Delta epsilon is long here. Set max_tokens to 100."),
            (Units{"S:Alpha beta gamma. ", "S:Delta epsilon is long here. ",
                   "S:Set max_tokens to 100."}));
  // Blank lines lie outside all units; a line feed ends a sentence piece.
  EXPECT_EQ(describe_all("\n\n  First one.  Second.\n\n"),
            (Units{"S:  First one.  ", "S:Second.\n"}));
}

TEST(BuildTextUnits, BlocksSplitProse) {
  // The fence unit runs from its opening line through the closing line feed. Prose after it is
  // split into sentences again.
  EXPECT_EQ(describe_all("Intro here\n```\ncode. More.\n```\nOutro. End."),
            (Units{"S:Intro here\n", "A:```\ncode. More.\n```\n", "S:Outro. ", "S:End."}));
  EXPECT_EQ(describe_all("<rules>\nBe brief.\n</rules>"),
            (Units{"A:<rules>\nBe brief.\n</rules>"}));
}

TEST(BuildTextUnits, IndentedRuns) {
  // Two indented prose lines form a block; one alone is prose.
  EXPECT_EQ(describe_all("Use it so:\n  call one\n  call two\nDone."),
            (Units{"S:Use it so:\n", "A:  call one\n  call two\n", "S:Done."}));
  EXPECT_EQ(describe_all("Use it so:\n  call one\nDone."),
            (Units{"S:Use it so:\n", "S:  call one\n", "S:Done."}));
  // A blank line inside the run belongs to it, blank lines after its last line do not.
  EXPECT_EQ(describe_all("Intro.\n  a\n\n  b\n\n\nEnd."),
            (Units{"S:Intro.\n", "A:  a\n\n  b\n", "S:End."}));
  // An indented bullet belongs to the run; an indented term item ends it.
  EXPECT_EQ(describe_all("Intro.\n  a\n  - plain bullet\n  b\n"),
            (Units{"S:Intro.\n", "A:  a\n  - plain bullet\n  b\n"}));
  // The run shrinks to "  a", which alone is prose. The entry head "  - max_tokens\n" is 15 bytes,
  // and "End." stays in the entry after it.
  EXPECT_EQ(describe_all("Intro.\n  a\n  - max_tokens\nEnd."),
            (Units{"S:Intro.\n", "S:  a\n", "E15:  - max_tokens\nEnd."}));
  // The threshold is relative to the common indentation.
  EXPECT_EQ(describe_all("    a b.\n    c d.\n"), (Units{"S:    a b.\n", "S:    c d.\n"}));
  // "  Intro." makes the common indent 2, so the 4-space lines sit 2 deeper and form a block. In
  // the line above, the common indent is 4, so neither line is deeper.
  EXPECT_EQ(describe_all("  Intro.\n    x = 1\n    y = 2\n"),
            (Units{"S:  Intro.\n", "A:    x = 1\n    y = 2\n"}));
  // Tabs count four.
  EXPECT_EQ(describe_all("Intro.\n\tx\n\ty\n"), (Units{"S:Intro.\n", "A:\tx\n\ty\n"}));
}

TEST(BuildTextUnits, TermLists) {
  // Two consecutive term items form one Plain list unit whose items are their lead terms.
  EXPECT_EQ(describe_all("- max_tokens: limit\n- top_p (optional)\n"),
            (Units{"L<max_tokens><top_p>:- max_tokens: limit\n- top_p (optional)\n"}));
  // The last sentence piece before the list, "Options:", moves into the list unit as its label, so
  // the list text starts there.
  EXPECT_EQ(describe_all("Intro text. Options:\n- max_tokens: limit\n- top_p (optional)\n"),
            (Units{"S:Intro text. ",
                   "L[Options:]<max_tokens><top_p>:Options:\n- max_tokens: limit\n- top_p "
                   "(optional)\n"}));
  // Duplicates count towards the run but are listed once.
  EXPECT_EQ(describe_all("- top_p: a\n- top_p: b\n"), (Units{"L<top_p>:- top_p: a\n- top_p: b\n"}));
  // A lone term item is an entry; its label line stays prose.
  EXPECT_EQ(describe_all("Options:\n- max_tokens: limit\n"),
            (Units{"S:Options:\n", "E20:- max_tokens: limit\n"}));
  // Continuation lines stay in the group; a blank line ends it.
  EXPECT_EQ(describe_all("- a_b: one\n  more about a_b\n- c_d\n\n- e_f\n"),
            (Units{"L<a_b><c_d>:- a_b: one\n  more about a_b\n- c_d\n", "E6:- e_f\n"}));
  // A bullet that is not a term item ends the run and becomes an entry of its own.
  EXPECT_EQ(describe_all("- a_b\n- c_d\n- plain words\n"),
            (Units{"L<a_b><c_d>:- a_b\n- c_d\n", "E14:- plain words\n"}));
}

TEST(BuildTextUnits, BulletEntries) {
  // Each bullet is its own entry, headed by its first line ("- Keep answers short. Use plain
  // words.\n" is 39 bytes). "  Really.\n" follows that head and is not split into sentences.
  EXPECT_EQ(
      describe_all("Notes.\n- Keep answers short. Use plain words.\n  Really.\n- Never guess.\n"),
      (Units{"S:Notes.\n", "E39:- Keep answers short. Use plain words.\n  Really.\n",
             "E15:- Never guess.\n"}));
  EXPECT_EQ(describe_all("10) Install\n\u2022 Run it\n\u2013 Stop\n* Star\n\n+ not a bullet"),
            (Units{"E12:10) Install\n", "E11:\u2022 Run it\n", "E9:\u2013 Stop\n", "E7:* Star\n",
                   "S:+ not a bullet"}));
}

// The span [4, 16) is "- a_b\n- c_d\n". The list unit keeps offsets into the whole text, not into
// the span.
TEST(SegmentSpan, OffsetsAreIntoTheWholeText) {
  const std::string text = "AAA\n- a_b\n- c_d\nBBB. CC.";
  std::vector<TextUnit> units;
  segment_span(text, 4, 16, 0, units);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].start, 4u);
  EXPECT_EQ(units[0].end, 16u);
  ASSERT_TRUE(units[0].list);
  EXPECT_EQ(units[0].list->items, (std::vector<std::string_view>{"a_b", "c_d"}));
  // Sentence pieces are computed on the span alone, so a piece may end where the span ends.
  units.clear();
  push_sentence_units(text, 16, text.size(), units);
  // Units are appended in call order, so the piece from [1, 3) comes after the two from the later
  // span.
  push_sentence_units(text, 1, 3, units);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].text_of(text), "BBB. ");
  EXPECT_EQ(units[1].text_of(text), "CC.");
  EXPECT_EQ(units[2].text_of(text), "AA");
}

// Structural invariants over generated texts, including hostile ones.
void check_invariants(const std::string& text) {
  // Units must be sorted, disjoint, non-empty and inside the text, never blank, and valid UTF-8
  // whenever the input is. An Entry's head must lie within its unit. Lists must be non-empty and
  // belong to Plain units. No units come back exactly when the text is blank.
  std::vector<TextUnit> units = build_text_units(text);
  std::size_t prev_end = 0;
  for (const TextUnit& u : units) {
    ASSERT_LE(prev_end, u.start) << text;
    ASSERT_LT(u.start, u.end) << text;
    ASSERT_LE(u.end, text.size()) << text;
    // The gap since the previous unit must trim to nothing, so no visible text falls between
    // units.
    ASSERT_TRUE(text::trim(std::string_view(text).substr(prev_end, u.start - prev_end)).empty())
        << text;
    ASSERT_FALSE(text::trim(u.text_of(text)).empty()) << text;
    if (text::is_valid_utf8(text)) {
      ASSERT_TRUE(text::is_valid_utf8(u.text_of(text))) << text;
    }
    if (u.kind == UnitKind::Entry) {
      ASSERT_GT(u.head_end, u.start);
      ASSERT_LE(u.head_end, u.end);
    }
    if (u.list) {
      ASSERT_FALSE(u.list->items.empty());
      ASSERT_EQ(u.kind, UnitKind::Plain);
    }
    prev_end = u.end;
  }
  ASSERT_TRUE(text::trim(std::string_view(text).substr(prev_end)).empty()) << text;
  ASSERT_EQ(units.empty(), text::trim(text).empty()) << text;
}

std::string random_text(std::mt19937& rng, bool allow_invalid) {
  // Up to 40 pieces are drawn, each aimed at a rule: bullet markers, fences, tags, colons, dashes,
  // non-ASCII letters, no-break space, CRLF and a four-byte emoji.
  static const char* const pieces[] = {
      "word ",
      "Sentence. ",
      "max_tokens",
      "\n",
      "\n\n",
      "  ",
      "\t",
      "- ",
      "* ",
      "1. ",
      "10) ",
      "\u2022 ",
      "\u2013 ",
      "```\n",
      "~~~",
      "<tag>\n",
      "</tag>\n",
      ":",
      "(",
      "\u2014",
      "e-mail ",
      "Options:",
      "\u00e9t\u00e9 ",
      "\u65e5\u672c\u8a9e\u3002",
      "\u00a0",
      "\r\n",
      "`x` ",
      "\U0001F600",
      "?! ",
      "NOTE: ",
  };
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> len(0, 40);
  std::string out;
  int n = len(rng);
  for (int i = 0; i < n; ++i)
    out += pieces[pick(rng)];
  // One random byte is overwritten with '\xC3', so the text may no longer be valid UTF-8.
  if (allow_invalid && !out.empty()) {
    out[std::uniform_int_distribution<std::size_t>(0, out.size() - 1)(rng)] = '\xC3';
  }
  return out;
}

TEST(BuildTextUnits, InvariantsOnGeneratedTexts) {
  // The fixed seed gives the same texts on every run, so a failure reproduces.
  std::mt19937 rng(20261212);
  for (int i = 0; i < 3000; ++i) {
    check_invariants(random_text(rng, false));
    // An ASSERT in check_invariants only leaves that helper; this stops the loop at the first
    // failure.
    if (HasFatalFailure()) return;
  }
  // Broken UTF-8 must not crash or read out of bounds.
  for (int i = 0; i < 500; ++i) {
    // The result is discarded: these texts only need to finish without crashing.
    std::string text = random_text(rng, true);
    (void)build_text_units(text);
  }
}

}  // namespace
}  // namespace quobrel::provider
