/*
 * Tests looks_structured, has_consistent_delimiters and structured_scan, first on fixed cases for
 * each rule and then on random texts checked against by_rules. by_rules is a slow oracle in which
 * each rule reads the whole text. It trims the text and then tries four rules in order: a JSON
 * parse when the text opens with a brace or bracket, the pasted-object spellings "},{" and "}, {",
 * the line tests (delimiters or key/value lines over at least three non-empty lines), and symbol
 * density. The random tests compare the single pass with the oracle and also check that each
 * answer is common enough for the comparison to mean something.
 */
#include "stages/shared/structured.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/parse.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

// Concatenates piece the given number of times; zero or a negative count gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

// One labelled text and the answer it must get; the label is streamed on failure so a failing case
// can be told apart from the others.
struct Case {
  const char* label;
  std::string text;
  bool expected;
};

class LooksStructuredTest : public ::testing::TestWithParam<Case> {};

TEST_P(LooksStructuredTest, Answers) {
  EXPECT_EQ(looks_structured(GetParam().text), GetParam().expected) << GetParam().label;
}

// Worked thresholds: "commas 2,2,2,1" has a highest count of 2 on 3 of 4 lines, and 4*3=12 >=
// 3*4=12 passes, while "2,2,1" gives 8 < 9. For density, 9 symbols in 40 gives 900 >= 880 and 8
// gives 800 < 880. With 39 characters the text fails however many are symbols.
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

// The delimiter rule alone: delimited tables pass, key/value listings, symbol-heavy text and
// JSON, which looks_structured takes by its other rules, do not.
TEST(HasConsistentDelimiters, DelimitedTablesOnly) {
  // The JSON and symbol cases pass looks_structured through other rules, so they show that this
  // function judges delimiters alone.
  const Case cases[] = {
      {"csv", "id,name,size\n1,zlib,120\n2,libpng,340\n3,curl,980\n", true},
      {"tsv with CRLF", "path\tmode\r\nsrc\t755\r\nbin\t700\r\n", true},
      {"pipe table", "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |", true},
      {"commas 2,2,2,1", "a,b,c\nd,e,f\ng,h,i\nj,k", true},
      {"commas 2,2,1", "a,b,c\nd,e,f\ng,h", false},
      {"two lines", "a,b\nc,d", false},
      {"key value lines", "name: Ann\nage = 42\ncity: Oslo", false},
      {"symbols", repeat("{}<>", 20), false},
      {"json", "[1, 2, {\"a\": null}]", false},
      {"prose",
       "The fox jumps, and the dog sleeps.\nNobody minded it at all.\nIt was, after all, a "
       "sunny day, and warm.",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_consistent_delimiters(c.text), c.expected) << c.label;
    // Only a positive carries over, because the delimiter rule is one of several alternatives and
    // a negative here says nothing of the others.
    if (c.expected) EXPECT_TRUE(looks_structured(c.text)) << c.label;
  }
}

// The rules are tried in order: a bracketed text that fails to parse still counts through
// the later rules.
TEST(LooksStructured, BrokenJsonFallsThroughToLaterRules) {
  // The missing closing bracket makes the parse fail, but "},{" is still present.
  EXPECT_TRUE(looks_structured("[{\"a\":1},{\"b\":2}"));                // rule 2
  // "[x" is no key/value line, yet 3 of the 4 lines are, and 4*3 >= 3*4.
  EXPECT_TRUE(looks_structured("[x\nname: a\nkind: b\nsize: c"));       // rule 3
  // The text has 41 characters, 11 of them symbols: 1100 >= 22*41 = 902.
  EXPECT_TRUE(looks_structured("[" + repeat("a", 30) + "{{{{{{{{{{"));  // rule 4
}

