#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "text/bit_count.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace quobrel::text {
namespace {

std::string utf8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

TEST(Utf8, ValidationTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii text, longer than eight bytes", true},
      {"\xC2\x80", true},           // U+0080
      {"\xDF\xBF", true},           // U+07FF
      {"\xE0\xA0\x80", true},       // U+0800
      {"\xED\x9F\xBF", true},       // U+D7FF
      {"\xEE\x80\x80", true},       // U+E000
      {"\xEF\xBF\xBD", true},       // U+FFFD itself
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong '/'
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xED\xA0\x80", false},      // high surrogate
      {"\xED\xBF\xBF", false},      // low surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},  // invalid lead
      {"\xFF", false},
      {"\x80", false},          // lone continuation
      {"abc\xE2\x82", false},   // truncated at the end
      {"\xE2\x82 abc", false},  // truncated in the middle
      {"\xF0\x9F\x98", false},  // truncated four-byte sequence
      {"12345678\xC3", false},  // truncated after the ASCII fast path
      {"\xC3\xA9\xC3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

// ICU's converter as an independent judge of well-formedness.
bool icu_accepts(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  UChar buffer[16];
  int32_t length = 0;
  u_strFromUTF8(buffer, 16, &length, s.data(), static_cast<int32_t>(s.size()), &status);
  return U_SUCCESS(status);
}

TEST(Utf8, ValidationAgreesWithIcu) {
  const unsigned char tails[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      std::string two{static_cast<char>(b0), static_cast<char>(b1)};
      ASSERT_EQ(is_valid_utf8(two), icu_accepts(two)) << b0 << " " << b1;
      if (b0 < 0xE0 || b0 > 0xF7) continue;
      for (const unsigned char b2 : tails) {
        std::string three = two + static_cast<char>(b2);
        ASSERT_EQ(is_valid_utf8(three), icu_accepts(three)) << b0 << " " << b1 << " " << int{b2};
        for (const unsigned char b3 : tails) {
          std::string four = three + static_cast<char>(b3);
          ASSERT_EQ(is_valid_utf8(four), icu_accepts(four));
        }
      }
    }
  }
}

TEST(Utf8, EncodeDecodeRoundTripAllScalarValues) {
  std::string text;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::size_t before = text.size();
    append_utf8(text, cp);
    std::size_t pos = before;
    ASSERT_EQ(decode_utf8(text, pos), cp);
    ASSERT_EQ(pos, text.size());
  }
  EXPECT_TRUE(is_valid_utf8(text));
  EXPECT_EQ(count_code_points(text), 0x110000u - 0x800u);
}

TEST(Utf8, InvalidCodePointsEncodeAsReplacement) {
  EXPECT_EQ(utf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8(0x110000), "\xEF\xBF\xBD");
}

TEST(Utf8, DecodeNeverOverrunsMalformedInput) {
  const std::string bad = "\xE2\x82";
  std::size_t pos = 0;
  EXPECT_EQ(decode_utf8(bad, pos), U'\uFFFD');
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(decode_utf8(bad, pos), U'\uFFFD');
  EXPECT_EQ(pos, 2u);
}

// Against a count of the bytes that are no continuation byte, one by one, on random bytes (valid
// or not) of every length around the eight-byte blocks.
TEST(Utf8, CountAgreesWithTheByteByByteCount) {
  std::mt19937 rng(23);
  const unsigned char picks[] = {'a', ' ', 0x7F, 0x80, 0xBF, 0xC0, 0xC3, 0xE4, 0xF0, 0xFF, 0x40};
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 40, '\0');
    for (char& c : s)
      c = static_cast<char>(round % 2 ? picks[rng() % std::size(picks)] : rng() % 256);
    std::size_t expected = 0;
    for (const char c : s)
      expected += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    ASSERT_EQ(count_code_points(s), expected) << round;
    // Both copies, the one for processors with the popcnt instruction only where it can run.
    ASSERT_EQ(detail::count_code_points_portable(s), expected) << round;
    if (has_popcnt_instruction()) ASSERT_EQ(detail::count_code_points_popcnt(s), expected) << round;
  }
}

