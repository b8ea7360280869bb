#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "text/unicode.h"

namespace quobrel::text {
namespace {

const std::string kAuxDir = "/usr/share/unicode/auxiliary/";
const std::string kEmojiData = "/usr/share/unicode/emoji/emoji-data.txt";

struct BreakCase {
  int line = 0;
  std::vector<char32_t> code_points;
  std::string text;
  std::vector<std::size_t> boundaries;
};

// Parses the "÷ 0041 × 0308 ÷" notation of the Unicode break test files.
std::vector<BreakCase> read_break_tests(const std::string& path, std::string& version) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot open " << path << " (package unicode-data)";
  std::vector<BreakCase> cases;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (number == 1) version = line;
    const std::string body = line.substr(0, line.find('#'));
    std::istringstream tokens(body);
    std::string token;
    BreakCase c;
    c.line = number;
    while (tokens >> token) {
      if (token == "\xC3\xB7") {  // ÷
        c.boundaries.push_back(c.text.size());
      } else if (token == "\xC3\x97") {  // ×
      } else {
        const char32_t cp = static_cast<char32_t>(std::stoul(token, nullptr, 16));
        c.code_points.push_back(cp);
        append_utf8(c.text, cp);
      }
    }
    if (!c.code_points.empty()) cases.push_back(std::move(c));
  }
  return cases;
}

// "# WordBreakTest-15.0.0.txt" -> "15.0"
std::string major_minor_of_header(const std::string& header) {
  const std::size_t dash = header.find('-');
  if (dash == std::string::npos) return "";
  const std::size_t dot1 = header.find('.', dash);
  const std::size_t dot2 = header.find('.', dot1 + 1);
  return header.substr(dash + 1, dot2 - dash - 1);
}

std::string icu_unicode_major_minor() {
  UVersionInfo v;
  u_getUnicodeVersion(v);
  return std::to_string(v[0]) + "." + std::to_string(v[1]);
}

// Reads "XXXX..YYYY ; Value" lines of a UCD property file into a map from code point to the
// ICU enum value of the named property.
void read_property_file(const std::string& path, UProperty property, const std::string& only_value,
                        std::map<char32_t, int>& out) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << "cannot open " << path;
  std::string line;
  while (std::getline(in, line)) {
    const std::string body = line.substr(0, line.find('#'));
    const std::size_t semi = body.find(';');
    if (semi == std::string::npos) continue;
    std::string range = body.substr(0, semi);
    std::string value = body.substr(semi + 1);
    auto strip = [](std::string& t) {
      t.erase(0, t.find_first_not_of(" \t"));
      t.erase(t.find_last_not_of(" \t") + 1);
    };
    strip(range);
    strip(value);
    int enum_value = 1;
    if (only_value.empty()) {
      enum_value = u_getPropertyValueEnum(property, value.c_str());
      ASSERT_NE(enum_value, UCHAR_INVALID_CODE) << value;
    } else if (value != only_value) {
      continue;
    }
    const std::size_t dots = range.find("..");
    const char32_t first = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
    const char32_t last =
        dots == std::string::npos
            ? first
            : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
    for (char32_t cp = first; cp <= last; ++cp)
      out[cp] = enum_value;
  }
}

// Whether every code point of the case has the same break-relevant properties in the Unicode
// version of the test file as in ICU's. Only then can the expected boundaries be demanded.
using SameProperties = std::function<bool(const BreakCase&)>;

SameProperties property_agreement(const std::string& property_file, UProperty property,
                                  bool with_pictographic) {
  auto file_values = std::make_shared<std::map<char32_t, int>>();
  read_property_file(kAuxDir + property_file, property, "", *file_values);
  auto pictographic = std::make_shared<std::map<char32_t, int>>();
  if (with_pictographic) {
    read_property_file(kEmojiData, UCHAR_EXTENDED_PICTOGRAPHIC, "Extended_Pictographic",
                       *pictographic);
  }
  return [=](const BreakCase& c) {
    for (const char32_t cp : c.code_points) {
      const auto it = file_values->find(cp);
      const int expected = it == file_values->end() ? 0 : it->second;
      if (u_getIntPropertyValue(static_cast<UChar32>(cp), property) != expected) return false;
      if (with_pictographic &&
          (pictographic->count(cp) != 0) !=
              (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EXTENDED_PICTOGRAPHIC) != 0)) {
        return false;
      }
    }
    return true;
  };
}

