// JSON number texts: the grammar test against the parser, and the comparison by value against
// fixed cases and against Python's decimal module on random texts.
#include "json/number.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/parse.h"
#include "support/python_oracle.h"

namespace quobrel::json {
namespace {

using testing::Rng;
using testing::run_python;

// A text counts as a number exactly when parse takes it as a whole document whose value is a
// number spelled the same way; " 1" parses but its number text is "1", so is_number_text must
// refuse it.
TEST(NumberText, GrammarAgreesWithTheParser) {
  const char* cases[] = {"0",    "-0",   "7",    "-12",    "1.5",      "0.001", "1e5",
                         "1E+5", "1e-5", "-0e0", "10.0e3", "",         "-",     "+1",
                         "01",   "-01",  "1.",   ".5",     "1e",       "1e+",   "1.e3",
                         "0x1",  " 1",   "1 ",   "NaN",    "Infinity", "1_000", "1.5.5",
                         "true", "null", "--1",  "1e5e5",  "\xd9\xa3" /* Arabic-Indic three */};
  for (const char* s : cases) {
    const Result<Value> parsed = parse(s);
    const bool number = parsed.ok() && parsed->is_number() && parsed->number_text() == s;
    EXPECT_EQ(is_number_text(s), number) << '"' << s << '"';
  }
  // Digit runs and an exponent far past any integer or double range still match the grammar.
  EXPECT_TRUE(is_number_text("-123456789012345678901234567890.5e-99999999999999999999"));
}

// Turns an ordering into -1, 0 or 1 for comparison with ints and with Python's output.
int sign(std::strong_ordering o) {
  return o < 0 ? -1 : o > 0 ? 1 : 0;
}

TEST(NumberText, CompareByValue) {
  struct Case {
    const char* a;
    const char* b;
    int want;  // sign of a - b
  };
  // Comparison is by exact decimal value, not by conversion to double: 9007199254740992 and
  // 9007199254740993 round to the same double yet order as less, and texts past the double range
  // such as 1e309 still order.
  const Case cases[] = {
      {"1", "1.0", 0},
      {"1", "10e-1", 0},
      {"100", "1E+2", 0},
      {"-0", "0", 0},
      {"-0.0e7", "0", 0},
      {"0", "1e-400", -1},
      {"-1e-400", "0", -1},
      {"2", "10", -1},
      {"-2", "-10", 1},
      {"-1e3", "-999.999", -1},
      {"9007199254740992", "9007199254740993", -1},
      {"9.007199254740993e15", "9007199254740993", 0},
      {"123456789012345678901234567890", "1.2345678901234567890123456789e29", 0},
      {"123456789012345678901234567891", "123456789012345678901234567890.9", 1},
      {"0.1", "0.10000000000000000000000000001", -1},
      {"1e308", "1e309", -1},
      {"-1e309", "-1e308", -1},
      {"1e999999999999999999999", "1e-999999999999999999999", 1},
      {"5e-324", "0", 1},
      {"00", "0", 0},  // not JSON, still ordered without failing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compare_numbers(c.a, c.b)), c.want) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign.
    EXPECT_EQ(sign(compare_numbers(c.b, c.a)), -c.want) << c.b << " vs " << c.a;
  }
}

// Builds texts in JSON number form: an optional minus, an integer part that is either 0 or starts
// with a nonzero digit, an optional fraction of one to six digits, and an optional exponent with
// an optional sign. The caller asserts that is_number_text accepts each one.
std::string random_number(Rng& rng) {
  std::string s;
  if (rng.below(2)) s += '-';
  const std::size_t digits = 1 + rng.below(rng.below(4) == 0 ? 40 : 4);
  if (rng.below(4) == 0) {
    s += '0';
  } else {
    s += static_cast<char>('1' + rng.below(9));
    for (std::size_t i = 1; i < digits; ++i)
      s += static_cast<char>('0' + rng.below(rng.below(3) == 0 ? 1 : 10));
  }
  if (rng.below(2)) {
    s += '.';
    for (std::size_t i = 0, n = 1 + rng.below(6); i < n; ++i)
      s += static_cast<char>('0' + rng.below(rng.below(3) == 0 ? 1 : 10));
  }
  if (rng.below(2)) {
    s += rng.below(2) ? 'e' : 'E';
    if (const std::size_t sign = rng.below(3); sign > 0) s += sign == 1 ? '+' : '-';
    s += std::to_string(rng.below(rng.below(2) ? 5 : 400));
  }
  return s;
}

TEST(NumberText, CompareAgreesWithPythonDecimal) {
  // A fixed seed keeps the 3000 pairs the same on every run.
  Rng rng{0x5eed5eedULL};
  std::vector<std::string> pairs;
  std::vector<std::string> numbers;
  for (int i = 0; i < 3000; ++i) {
    std::string a = random_number(rng);
    // Often the same value written another way.
    std::string b = random_number(rng);
    // b is made by appending ".0", "0" or "e0" only when a has no exponent; appending "0" to
    // "1.5e5" would give "1.5e50", a different value.
    if (a.find_first_of("eE") == std::string::npos && rng.below(2) == 0) {
      const bool point = a.find('.') != std::string::npos;
      b = rng.below(2) ? a + (point ? "0" : ".0") : a + "e0";
    }
    ASSERT_TRUE(is_number_text(a)) << a;
    ASSERT_TRUE(is_number_text(b)) << b;
    pairs.push_back(a + " " + b);
  }
  // Decimal compares exactly, and (a > b) - (a < b) gives -1, 0 or 1 per line; the [:-1] drops the
  // text after the final newline.
  const std::vector<std::string> want = run_python(R"(import sys
from decimal import Decimal
out = []
for line in open(sys.argv[1]).read().split('\n')[:-1]:
    a, b = map(Decimal, line.split(' '))
    out.append(str((a > b) - (a < b)))
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)",
                                                   pairs);
  ASSERT_EQ(want.size(), pairs.size());
  int failures = 0;
  int equal = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::size_t blank = pairs[i].find(' ');
    const std::string a = pairs[i].substr(0, blank);
    const std::string b = pairs[i].substr(blank + 1);
    const int got = sign(compare_numbers(a, b));
    equal += got == 0;
    // Every mismatch is counted but only the first five are reported.
    if (std::to_string(got) != want[i] && ++failures <= 5)
      ADD_FAILURE() << a << " vs " << b << ": " << got << ", Python " << want[i];
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(equal, 300);  // the near neighbours give many equal pairs
}

}  // namespace
}  // namespace quobrel::json