// Against a byte-by-byte reading, on every length around the four-, eight- and 32-byte steps,
// with one byte beyond ASCII at every place, and with none.
TEST(Utf8, IsAsciiAgreesWithTheByteByByteTest) {
  for (std::size_t n = 0; n <= 100; ++n) {
    std::string s(n, 'a');
    for (std::size_t i = 0; i < n; ++i)
      s[i] = static_cast<char>(i % 128);
    ASSERT_TRUE(is_ascii(s)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      for (const unsigned char high : {0x80, 0xC3, 0xFF}) {
        std::string t = s;
        t[at] = static_cast<char>(high);
        ASSERT_FALSE(is_ascii(t)) << n << " at " << at;
      }
    }
  }
}

TEST(Utf8, CountAndFloor) {
  const std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";  // a é 中 😀 z
  EXPECT_EQ(count_code_points(s), 5u);
  EXPECT_EQ(count_code_points(""), 0u);
  const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 11};
  for (std::size_t limit = 0; limit <= s.size(); ++limit) {
    EXPECT_EQ(floor_char_boundary(s, limit), expected[limit]) << limit;
  }
  EXPECT_EQ(floor_char_boundary(s, 1000), s.size());
}

TEST(Properties, WhiteSpace) {
  for (const char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                            0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(cp)) << std::hex << uint32_t(cp);
  }
  // U+180E left White_Space in Unicode 6.3; zero-width space and BOM never were.
  for (const char32_t cp : {0x41, 0x00, 0x1F, 0x180E, 0x200B, 0xFEFF, 0x110000}) {
    EXPECT_FALSE(is_white_space(cp)) << std::hex << uint32_t(cp);
  }
}

TEST(Properties, AlphabeticAndNumeric) {
  struct Case {
    char32_t cp;
    bool alphabetic;
    bool numeric;
  };
  const std::vector<Case> cases = {
      {U'a', true, false},
      {U'Z', true, false},
      {U'\u00E9', true, false},
      {U'\u4E2D', true, false},
      {U'\u0345', true, false},  // combining ypogegrammeni is
                                 // Alphabetic
      {U'7', false, true},
      {U'\u0663', false, true},  // Arabic-Indic three (Nd)
      {U'\u216B', true, true},   // Roman numeral twelve (Nl, Alphabetic)
      {U'\u00BD', false, true},
      {U'\u00B2', false, true},  // No
      {U'_', false, false},
      {U'-', false, false},
      {U' ', false, false},
      {U'\U0001F600', false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_alphabetic(c.cp), c.alphabetic) << std::hex << uint32_t(c.cp);
    EXPECT_EQ(is_numeric(c.cp), c.numeric) << std::hex << uint32_t(c.cp);
    EXPECT_EQ(is_alphanumeric(c.cp), c.alphabetic || c.numeric) << std::hex << uint32_t(c.cp);
  }
}

TEST(Properties, CaseAndGeneralCategory) {
  struct Case {
    char32_t cp;
    bool upper;
    bool lower;
    GeneralCategory category;
  };
  const std::vector<Case> cases = {
      {U'A', true, false, GeneralCategory::UppercaseLetter},
      {U'z', false, true, GeneralCategory::LowercaseLetter},
      {U'\u00C9', true, false, GeneralCategory::UppercaseLetter},
      {U'\u01C5', false, false, GeneralCategory::TitlecaseLetter},  // Dz with caron
      {U'\u02B0', false, true, GeneralCategory::ModifierLetter},    // modifier small h
      {U'\u4E2D', false, false, GeneralCategory::OtherLetter},
      {U'\u0301', false, false, GeneralCategory::NonspacingMark},
      {U'\u20DD', false, false, GeneralCategory::EnclosingMark},
      {U'\u0903', false, false, GeneralCategory::SpacingMark},
      {U'7', false, false, GeneralCategory::DecimalNumber},
      {U'\u216B', true, false, GeneralCategory::LetterNumber},  // Roman numeral twelve
      {U'\u00B2', false, false, GeneralCategory::OtherNumber},
      {U'\u24B6', true, false, GeneralCategory::Other},  // circled A (So, Uppercase)
      {U'_', false, false, GeneralCategory::Other},
      {U' ', false, false, GeneralCategory::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_uppercase(c.cp), c.upper) << std::hex << uint32_t(c.cp);
    EXPECT_EQ(is_lowercase(c.cp), c.lower) << std::hex << uint32_t(c.cp);
    EXPECT_EQ(general_category(c.cp), c.category) << std::hex << uint32_t(c.cp);
  }
  // The ASCII shortcut agrees with ICU's properties.
  for (char32_t cp = 0; cp < 128; ++cp) {
    EXPECT_EQ(is_uppercase(cp), static_cast<bool>(u_isUUppercase(static_cast<UChar32>(cp))));
    EXPECT_EQ(is_lowercase(cp), static_cast<bool>(u_isULowercase(static_cast<UChar32>(cp))));
  }
}