void run_break_test(const std::string& test_file, const std::string& property_file,
                    UProperty property, bool with_pictographic,
                    std::vector<std::size_t> (*segment)(std::string_view)) {
  std::string header;
  const std::vector<BreakCase> cases = read_break_tests(kAuxDir + test_file, header);
  ASSERT_GT(cases.size(), 100u);
  const std::string file_version = major_minor_of_header(header);
  const bool same_version = file_version == icu_unicode_major_minor();
  const SameProperties agree = property_agreement(property_file, property, with_pictographic);
  std::size_t checked = 0;
  std::vector<int> skipped;
  for (const BreakCase& c : cases) {
    if (!agree(c)) {
      skipped.push_back(c.line);
      continue;
    }
    ++checked;
    EXPECT_EQ(segment(c.text), c.boundaries) << test_file << " line " << c.line;
  }
  if (same_version) {
    // Same Unicode version: the data must agree everywhere and every line is checked.
    EXPECT_TRUE(skipped.empty()) << skipped.size() << " lines disagree on properties";
  } else {
    std::printf("%s is Unicode %s, ICU is %s: %zu lines checked, %zu skipped (properties differ)\n",
                test_file.c_str(), file_version.c_str(), icu_unicode_major_minor().c_str(), checked,
                skipped.size());
  }
  EXPECT_GT(checked, cases.size() * 9 / 10);
}

TEST(Segmentation, WordBreakTestFile) {
  run_break_test("WordBreakTest.txt", "WordBreakProperty.txt", UCHAR_WORD_BREAK, true,
                 &word_boundaries);
}

// The constant Extended_Pictographic table the word segmentation reads is exactly ICU's property.
TEST(Segmentation, PictographicRangesMatchIcu) {
  const auto ranges = detail::extended_pictographic_ranges();
  ASSERT_FALSE(ranges.empty());
  std::size_t next = 0;
  std::size_t pictographic = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    while (next < ranges.size() && ranges[next].last < cp)
      ++next;
    const bool in_table = next < ranges.size() && ranges[next].first <= cp;
    ASSERT_EQ(in_table,
              u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EXTENDED_PICTOGRAPHIC) != 0)
        << std::hex << static_cast<std::uint32_t>(cp);
    pictographic += in_table ? 1 : 0;
  }
  EXPECT_GT(pictographic, 3000u);
  for (std::size_t i = 1; i < ranges.size(); ++i)
    EXPECT_LT(ranges[i - 1].last + 1, ranges[i].first) << i;
  // The segmentation answers without the table below U+00A9 and from U+329A to U+1EFFF.
  for (const detail::CodePointRange& r : ranges) {
    EXPECT_GE(r.first, 0xA9u);
    EXPECT_TRUE(r.last < 0x329A || r.first >= 0x1F000)
        << std::hex << static_cast<std::uint32_t>(r.first);
  }
}

TEST(Segmentation, SentenceBreakTestFile) {
  run_break_test("SentenceBreakTest.txt", "SentenceBreakProperty.txt", UCHAR_SENTENCE_BREAK, false,
                 &sentence_boundaries);
}

// Sentence elements end at the first ASCII byte without decoding it: no ASCII code point may
// be one that joins the element before it.
TEST(Segmentation, NoAsciiCodePointExtendsASentenceElement) {
  for (UChar32 c = 0; c < 128; ++c) {
    const int value = u_getIntPropertyValue(c, UCHAR_SENTENCE_BREAK);
    EXPECT_NE(value, U_SB_EXTEND) << c;
    EXPECT_NE(value, U_SB_FORMAT) << c;
  }
}

