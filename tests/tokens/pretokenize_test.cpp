// The o200k scanner's shortcut for ASCII against its general way: the same pieces on texts that
// mix ASCII with the characters that end the shortcut (letters, marks, digits, punctuation and
// spaces beyond ASCII) right where it decides.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tokens/pretokenize.h"

namespace quobrel::tokens {
namespace {

void expect_same_pieces(std::string_view text) {
  EXPECT_EQ(split_pieces(PatternFamily::O200k, text, true),
            split_pieces(PatternFamily::O200k, text, false))
      << text;
}

TEST(O200kAsciiShortcut, SplitsAsTheGeneralWay) {
  const std::string_view cases[] = {
      "HTTPServer says hello",
      "ABc AB ab A1 a1 1a",
      "(abc [Def] {GHI} \"quoted\" 'single'",
      "\tx \ty\n\nz\r\nw",
      "it's THEY'RE we'll I'M you'Ve",
      "x.\n/usr/lib/a.py:12:def f(a, b):\n",
      "12345 1234567 3.14 -7",
      "  ...  ;; ->  => ==",
      "trailing space ",
      "(",
      " ",
      "A",
      "a\xc3\xa9t\xc3\xa9 A\xc3\x89 \xc3\x89"
      "a",                         // letters beyond ASCII after ASCII ones
      "x\xcc\x81 X\xcc\x81y",      // combining marks after letters
      "1\xd9\xa3 9\xc2\xbd",       // numbers beyond ASCII after digits
      ".\xe2\x80\xa6 ,\xc3\x97",   // punctuation and symbols beyond ASCII
      " \xc2\xa0x \xe3\x80\x80y",  // spaces beyond ASCII
      "'\xc5\xbf it'\xc5\xbf",     // the long s of a folded contraction
  };
  for (std::string_view text : cases)
    expect_same_pieces(text);
}

TEST(O200kAsciiShortcut, SplitsRandomTextsAsTheGeneralWay) {
  static const std::vector<std::string_view> atoms = {"a",
                                                      "Z",
                                                      "ab",
                                                      "AB",
                                                      "Ab",
                                                      "aB",
                                                      "0",
                                                      "42",
                                                      "1234",
                                                      " ",
                                                      "  ",
                                                      "\t",
                                                      "\n",
                                                      "\r",
                                                      ".",
                                                      ",",
                                                      "/",
                                                      "'",
                                                      "'s",
                                                      "'LL",
                                                      "(",
                                                      ")",
                                                      "-",
                                                      "\x01",
                                                      "\x7f",
                                                      "\xc3\xa9",
                                                      "\xc3\x89",
                                                      "\xcc\x81",
                                                      "\xd9\xa3",
                                                      "\xe2\x80\xa6",
                                                      "\xc2\xa0",
                                                      "\xe4\xb8\xad",
                                                      "\xf0\x9f\x98\x80",
                                                      "\xc5\xbf",
                                                      "\xff"};
  std::mt19937 rng(200);
  std::uniform_int_distribution<std::size_t> pick(0, atoms.size() - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int parts = 1 + static_cast<int>(rng() % 40);
    for (int p = 0; p < parts; ++p)
      text += atoms[pick(rng)];
    expect_same_pieces(text);
  }
}

// Every ASCII byte, in runs of every length around and well past the sixteen bytes the scanner
// reads at once (a word, a number, spaces or punctuation that end inside, at or past its end),
// with characters beyond ASCII where a run ends.
TEST(O200kAsciiShortcut, SplitsRunsOfEveryAsciiByteAsTheGeneralWay) {
  static const std::string_view beyond[] = {"\xc3\xa9",     "\xc3\x89", "\xcc\x81",     "\xd9\xa3",
                                            "\xe2\x80\xa6", "\xc2\xa0", "\xe3\x80\x80", "\xff"};
  std::mt19937 rng(16);
  for (int round = 0; round < 6000; ++round) {
    std::string text;
    const int runs = 1 + static_cast<int>(rng() % 12);
    for (int r = 0; r < runs; ++r) {
      if (rng() % 8 == 0) {
        text += beyond[rng() % std::size(beyond)];
        continue;
      }
      // A run of one byte, mostly, 1 to 20 long, or now and then up to 80.
      const auto first = static_cast<char>(rng() % 128);
      const std::size_t length = 1 + rng() % (rng() % 4 == 0 ? 80 : 20);
      for (std::size_t k = 0; k < length; ++k)
        text += rng() % 3 == 0 ? static_cast<char>(rng() % 128) : first;
    }
    expect_same_pieces(text);
  }
}

}  // namespace
}  // namespace quobrel::tokens