TEST(WhiteSpace, Trim) {
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80", mvs = "\xE1\xA0\x8E";
  EXPECT_EQ(trim(" \t\n hi there \r\n"), "hi there");
  EXPECT_EQ(trim(nbsp + ideo + "x" + ideo + nbsp), "x");
  EXPECT_EQ(trim(mvs + " x " + mvs), mvs + " x " + mvs);  // U+180E is kept
  EXPECT_EQ(trim_start(nbsp + "x "), "x ");
  EXPECT_EQ(trim_end(" x" + ideo), " x");
  EXPECT_EQ(trim(" \t" + nbsp + " x y " + ideo + " \n"), "x y");  // ASCII blanks around others
  EXPECT_EQ(trim(" \x1c x \x1f "), "\x1c x \x1f");                // separators are no White_Space
  // Each ASCII character is trimmed exactly when it is White_Space.
  for (char c = 0; c >= 0 && c < 0x7F; ++c) {
    const std::string padded = std::string(1, c) + "x" + std::string(1, c);
    EXPECT_EQ(trim(padded), is_white_space(static_cast<unsigned char>(c)) ? "x" : padded) << int(c);
  }
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim_end("\xC3\xA9"), "\xC3\xA9");
}

TEST(WhiteSpace, Split) {
  const std::string ideo = "\xE3\x80\x80";
  const std::string text = "  a b\t\tc" + ideo + "d\xC3\xA9  ";
  const auto pieces = split_white_space(text);
  EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()),
            (std::vector<std::string>{"a", "b", "c", "d\xC3\xA9"}));
  EXPECT_TRUE(split_white_space(" \n ").empty());
  EXPECT_TRUE(split_white_space("").empty());
}

TEST(Case, LowerRootLocale) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"Hello WORLD 123", "hello world 123"},
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
      {"\xCE\xA3\xCE\x91\xCE\xA3 X", "\xCF\x83\xCE\xB1\xCF\x82 x"},
      {"\xC4\xB0", "i\xCC\x87"},                   // İ -> i + combining dot
      {"I\xC4\xB0", "ii\xCC\x87"},                 // no Turkish dotless i
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
      {"\xE1\xBA\x9E", "\xC3\x9F"},                // ẞ -> ß
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Case, LowerIgnoresProcessLocale) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string saved = uloc_getDefault();
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(to_lower("I\xC4\xB0\xC3\xA9"), "ii\xCC\x87\xC3\xA9");
  EXPECT_EQ(to_lower("DIYARBAKIR"), "diyarbakir");
  status = U_ZERO_ERROR;
  uloc_setDefault(saved.c_str(), &status);
}

TEST(Normalization, Nfkc) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"\xEF\xAC\x81", "fi"},              // ﬁ ligature
      {"e\xCC\x81", "\xC3\xA9"},           // composed
      {"\xEF\xBC\xA1\xEF\xBC\x91", "A1"},  // full-width
      {"x\xC2\xB2", "x2"},                 // superscript two
      {"\xE2\x84\xAB", "\xC3\x85"},        // Angstrom sign
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nfkc(c.in), c.out) << c.in;
}