// Runs of ASCII bytes are passed over by table; the boundaries must be those of the rules taken
// element by element. The texts mix every ASCII class (terminators, closers, continuations,
// spaces, separators, letters, digits) with combining marks, format characters, paragraph
// separators and terminators beyond ASCII.
TEST(Segmentation, AsciiRunsMatchGeneralSentenceRules) {
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "7",
                                           ".",
                                           "?",
                                           "!",
                                           " ",
                                           "\t",
                                           "\n",
                                           "\r",
                                           "\r\n",
                                           ")",
                                           "\"",
                                           "'",
                                           ",",
                                           ";",
                                           ":",
                                           "-",
                                           "ab",
                                           "Cd",
                                           "e.",
                                           "A.",
                                           "1.",
                                           "x",
                                           "\xCC\x81" /* U+0301 */,
                                           "\xC2\xAD" /* U+00AD */,
                                           "\xE2\x80\xA9" /* U+2029 */,
                                           "\xE3\x80\x82" /* U+3002 */,
                                           "\xC3\xA9" /* U+00E9 */,
                                           "\xE4\xB8\xAD" /* U+4E2D */,
                                           "\xC2\xA0" /* U+00A0 */,
                                           "\xFF" /* malformed */};
  std::mt19937_64 rng(97);
  std::size_t breaks = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const std::size_t count = rng() % 40;
    for (std::size_t i = 0; i < count; ++i)
      s += rng() % 2 == 0 ? pieces[rng() % 4] : pieces[rng() % pieces.size()];
    const std::vector<std::size_t> expected = detail::general_sentence_boundaries(s);
    ASSERT_EQ(sentence_boundaries(s), expected) << '"' << s << '"';
    breaks += expected.size();
  }
  // The texts are cut into many sentences, not left whole.
  EXPECT_GT(breaks, 20000u * 4);
}

// Long runs of plain ASCII are passed over sixteen bytes at a time: runs of every length up to a
// few hundred bytes, ended by a terminator, a separator or a character beyond ASCII at every
// offset of a block, and the text's end close behind.
TEST(Segmentation, LongAsciiRunsMatchGeneralSentenceRules) {
  const std::vector<std::string> rare = {".",
                                         "?",
                                         "!",
                                         "\n",
                                         "\r\n",
                                         ". ",
                                         "\xC3\xA9",
                                         "\xCC\x81",
                                         "\xE2\x80\xA9",
                                         "\xE3\x80\x82",
                                         "\xFF",
                                         "A.",
                                         "e. Then",
                                         "\xCC\x81.Then",
                                         "\xC2\xAD.Z"};
  const std::vector<std::string> plain = {"word", " ", "Some", "x", ",", "(", ")", "12", "-", "\t"};
  std::mt19937_64 rng(98);
  std::size_t breaks = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const std::size_t count = rng() % 160;
    for (std::size_t i = 0; i < count; ++i)
      s += rng() % 24 == 0 ? rare[rng() % rare.size()] : plain[rng() % plain.size()];
    const std::vector<std::size_t> expected = detail::general_sentence_boundaries(s);
    ASSERT_EQ(sentence_boundaries(s), expected) << '"' << s << '"';
    breaks += expected.size();
  }
  EXPECT_GT(breaks, 20000u * 3);
}

TEST(Segmentation, EmptyText) {
  EXPECT_EQ(word_boundaries(""), std::vector<std::size_t>{0});
  EXPECT_EQ(sentence_boundaries(""), std::vector<std::size_t>{0});
  EXPECT_TRUE(words("").empty());
}

std::vector<std::string> as_strings(const std::vector<std::string_view>& v) {
  return {v.begin(), v.end()};
}

TEST(Segmentation, Words) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"can't stop", {"can't", "stop"}},
      {"pi is 3.14, e.g. here", {"pi", "is", "3.14", "e.g", "here"}},
      {"foo_bar foo-bar", {"foo_bar", "foo", "bar"}},
      {"  ...  !? ", {}},
      {"a:b", {"a:b"}},  // colon is MidLetter in the default rules
      {"user@example.com", {"user", "example.com"}},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", {"\xE6\x97\xA5", "\xE6\x9C\xAC", "\xE8\xAA\x9E"}},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80",
       {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\xBC\xD0\xB8\xD1\x80"}},
      {"\xC2\xBD cup", {"\xC2\xBD", "cup"}},              // ½ is No
      {"caf\x65\xCC\x81 ok", {"caf\x65\xCC\x81", "ok"}},  // combining accent stays in the word
      {"\xF0\x9F\x98\x80 hi", {"hi"}},                    // emoji is no word
  };
  for (const Case& c : cases)
    EXPECT_EQ(as_strings(words(c.text)), c.words) << c.text;
}

