#include "select/lower_word_walk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "request/request_text.h"

namespace quobrel {
namespace {

std::vector<std::string> walked(std::string_view text) {
  std::vector<std::string> out;
  std::string scratch;
  for_each_lower_word(text, scratch, [&](std::string_view word) { out.emplace_back(word); });
  return out;
}

// The walk against lower_words on random texts: ASCII words of every length around the eight-byte
// blocks, with the bytes next to the letter ranges ('@', '[', '`', '{'), digits and
// punctuation, and lines with non-ASCII words, which take the general path.
TEST(LowerWordWalk, SameWordsAsLowerWords) {
  const std::string alphabet = "AZaz@[`{MmQq09_'.: -";
  const std::vector<std::string> foreign = {"Straße", "ΚΡΟΝΟΣ", "İstanbul", "Ⱥ", "日本語"};
  std::mt19937 rng(17);
  std::size_t upper_words = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int words = 1 + static_cast<int>(rng() % 30);
    for (int w = 0; w < words; ++w) {
      if (round % 4 == 0 && rng() % 10 == 0) {
        text += foreign[rng() % foreign.size()];
      } else {
        const std::size_t length = 1 + rng() % 27;
        for (std::size_t i = 0; i < length; ++i)
          text += alphabet[rng() % alphabet.size()];
      }
      text += rng() % 6 == 0 ? "\n" : " ";
    }
    const std::vector<std::string> expected = lower_words(text);
    ASSERT_EQ(walked(text), expected) << text;
    for (const std::string_view word : text::words(text))
      upper_words += word.find_first_of("AZMQ") != std::string_view::npos ? 1 : 0;
  }
  // The lowering path is taken often, not only the pass-through.
  EXPECT_GT(upper_words, 1000u);
}

TEST(LowerWordWalk, LowersOnlyTheLetters) {
  EXPECT_EQ(walked("HELLO World abcdefghIJKLMNOPqrstuvwxYZ @[`{ A1_Z"),
            (std::vector<std::string>{"hello", "world", "abcdefghijklmnopqrstuvwxyz", "a1_z"}));
  for (unsigned c = 0; c < 0x80; ++c) {
    const char byte = static_cast<char>(c);
    const std::uint64_t bits = detail::ascii_upper_bits(static_cast<unsigned char>(c));
    EXPECT_EQ(bits, (byte >= 'A' && byte <= 'Z') ? 0x20u : 0u) << c;
  }
}

}  // namespace
}  // namespace quobrel