// The published normalisation conformance data, five columns a line, for the Unicode version of
// ICU; empty with `why` set when it cannot be used.
std::vector<std::vector<std::string>> conformance_data(std::string& why) {
  const char* path = "/usr/share/unicode/NormalizationTest.txt.bz2";
  std::vector<std::vector<std::string>> rows;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen((std::string("bzcat ") + path + " 2>/dev/null").c_str(), "r"), pclose);
  if (!pipe) {
    why = std::string("cannot read ") + path;
    return rows;
  }
  std::string content;
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
    content.append(buffer, got);
  if (content.size() <= 1000) {
    why = std::string("cannot read ") + path + " (package unicode-data, bzip2)";
    return rows;
  }
  std::istringstream lines(content);
  std::string line;
  std::getline(lines, line);
  UVersionInfo v;
  u_getUnicodeVersion(v);
  const std::string icu_version = std::to_string(v[0]) + "." + std::to_string(v[1]) + ".";
  if (line.find("-" + icu_version) == std::string::npos) {
    why = "conformance data is another Unicode version than ICU: " + line;
    return rows;
  }
  auto field = [](const std::string& hex_list) {
    std::istringstream in(hex_list);
    std::string out, hex;
    while (in >> hex)
      append_utf8(out, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
    return out;
  };
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    std::vector<std::string> cols;
    std::size_t start = 0;
    for (int k = 0; k < 5; ++k) {
      const std::size_t semi = line.find(';', start);
      cols.push_back(field(line.substr(start, semi - start)));
      start = semi + 1;
    }
    rows.push_back(std::move(cols));
  }
  return rows;
}

// Checks against the published normalisation conformance data: NFKC(c1) == NFKC(c5) == c4.
TEST(Normalization, ConformanceFile) {
  std::string why;
  const auto rows = conformance_data(why);
  if (why.starts_with("conformance data is another")) GTEST_SKIP() << why;
  ASSERT_FALSE(rows.empty()) << why;
  for (const auto& cols : rows) {
    ASSERT_EQ(nfkc(cols[0]), cols[3]) << cols[0];
    ASSERT_EQ(nfkc(cols[4]), cols[3]) << cols[4];
  }
  EXPECT_GT(rows.size(), 10000u);
}

TEST(Properties, DecompositionType) {
  struct Case {
    char32_t cp;
    DecompositionType type;
  };
  const std::vector<Case> cases = {
      {U'a', DecompositionType::None},
      {U'\u4E2D', DecompositionType::None},  // CJK ideograph
      {U'\u00E9', DecompositionType::Canonical},
      {U'\u212B', DecompositionType::Canonical},  // Angstrom sign
      {U'\u00B2', DecompositionType::Super},
      {U'\u2122', DecompositionType::Super},  // trade mark sign
      {U'\u02B0', DecompositionType::Super},  // modifier letter small h
      {U'\u2082', DecompositionType::Sub},
      {U'\u00BD', DecompositionType::Fraction},
      {U'\u2157', DecompositionType::Fraction},            // three fifths
      {U'\uFB01', DecompositionType::OtherCompatibility},  // ligature fi: <compat>
      {U'\uFF21', DecompositionType::OtherCompatibility},  // full-width A: <wide>
      {U'\u2026', DecompositionType::OtherCompatibility},  // ellipsis: <compat>
      {U'\u2460', DecompositionType::OtherCompatibility},  // circled one: <circle>
  };
  for (const Case& c : cases)
    EXPECT_EQ(decomposition_type(c.cp), c.type) << std::hex << static_cast<std::uint32_t>(c.cp);
}

bool meaningful_form(char32_t cp) {
  const DecompositionType type = decomposition_type(cp);
  return cp == U'\u2026' || type == DecompositionType::Super || type == DecompositionType::Sub ||
         type == DecompositionType::Fraction;
}

// NFKC with the kept code points taken to have no decomposition, by another road: each kept code
// point is swapped for a private-use character (a starter that NFKC leaves and that composes with
// nothing), the whole text is normalised, and the swaps are undone.
std::string nfkc_with_stand_ins(std::string_view s, bool (*keep)(char32_t)) {
  std::vector<char32_t> kept;
  std::string swapped;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const char32_t cp = decode_utf8(s, pos);
    if (cp >= 0x80 && cp != 0xFFFD && keep(cp)) {
      append_utf8(swapped, 0xF0000 + static_cast<char32_t>(kept.size()));
      kept.push_back(cp);
    } else {
      swapped.append(s, start, pos - start);
    }
  }
  const std::string normalized = nfkc(swapped);
  std::string out;
  for (std::size_t pos = 0; pos < normalized.size();) {
    const std::size_t start = pos;
    const char32_t cp = decode_utf8(normalized, pos);
    if (cp >= 0xF0000 && cp - 0xF0000 < kept.size())
      append_utf8(out, kept[cp - 0xF0000]);
    else
      out.append(normalized, start, pos - start);
  }
  return out;
}