TEST(Segmentation, WordBoundariesAscii) {
  EXPECT_EQ(word_boundaries("The quick (\"brown\") fox"),
            (std::vector<std::size_t>{0, 3, 4, 9, 10, 11, 12, 17, 18, 19, 20, 23}));
  EXPECT_EQ(word_boundaries("a\r\nb"), (std::vector<std::size_t>{0, 1, 3, 4}));
}

// The words of `s` read off the general boundaries: the segments holding a letter or digit.
std::vector<std::string> words_from_boundaries(std::string_view s) {
  std::vector<std::string> out;
  const std::vector<std::size_t> b = word_boundaries(s);
  for (std::size_t k = 1; k < b.size(); ++k) {
    const std::string_view segment = s.substr(b[k - 1], b[k] - b[k - 1]);
    std::size_t pos = 0;
    bool alphanumeric = false;
    while (pos < segment.size())
      alphanumeric |= is_alphanumeric(decode_utf8(segment, pos));
    if (alphanumeric) out.emplace_back(segment);
  }
  return out;
}

// Pure-ASCII texts take a direct scan; it must give what the general rules give. The texts mix
// the characters the rules treat apart (letters, digits, '_', the middle characters around
// letters and digits, CR LF and other newlines, spaces, quotes) with any other ASCII byte.
TEST(Segmentation, AsciiWordsMatchGeneralRules) {
  const std::string alphabet = "aZq09_:.,;'\" \t\r\n\v\f-@";
  std::mt19937_64 rng(29);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const std::size_t length = rng() % 24;
    for (std::size_t i = 0; i < length; ++i) {
      s += rng() % 8 == 0 ? static_cast<char>(rng() % 128) : alphabet[rng() % alphabet.size()];
    }
    const std::vector<std::string> expected = words_from_boundaries(s);
    ASSERT_EQ(as_strings(words(s)), expected) << '"' << s << '"';
    std::vector<std::string> visited;
    for_each_word(s, [&](std::string_view w) { visited.emplace_back(w); });
    ASSERT_EQ(visited, expected) << '"' << s << '"';
  }
}

// The ASCII scan reads 64 bytes at a time: segments that run across those edges, middle
// characters on either side of an edge, segments of 64 bytes and more, '_' runs and texts whose
// length falls on or around a multiple of 64 must still give what the general rules give.
TEST(Segmentation, LongAsciiTextsMatchGeneralRules) {
  const std::vector<std::string> pieces = {"a", "Zq", "7",  "09", "_", ":", ".", ",",  ";",
                                           "'", " ",  "\n", "-",  "@", "(", "/", "\"", "abcdefgh"};
  std::mt19937_64 rng(64);
  for (int round = 0; round < 4000; ++round) {
    std::string s;
    const std::size_t target = round % 4 == 0 ? 64 * (1 + rng() % 4) + rng() % 3 - 1 : rng() % 300;
    while (s.size() < target) {
      // Mostly word bytes, so segments grow long and cross the edges.
      s += rng() % 3 == 0 ? pieces[rng() % pieces.size()] : pieces[rng() % 4];
    }
    s.resize(target);
    const std::vector<std::string> expected = words_from_boundaries(s);
    ASSERT_EQ(as_strings(words(s)), expected) << '"' << s << '"';
  }
  // Fixed cases at the edges: a middle character as byte 63, 64 and 65, and one long word.
  for (std::size_t at : {62u, 63u, 64u, 65u, 127u, 128u}) {
    for (const char middle : {'.', ',', ':', '\'', '_', ' '}) {
      for (const char around : {'a', '5'}) {
        std::string s(at, around);
        s += middle;
        s += std::string(70, around);
        ASSERT_EQ(as_strings(words(s)), words_from_boundaries(s)) << '"' << s << '"';
        s[at - 1] = '_';
        ASSERT_EQ(as_strings(words(s)), words_from_boundaries(s)) << '"' << s << '"';
      }
    }
  }
  EXPECT_EQ(as_strings(words(std::string(200, '_'))), std::vector<std::string>{});
  EXPECT_EQ(as_strings(words(std::string(130, 'x'))),
            std::vector<std::string>{std::string(130, 'x')});
}