// The rules read one at a time, each over the whole text, as a plain oracle for the single pass.
namespace by_rules {
// A key/value line: its first '=' or ':' is neither its first nor its last byte, and the key
// before it, trimmed, is at most 40 characters without '?', '.' or '!'. Lines arrive trimmed, so
// a separator after byte 0 always leaves a non-empty key.
bool is_key_value_line(std::string_view line) {
  // Only the first '=' or ':' counts, so ":x=1" is rejected at position 0 even though a later '='
  // would leave a key.
  const std::size_t sep = line.find_first_of("=:");
  // sep + 1 >= size means the separator is the last byte, as in "ends here:".
  if (sep == std::string_view::npos || sep == 0 || sep + 1 >= line.size()) return false;
  const std::string_view key = text::trim(line.substr(0, sep));
  if (key.empty()) return false;
  // This rejects keys such as "file.txt" and "what is it?".
  if (key.find_first_of("?.!") != std::string_view::npos) return false;
  // The key is measured in code points, not bytes: forty 'é' take 80 bytes yet pass, while
  // forty-one 'k' fail.
  return text::count_code_points(key) <= 40;
}

// The non-empty trimmed lines of a trimmed text.
std::vector<std::string_view> trimmed_lines(std::string_view t) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Using <= lets a final segment after the last '\n' be read; when the text ends in '\n' that
  // segment is empty and dropped. An empty text yields no lines.
  while (start <= t.size()) {
    std::size_t end = t.find('\n', start);
    if (end == std::string_view::npos) end = t.size();
    // Trimming also drops a carriage return before the line feed.
    const std::string_view line = text::trim(t.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// True when, for some delimiter taken alone, at least three quarters of the lines share the
// highest non-zero count of it. For "a,b|c / d|e,f / g;h" each delimiter matches on at most 2 of 3
// lines (8 < 9), so the result is false.
bool delimiters_consistent(const std::vector<std::string_view>& lines) {
  const std::size_t total = lines.size();
  if (total < 3) return false;
  static constexpr std::array<char, 4> kDelimiters = {',', '\t', '|', ';'};
  // The counts buffer is refilled for each delimiter before it is read, so one allocation serves
  // all four.
  std::vector<std::size_t> counts(total);
  for (const char delimiter : kDelimiters) {
    std::size_t most = 0;
    for (std::size_t i = 0; i < total; ++i) {
      std::size_t n = 0;
      for (const char c : lines[i])
        n += c == delimiter;
      counts[i] = n;
      if (n > most) most = n;
    }
    // Without this skip, a delimiter absent everywhere would match on every line, and any text of
    // three or more lines would pass.
    if (most == 0) continue;
    std::size_t matching = 0;
    for (const std::size_t n : counts)
      matching += n == most;
    // Integer form of matching/total >= 3/4, with no division or rounding.
    if (4 * matching >= 3 * total) return true;
  }
  return false;
}

// Requires three non-empty lines and then accepts either consistent delimiters or a three-quarter
// share of key/value lines; "two of four key value" gives 8 < 12.
bool passes_line_tests(std::string_view t) {
  const std::vector<std::string_view> lines = trimmed_lines(t);
  const std::size_t total = lines.size();
  if (total < 3) return false;
  if (delimiters_consistent(lines)) return true;
  std::size_t key_value = 0;
  for (const std::string_view line : lines)
    key_value += is_key_value_line(line);
  return 4 * key_value >= 3 * total;
}

bool is_symbol_dense(std::string_view t) {
  std::uint64_t characters = 0;
  std::uint64_t symbols = 0;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const auto byte = static_cast<unsigned char>(t[pos]);
    // ASCII fast path: space and bytes 0x09 to 0x0D are skipped, and letters are matched after
    // OR-ing 0x20, which folds upper case into lower case.
    if (byte < 0x80) {
      ++pos;
      if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) continue;
      ++characters;
      const bool letter_or_digit =
          (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
      symbols += !letter_or_digit;
      continue;
    }
    // pos is advanced only inside decode_utf8 on this path, so the loop depends on that call
    // moving pos past what it read.
    const char32_t cp = text::decode_utf8(t, pos);
    if (text::is_white_space(cp)) continue;
    ++characters;
    if (!text::is_alphanumeric(cp)) ++symbols;
  }
  // Needs at least 40 non-blank characters with at least 22% of them symbols, compared as
  // integers.
  return characters > 39 && 100 * symbols >= 22 * characters;
}

bool looks_structured_by_rules(std::string_view input) {
  const std::string_view t = text::trim(input);
  if (t.empty()) return false;
  // The parse is attempted only when the first byte opens a document, so "42" never reaches it. A
  // failed parse such as "[note] ..." falls through to the later rules.
  if ((t.front() == '{' || t.front() == '[') && json::parse(t).ok()) return true;
  // Pasted objects are matched only in these two spellings, with at most one space after the
  // comma.
  if (t.find("},{") != std::string_view::npos || t.find("}, {") != std::string_view::npos)
    return true;
  if (passes_line_tests(t)) return true;
  return is_symbol_dense(t);
}
}  // namespace by_rules

// Random texts built from the pieces the rules look at: delimiters, separators, braces, key
// stops, ASCII and Unicode White_Space, non-ASCII letters, digits and symbols, malformed bytes,
// CR LF, pasted objects and JSON.
TEST(LooksStructured, SinglePassAgreesWithTheRulesOneByOne) {
  const std::vector<std::string> pieces = {"a",
                                           "Bc",
                                           "word",
                                           "7",
                                           ",",
                                           "\t",
                                           "|",
                                           ";",
                                           "=",
                                           ":",
                                           "?",
                                           ".",
                                           "!",
                                           "{",
                                           "}",
                                           "[",
                                           "]",
                                           "\"",
                                           " ",
                                           "  ",
                                           "\n",
                                           "\r\n",
                                           "\n\n",
                                           "\xC2\xA0",
                                           "\xE3\x80\x80",
                                           "\xC3\xA9",
                                           "\xD9\xA3",
                                           "\xE2\x80\x94",
                                           "\xFF",
                                           "\xE2\x80",
                                           "\x80",
                                           "\xC2\x85",
                                           "},{",
                                           "}, {",
                                           "key: value\n",
                                           "x,y,z\n",
                                           "a\tb\n",
                                           "{\"a\":1}",
                                           "[1,2]",
                                           "\xE2\x80\x80\x80",
                                           std::string(41, 'k') + ":"};
  // A fixed seed makes every run draw the same texts, so a failure reproduces.
  std::mt19937_64 rng(22);
  int structured = 0;
  int delimited_count = 0;
  int scanned_delimiters = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text;
    // One text in ten opens with a bracket or brace so that the JSON parse path runs often.
    if (rng() % 10 == 0) text = rng() % 2 ? "[" : "{";
    // Every third round allows up to 79 pieces and the others up to 15, so both short texts and
    // texts past the three-line and 40-character thresholds appear.
    const std::size_t count = rng() % (round % 3 == 0 ? 80 : 16);
    for (std::size_t i = 0; i < count; ++i)
      text += pieces[rng() % pieces.size()];
    if (rng() % 10 == 0) text += rng() % 2 ? "]" : "}";
    const bool expected = by_rules::looks_structured_by_rules(text);
    structured += expected;
    ASSERT_EQ(looks_structured(text), expected) << '"' << text << '"';
    // The oracle for the delimiter rule is built from the same trim, split and judge steps as
    // by_rules.
    const bool delimited =
        by_rules::delimiters_consistent(by_rules::trimmed_lines(text::trim(text)));
    delimited_count += delimited;
    ASSERT_EQ(has_consistent_delimiters(text), delimited) << '"' << text << '"';
    // The delimiter rule is one of looks_structured's alternatives.
    if (delimited) ASSERT_TRUE(expected) << '"' << text << '"';
    // The single pass answers both, the delimiter rule unless pasted objects ended it early.
    const StructuredScan scan = structured_scan(text);
    ASSERT_EQ(scan.structured, expected) << '"' << text << '"';
    // consistent_delimiters is left empty only when the scan stopped early on pasted objects; both
    // spellings contain "},", which is the substring checked below.
    if (scan.consistent_delimiters) {
      ++scanned_delimiters;
      ASSERT_EQ(*scan.consistent_delimiters, delimited) << '"' << text << '"';
    } else {
      ASSERT_TRUE(text.find("},") != std::string::npos) << '"' << text << '"';
    }
  }
  // Both answers must be common for the comparison to mean something.
  EXPECT_GT(structured, 3000);
  EXPECT_LT(structured, 27000);
  EXPECT_GT(delimited_count, 100);
  // This bound is strict because delimited implies structured, so some structured texts must pass
  // through other rules.
  EXPECT_LT(delimited_count, structured);
  // The delimiter answer must be filled in on more than a third of the rounds.
  EXPECT_GT(scanned_delimiters, 10000);
}