// is_word_character is the regular expressions' \w, and a decimal number their \d, on every
// code point the engine knows; the others are few (what a newer Unicode version added).
TEST(Properties, WordCharacterIsThePatternsWordClass) {
  const Regex word = Regex::must(R"(\A\w\z)");
  const Regex digit = Regex::must(R"(\A\d\z)");
  std::size_t words = 0;
  std::size_t unknown = 0;
  std::string one;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (!regex_engine_knows(cp)) {
      ++unknown;
      continue;
    }
    one.clear();
    append_utf8(one, cp);
    auto is_word = word.is_match(one);
    auto is_digit = digit.is_match(one);
    ASSERT_TRUE(is_word.ok() && is_digit.ok());
    ASSERT_EQ(is_word_character(cp), *is_word) << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(general_category(cp) == GeneralCategory::DecimalNumber, *is_digit)
        << std::hex << static_cast<std::uint32_t>(cp);
    words += *is_word ? 1 : 0;
  }
  EXPECT_GT(words, 100000u);
  // Unassigned code points and those of a Unicode version the engine lacks.
  EXPECT_GT(unknown, 800000u);
  EXPECT_TRUE(regex_engine_knows(U'a') && regex_engine_knows(U'\u00e9') &&
              regex_engine_knows(U'\u24b6'));
  EXPECT_FALSE(regex_engine_knows(0x10FFFF));
}

// The constant table of kept code points is exactly what ICU's Decomposition_Type says, over
// every code point.
TEST(Normalization, KeptFormRangesMatchDecompositionTypes) {
  const auto ranges = detail::meaningful_form_ranges();
  ASSERT_FALSE(ranges.empty());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last);
    if (i > 0) EXPECT_LT(ranges[i - 1].last + 1, ranges[i].first) << i;
  }
  std::size_t next = 0;
  std::size_t kept = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    while (next < ranges.size() && ranges[next].last < cp)
      ++next;
    const bool in_table = next < ranges.size() && ranges[next].first <= cp;
    ASSERT_EQ(in_table, meaningful_form(cp)) << std::hex << static_cast<std::uint32_t>(cp);
    kept += in_table ? 1 : 0;
  }
  EXPECT_GT(kept, 300u);
}

TEST(Normalization, NfkcKeepingTable) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"x\u00B2 + y\u00B2", "x\u00B2 + y\u00B2"},
      {"H\u2082O", "H\u2082O"},
      {"\u00BD", "\u00BD"},
      {"\uFB01\u00B2\uFB01", "fi\u00B2fi"},
      {"\uFF21\uFF22\uFF23", "ABC"},
      {"[\u2026 3 lines omitted \u2026]", "[\u2026 3 lines omitted \u2026]"},
      {"\u2025", ".."},  // two dot leader: still mapped
      // Composition on either side of a kept character, but not across it.
      {"e\u0301\u00B2e\u0301", "\u00E9\u00B2\u00E9"},
      {"\u00B2\u0301", "\u00B2\u0301"},
      // Marks after a kept character are still put in canonical order.
      {"\u00B2\u0301\u0323", "\u00B2\u0323\u0301"},
      // Malformed bytes next to a kept character fare as NFKC has them fare alone.
      {"\xFF\u00B2\xC3", nfkc("\xFF") + "\u00B2" + nfkc("\xC3")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nfkc_keeping_meaningful_forms(c.in), c.out) << c.in;
    EXPECT_EQ(nfkc_with_stand_ins(c.in, &meaningful_form), c.out) << c.in;
  }
}

// On every sequence of the conformance data, alone and around kept characters, the stretch-wise
// normalisation agrees with the stand-in reading.
TEST(Normalization, NfkcKeepingAgreesWithStandIns) {
  std::string why;
  const auto rows = conformance_data(why);
  if (why.starts_with("conformance data is another")) GTEST_SKIP() << why;
  ASSERT_FALSE(rows.empty()) << why;
  const std::vector<std::string> kept = {"\u00B2", "\u2082", "\u00BD",
                                         "\u2122", "\u1D43", "\u2026"};
  std::size_t differs_from_nfkc = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const int col : {0, 4}) {
      const std::string& seq = rows[i][col];
      const std::string& k = kept[i % kept.size()];
      for (const std::string& text : {seq, k + seq, seq + k, seq + k + seq}) {
        const std::string got = nfkc_keeping_meaningful_forms(text);
        ASSERT_EQ(got, nfkc_with_stand_ins(text, &meaningful_form)) << text;
        differs_from_nfkc += got != nfkc(text) ? 1 : 0;
      }
    }
  }
  EXPECT_GT(differs_from_nfkc, 1000u);
}