// Lines are segmented one at a time (ASCII ones by the direct scan); the words must be those of
// the general rules over the whole text, whatever the lines hold: combining marks, ZWJ, regional
// indicators, Hebrew, Katakana, ideographs, other newlines (NEL, U+2028), malformed bytes.
TEST(Segmentation, LineByLineWordsMatchGeneralRules) {
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "7",
                                           "_",
                                           ":",
                                           ".",
                                           ",",
                                           "'",
                                           "\"",
                                           " ",
                                           "\n",
                                           "\n",
                                           "\r\n",
                                           "\r",
                                           "-",
                                           "\xC3\xA9",          // é
                                           "\xCC\x81",          // combining acute
                                           "\xE2\x80\x8D",      // ZWJ
                                           "\xF0\x9F\x87\xA6",  // regional indicator A
                                           "\xE6\x97\xA5",      // ideograph
                                           "\xD7\x90",          // Hebrew alef
                                           "\xE3\x82\xAB",      // Katakana ka
                                           "\xC2\xA0",          // no-break space
                                           "\xC2\x85",          // NEL
                                           "\xE2\x80\xA8",      // line separator
                                           "\xF0\x9F\x91\x8D",  // emoji
                                           "\xFF"};
  std::mt19937_64 rng(30);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const std::size_t count = rng() % 24;
    for (std::size_t i = 0; i < count; ++i)
      s += pieces[rng() % pieces.size()];
    const std::vector<std::string> expected = words_from_boundaries(s);
    ASSERT_EQ(as_strings(words(s)), expected) << '"' << s << '"';
    std::vector<std::string> visited;
    for_each_word(s, [&](std::string_view w) { visited.emplace_back(w); });
    ASSERT_EQ(visited, expected) << '"' << s << '"';
  }
}

// Runs of pure-ASCII lines are scanned as one piece: texts of many lines, ASCII ones of any length
// (across the 64-byte edges) between lines holding a non-ASCII character anywhere, must give the
// words of the general rules, each marked ASCII exactly when its line is pure ASCII.
TEST(Segmentation, AsciiLineRunsMatchGeneralRules) {
  const std::vector<std::string> ascii = {"a", "Zq", "7", "09", "_",  ":",  ".",        ",",   ";",
                                          "'", " ",  "-", "@",  "\r", "\t", "abcdefgh", "3.14"};
  const std::vector<std::string> wide = {"\xC3\xA9", "\xCC\x81",     "\xE6\x97\xA5",
                                         "\xC2\x85", "\xE2\x80\xA8", "\xF0\x9F\x91\x8D",
                                         "\xFF"};
  std::mt19937_64 rng(31);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const std::size_t lines = rng() % 12;
    for (std::size_t line = 0; line < lines; ++line) {
      const std::size_t length = rng() % 4 == 0 ? rng() % 200 : rng() % 20;
      const bool has_wide = rng() % 3 == 0;
      const std::size_t wide_at = length == 0 ? 0 : rng() % (length + 1);
      for (std::size_t i = 0; i <= length; ++i) {
        if (has_wide && i == wide_at) s += wide[rng() % wide.size()];
        if (i < length) s += rng() % 2 == 0 ? ascii[rng() % 4] : ascii[rng() % ascii.size()];
      }
      if (line + 1 < lines || rng() % 2 == 0) s += '\n';
    }
    const std::vector<std::string> expected = words_from_boundaries(s);
    std::vector<std::string> visited;
    for_each_word_marking_ascii(s, [&](std::string_view w, bool marked) {
      visited.emplace_back(w);
      const std::size_t at = static_cast<std::size_t>(w.data() - s.data());
      const std::size_t from = s.rfind('\n', at) == std::string::npos ? 0 : s.rfind('\n', at) + 1;
      const std::size_t feed = s.find('\n', at);
      const std::size_t to = feed == std::string::npos ? s.size() : feed;
      bool line_ascii = true;
      for (std::size_t i = from; i < to; ++i)
        line_ascii &= static_cast<unsigned char>(s[i]) < 0x80;
      EXPECT_EQ(marked, line_ascii) << '"' << s << "\" at " << at;
    });
    ASSERT_EQ(visited, expected) << '"' << s << '"';
  }
}

