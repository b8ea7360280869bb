#include "text/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace quobrel {
namespace {

// Against the plain comparison, on strings of every length around the 8- and 16-byte forms, equal
// or differing in one byte anywhere (the first, the middle, the last), or in length only.
TEST(EqualBytes, AgreesWithThePlainComparison) {
  std::mt19937 rng(31);
  std::size_t equal = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string a(rng() % 40, '\0');
    for (char& c : a)
      c = static_cast<char>("ab\0\xff"[rng() % 4]);
    std::string b = a;
    switch (rng() % 4) {
      case 0:
        break;
      case 1:
        if (!b.empty()) b[rng() % b.size()] ^= static_cast<char>(1 + rng() % 255);
        break;
      case 2:
        b.push_back(b.empty() ? 'a' : b.back());
        break;
      default:
        if (!b.empty()) b.pop_back();
        break;
    }
    ASSERT_EQ(equal_bytes(a, b), a == b) << round;
    ASSERT_EQ(equal_bytes(b, a), a == b) << round;
    equal += a == b ? 1 : 0;
  }
  // Both answers are common.
  EXPECT_GT(equal, 4000u);
  EXPECT_LT(equal, 16000u);
}

// Dense and sparse line feeds, at lengths on both sides of the 255-byte counter blocks (a block
// of nothing but line feeds must not wrap its byte-wide counter).
TEST(CountLineFeeds, AgreesWithAPlainCount) {
  std::mt19937 rng(11);
  for (const std::size_t n : {0u, 1u, 254u, 255u, 256u, 510u, 511u, 4096u, 10000u}) {
    for (const unsigned every : {1u, 2u, 7u, 300u}) {
      std::string text(n, 'x');
      for (char& c : text)
        if (rng() % every == 0) c = '\n';
      EXPECT_EQ(count_line_feeds(text.data(), text.size()),
                static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')))
          << n << " " << every;
    }
  }
}

}  // namespace
}  // namespace quobrel