// Written over the text piece by piece, the normal form is the whole text's: on random texts of
// characters that compose, decompose, grow (U+FDFA becomes 33 bytes) or are kept, and on the
// conformance sequences joined into long texts, for pieces of every small size.
TEST(Normalization, NfkcKeepingInPlaceAgreesWithTheWholeText) {
  const std::vector<std::string> alphabet = {
      "a",      "e",      " ",      "\u0301", "\u0323", "\u1100", "\u1161", "\u11A8",
      "\uFB01", "\uFF21", "\uFDFA", "\u00B2", "\u2082", "\u00BD", "\u2026", "\u212B",
      "\u0958", "\u3392", "\u00C5", "\u0041", "\u030A", "\u1E9B", "\u0F73", "\u00A8"};
  std::vector<std::string> texts;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int t = 0; t < 200; ++t) {
    std::string text;
    const int length = 1 + t * 3;
    for (int k = 0; k < length; ++k) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      text += alphabet[(state >> 33) % alphabet.size()];
    }
    texts.push_back(std::move(text));
  }
  std::string why;
  const auto rows = conformance_data(why);
  std::string joined;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    joined += rows[i][0];
    joined += rows[i][4];
    if (i % 97 == 0) joined += "\uFDFA";
    if (joined.size() > 4096) texts.push_back(std::exchange(joined, std::string()));
  }
  texts.push_back(joined);
  std::size_t changed = 0;
  std::size_t grew = 0;
  for (const std::string& text : texts) {
    const std::string expected = nfkc_keeping_meaningful_forms(text);
    changed += expected != text ? 1 : 0;
    grew += expected.size() > text.size() ? 1 : 0;
    EXPECT_EQ(is_nfkc_keeping_meaningful_forms(text), expected == text) << text;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                    std::size_t{64}, std::size_t{1} << 16, std::size_t{1} << 20}) {
      std::string in_place = text;
      nfkc_keeping_meaningful_forms_in_place(in_place, piece);
      ASSERT_EQ(in_place, expected) << "pieces of " << piece << ": " << text;
    }
  }
  EXPECT_GT(changed, texts.size() / 2);
  EXPECT_GT(grew, 10u);
}

// Every code point on its own, after a letter, before a combining mark and after a Hangul
// leading consonant (the contexts in which NFKC joins or reorders), and in ASCII prose: a text is
// said to be in normal form exactly when normalising it changes nothing.
TEST(Normalization, NormalFormTestAgreesWithNormalisingForEveryCodePoint) {
  std::size_t normal = 0;
  std::size_t not_normal = 0;
  for (char32_t c = 0x80; c <= 0x10FFFF; c += c < 0x10000 ? 1 : 13) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string cp;
    append_utf8(cp, c);
    for (const std::string& text : {cp, "e" + cp, cp + "\u0301", "\u1100" + cp,
                                    "plain words " + cp + " and more plain words after it"}) {
      const bool expected = nfkc_keeping_meaningful_forms(text) == text;
      (expected ? normal : not_normal) += 1;
      ASSERT_EQ(is_nfkc_keeping_meaningful_forms(text), expected)
          << "U+" << std::hex << static_cast<std::uint32_t>(c) << " in " << text;
    }
  }
  EXPECT_GT(normal, 100000u);
  EXPECT_GT(not_normal, 10000u);
}

TEST(Concurrency, ParallelCallsAgree) {
  const std::string text =
      "\xCE\xA3\xCE\x91\xCE\xA3 can't stop. \xEF\xAC\x81 Next one! \xE6\x97\xA5\xE6\x9C\xAC";
  const auto expected_lower = to_lower(text);
  const auto expected_nfkc = nfkc(text);
  const auto expected_words = words(text);
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (to_lower(text) != expected_lower || nfkc(text) != expected_nfkc ||
            words(text) != expected_words) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads)
    th.join();
  for (const int f : failures)
    EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace quobrel::text