TEST(Segmentation, FirstNonAscii) {
  std::mt19937_64 rng(32);
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 80, 'a');
    for (char& c : s)
      c = static_cast<char>(rng() % 40 == 0 ? 0x80 + rng() % 128 : rng() % 128);
    std::size_t expected = 0;
    while (expected < s.size() && static_cast<unsigned char>(s[expected]) < 0x80)
      ++expected;
    ASSERT_EQ(first_non_ascii(s), expected);
    ASSERT_EQ(is_ascii(s), expected == s.size());
  }
  EXPECT_EQ(first_non_ascii(""), 0u);
}

TEST(Segmentation, AsciiWordRules) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"a:b a.b a'b a,b a;b", {"a:b", "a.b", "a'b", "a", "b", "a", "b"}},  // WB6, WB7
      {"1,2 1;2 1.2 1'2 1:2", {"1,2", "1;2", "1.2", "1'2", "1", "2"}},     // WB11, WB12
      {"a.1 1.a a..b a. .a", {"a", "1", "1", "a", "a", "b", "a", "a"}},
      {"_ __ _a a_ a_1 _.a a._", {"_a", "a_", "a_1", "a", "a"}},  // WB13a, WB13b
      {"x1y2 3.14.15 a:b:c", {"x1y2", "3.14.15", "a:b:c"}},
      {"a\r\nb\vc\fd\te", {"a", "b", "c", "d", "e"}},
      {"\"quoted\" it's", {"quoted", "it's"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(as_strings(words(c.text)), c.words) << c.text;
    EXPECT_EQ(words_from_boundaries(c.text), c.words) << c.text;
  }
}

TEST(Segmentation, Sentences) {
  const std::string text = "Mr. Smith went to Washington. He said \"Hi!\" Then left.\nNew one";
  const std::vector<std::size_t> b = sentence_boundaries(text);
  std::vector<std::string> pieces;
  for (std::size_t k = 1; k < b.size(); ++k)
    pieces.push_back(text.substr(b[k - 1], b[k] - b[k - 1]));
  // "Mr. Smith" breaks: the default rules have no abbreviation list.
  EXPECT_EQ(pieces, (std::vector<std::string>{"Mr. ", "Smith went to Washington. ",
                                              "He said \"Hi!\" ", "Then left.\n", "New one"}));
  EXPECT_EQ(sentence_boundaries("etc. and so on"), (std::vector<std::size_t>{0, 14}));  // SB8
  EXPECT_EQ(sentence_boundaries("v1.2 here"), (std::vector<std::size_t>{0, 9}));        // SB6
}

TEST(Segmentation, LongRunsStayLinear) {
  // Inputs that would be quadratic with naive look-back or look-ahead.
  std::string flags;
  for (int i = 0; i < 20001; ++i)
    flags += "\xF0\x9F\x87\xA6";  // U+1F1E6
  const auto wb = word_boundaries(flags);
  EXPECT_EQ(wb.size(), 10002u);  // pairs, plus the lone last one
  std::string spaces = "end." + std::string(200000, ' ') + "1";
  for (int i = 0; i < 1000; ++i)
    spaces += "A. ";
  EXPECT_EQ(sentence_boundaries(spaces).size(), 1002u);
  std::string marks = "a";
  for (int i = 0; i < 50000; ++i)
    marks += "\xCC\x81";
  EXPECT_EQ(word_boundaries(marks), (std::vector<std::size_t>{0, marks.size()}));
}

TEST(Segmentation, InvalidUtf8DoesNotCrash) {
  const std::string bad = "ab\xFF\xC0\x80 c\xE2\x82";
  const auto wb = word_boundaries(bad);
  EXPECT_EQ(wb.front(), 0u);
  EXPECT_EQ(wb.back(), bad.size());
  const auto sb = sentence_boundaries(bad);
  EXPECT_EQ(sb.back(), bad.size());
  EXPECT_FALSE(words(bad).empty());
}

}  // namespace
}  // namespace quobrel::text