// Long lines are read sixteen bytes at a time: key/value lines, delimited rows and prose whose
// deciding bytes lie anywhere along the line, against the rules one by one.
TEST(LooksStructured, LongLinesAgreeWithTheRulesOneByOne) {
  // "averylongkeyname" is exactly 16 bytes, so keys, separators and delimiters land at varied
  // offsets across the sixteen-byte reads.
  const std::vector<std::string> pieces = {"averylongkeyname",
                                           " and some words ",
                                           "x",
                                           ".",
                                           ":",
                                           "=",
                                           ",",
                                           "\t",
                                           "|",
                                           ";",
                                           "?",
                                           "!",
                                           "{",
                                           "}",
                                           "},",
                                           " ",
                                           "   ",
                                           "\t\t",
                                           "\u00e9t\u00e9",
                                           "\u3000",
                                           "0123456789",
                                           "\n",
                                           "key.name",
                                           "value: 42",
                                           "a,b,c,d",
                                           "words, words. more words"};
  std::mt19937_64 rng(31);
  int structured = 0;
  int delimited_count = 0;
  int scanned_delimiters = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Each text has between 8 and 47 pieces.
    const std::size_t count = 8 + rng() % 40;
    for (std::size_t i = 0; i < count; ++i)
      text += pieces[rng() % pieces.size()];
    const bool expected = by_rules::looks_structured_by_rules(text);
    structured += expected;
    ASSERT_EQ(looks_structured(text), expected) << '"' << text << '"';
    const bool delimited =
        by_rules::delimiters_consistent(by_rules::trimmed_lines(text::trim(text)));
    delimited_count += delimited;
    const StructuredScan scan = structured_scan(text);
    ASSERT_EQ(scan.structured, expected) << '"' << text << '"';
    // An empty delimiter answer is not checked here because pasted "}," pieces can end the scan
    // early.
    if (scan.consistent_delimiters) {
      ++scanned_delimiters;
      ASSERT_EQ(*scan.consistent_delimiters, delimited) << '"' << text << '"';
    }
  }
  // With 20000 rounds, structured answers must fall between 10% and 90%.
  EXPECT_GT(structured, 2000);
  EXPECT_LT(structured, 18000);
  EXPECT_GT(delimited_count, 100);
  EXPECT_GT(scanned_delimiters, 10000);
}

}  // namespace
}  // namespace quobrel
