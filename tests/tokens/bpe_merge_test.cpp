// The counting merge against the plain byte-level merge on text built from the vocabularies'
// own multi-byte tokens, where tokens spanning character boundaries and the order of merges
// inside and across characters matter most.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tokens/encoding.h"

namespace quobrel::tokens {
namespace {

// Accepts only well-formed UTF-8 of one to three bytes per character that holds at least one
// non-ASCII character. Four-byte leads (0xF0 and up) and the overlong leads 0xC0 and 0xC1 give len
// 0 and reject the string, and pure ASCII returns false.
bool valid_utf8_non_ascii(std::string_view s) {
  bool non_ascii = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : 0;
    if (!len || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    if (len == 3) {
      // Decodes the three-byte character. For example, "\xe5\xad\x97" gives (0x5 << 12) | (0x2D <<
      // 6) | 0x17 = 0x5B57, which is kept; values below 0x800 (overlong) and surrogates are
      // rejected.
      const unsigned cp = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    non_ascii |= len > 1;
    i += len;
  }
  return non_ascii;
}

class BpeMerge : public ::testing::TestWithParam<EncodingId> {};

TEST_P(BpeMerge, CountEqualsTheByteLevelMergeOnVocabularyText) {
  const BpeRanks& ranks = get_encoding(GetParam()).ranks();
  std::vector<std::string_view> parts;
  // Each string token(r) returns is kept only if it passes the filter, so the pool holds only
  // tokens made of multi-byte characters.
  for (std::uint32_t r = 0; r < ranks.token_count() + 1000; ++r) {
    const std::string_view t = ranks.token(r);
    if (valid_utf8_non_ascii(t)) parts.push_back(t);
  }
  ASSERT_GT(parts.size(), 400u);
  // A fixed seed makes any failing piece reproducible.
  std::mt19937 rng(12345);
  // Glue is inserted before about one token in eight, so tokens meet across a space, an ASCII
  // letter, two- and three-byte characters and an apostrophe.
  const std::string_view glue[] = {" ", "a", "\xc3\xa9", "\xe3\x80\x82", "\xe5\xad\x97", "'"};
  int failures = 0;
  // Stops after five failures to keep the report short.
  for (int i = 0; i < 60000 && failures < 5; ++i) {
    std::string piece;
    const int n = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) {
      if (rng() % 8 == 0) piece += glue[rng() % std::size(glue)];
      if (rng() % 4 == 0) {
        // A random kana, Hangul or CJK character, often not a token of its own.
        static constexpr unsigned kRanges[][2] = {
            {0x3041, 0x30FF}, {0xAC00, 0xD7A3}, {0x4E00, 0x9FFF}};
        const auto& range = kRanges[rng() % 3];
        // All three ranges lie in 0x0800..0xFFFF outside the surrogates, so the three-byte form
        // below is always valid; for example, 0x4E00 becomes E4 B8 80.
        const unsigned cp = range[0] + rng() % (range[1] - range[0] + 1);
        piece += static_cast<char>(0xE0 | (cp >> 12));
        piece += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        piece += static_cast<char>(0x80 | (cp & 0x3F));
      }
      piece += parts[rng() % parts.size()];
    }
    // The whole unsplit piece goes to both paths, so long mixed pieces reach the merge directly.
    const std::size_t expected = ranks.encode_piece(piece).size();
    const std::size_t got = ranks.count_tokens(piece);
    if (got != expected) {
      ++failures;
      ADD_FAILURE() << "piece of " << piece.size() << " bytes: " << got << " vs " << expected;
    }
  }
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Vocabularies, BpeMerge,
                         ::testing::Values(EncodingId::O200kBase, EncodingId::Cl100kBase,
                                           EncodingId::P50kBase, EncodingId::R50kBase));

}  // namespace
}  // namespace quobrel::tokens
