/*
 * Tests for the MinHash stage, which works in three steps that build on each other. Coefficients
 * are drawn from a seeded ChaCha12 stream. Each token's hash is the low 32 bits of SipHash-2-4
 * over the token plus one 0xFF byte. A signature keeps, per position, the minimum of the affine
 * hashes over the token set. equal_positions then compares two signatures, and sign_spaced must
 * match splitting the text on spaces and signing the pieces.
 */
#include "stages/toolout/minhash.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "text/chacha.h"

namespace quobrel {
namespace {

// Replaying the same seed pins the draw order: every multiplier first, then every addend, all from
// one stream. Reordering the draws changes every signature.
TEST(MinHashCoefficients, SameOnEveryDrawAndInRange) {
  const MinHashCoefficients first = draw_minhash_coefficients(MINHASH_SEED);
  const MinHashCoefficients second = draw_minhash_coefficients(MINHASH_SEED);
  EXPECT_EQ(first.a, second.a);
  EXPECT_EQ(first.b, second.b);
  for (std::size_t i = 0; i < MINHASH_SIZE; ++i) {
    EXPECT_GE(first.a[i], 1u);
    EXPECT_LE(first.a[i], 0x7FFFFFFEu);
    EXPECT_LE(first.b[i], 0x7FFFFFFEu);
  }
  // Multipliers first, then addends, from one stream.
  text::ChaCha12Rng rng(MINHASH_SEED);
  for (std::size_t i = 0; i < MINHASH_SIZE; ++i)
    EXPECT_EQ(first.a[i], 1 + rng.below(0x7FFFFFFE));
  for (std::size_t i = 0; i < MINHASH_SIZE; ++i)
    EXPECT_EQ(first.b[i], rng.below(0x7FFFFFFF));
}

TEST(MinHashTokenHash, IsTheLowHalfOfSipHash24OverTokenAndFF) {
  std::vector<std::string> tokens = {"", "GET", "{}", "caf\xC3\xA9"};
  // Every length across several blocks (the 0xFF ending a partial block or filling one), with
  // zero and 0xFF bytes among the others.
  std::mt19937 rng(5);
  // Lengths 0 to 40 cross several 8-byte SipHash blocks. Round 0 fills the token with 0xFF, round
  // 1 with zero bytes, and rounds 2 and 3 with random bytes.
  for (std::size_t length = 0; length <= 40; ++length)
    for (int round = 0; round < 4; ++round) {
      std::string token;
      for (std::size_t k = 0; k < length; ++k)
        token += static_cast<char>(round == 0 ? 0xFF : round == 1 ? 0 : rng() % 256);
      tokens.push_back(token);
    }
  for (const std::string& token : tokens) {
    // The reference hash adds the 0xFF byte itself and truncates to 32 bits. On failure the size
    // is printed because the tokens are mostly unprintable.
    const std::uint64_t full = siphash(token + '\xFF', MINHASH_TOKEN_KEY, 2, 4);
    EXPECT_EQ(minhash_token_hash(token), static_cast<std::uint32_t>(full)) << token.size();
  }
  EXPECT_NE(minhash_token_hash("a"), minhash_token_hash("b"));
}

TEST(MinHasher, EachPositionIsTheMinimumOfTheAffineHashes) {
  // The coefficients are hand-picked so each position differs: a counts down from 0x7FFFFFFE and b
  // steps by 977.
  MinHashCoefficients c;
  for (std::size_t i = 0; i < MINHASH_SIZE; ++i) {
    c.a[i] = 0x7FFFFFFE - static_cast<std::uint32_t>(i);
    c.b[i] = static_cast<std::uint32_t>(i * 977);
  }
  const MinHasher hasher(c);
  const std::vector<std::string_view> tokens = {"fetch", "{}", "ok"};
  const MinHashSignature sig = hasher.sign(tokens);
  for (std::size_t i = 0; i < MINHASH_SIZE; ++i) {
    std::uint64_t best = UINT64_MAX;
    for (std::string_view t : tokens) {
      const std::uint64_t h = minhash_token_hash(t);
      // The product is formed in 64 bits and reduced mod 2^32 before mod 0x7FFFFFFF. So a wrapped
      // value of 0x80000000 becomes 1, and every result stays below 0x7FFFFFFF.
      const std::uint64_t v = ((c.a[i] * h + c.b[i]) % (1ULL << 32)) % 0x7FFFFFFF;
      best = std::min(best, v);
    }
    EXPECT_EQ(sig[i], best);
  }
  MinHashSignature empty;
  // With no tokens every position keeps 0xFFFFFFFF, which no reachable hash equals.
  empty.fill(0xFFFFFFFFu);
  EXPECT_EQ(hasher.sign({}), empty);
}

// Signing remembers the hashes of short tokens; tokens alike in their first bytes, their length
// or their zero bytes must each still get their own hash.
TEST(MinHasher, SignsEachTokenByItsOwnHash) {
  const MinHasher& h = MinHasher::standard();
  std::vector<std::string> tokens;
  for (const std::string& stem :
       std::vector<std::string>{"warning:", "abcdefgh", std::string(8, '\0'), "x"}) {
    for (std::size_t length = 0; length <= 20; ++length) {
      for (const char last : {'a', 'b', '\0'}) {
        // Each token is a stem cut or padded with 'q' to the length, with its last byte set to a,
        // b or NUL. Many tokens therefore share prefixes, lengths and zero bytes.
        std::string token = stem;
        token.resize(length, 'q');
        if (length > 0) token.back() = last;
        tokens.push_back(token);
      }
    }
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    // Shuffling changes which token is hashed first. A remembered hash reused for the wrong token
    // would then show up as a mismatch.
    std::shuffle(tokens.begin(), tokens.end(), rng);
    for (const std::string& token : tokens) {
      const std::vector<std::string_view> one = {token};
      ASSERT_EQ(h.sign(one), h.sign_hashes({minhash_token_hash(token)})) << token.size();
    }
  }
}

// The pieces between spaces, as a list, signed the plain way.
MinHashSignature sign_split(const MinHasher& h, const std::string& text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The loop runs to i == size so the last piece is flushed. The i > start check drops empty
  // pieces, so "a  b" gives just "a" and "b".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ' ') continue;
    if (i > start) pieces.push_back(std::string_view(text).substr(start, i - start));
    start = i + 1;
  }
  return h.sign(pieces);
}

// Texts with leading, trailing and repeated spaces, pieces short and long (past the remembered
// lengths), bytes beyond ASCII and tabs (which are no separator here).
TEST(MinHasher, SignSpacedSignsThePiecesBetweenSpaces) {
  const MinHasher& h = MinHasher::standard();
  std::vector<std::string> texts = {"",           " ",       "   ",
                                    "a",          " a",      "a ",
                                    "a  b",       "{} x {}", "GET /api/v1/items/{} HTTP/1.1 {}",
                                    "tab\there x"};
  std::mt19937 rng(99);
  const std::string alphabet = "ab {}:/\t\xC3\xA9";
  for (int i = 0; i < 400; ++i) {
    std::string text;
    const std::size_t length = rng() % 80;
    for (std::size_t k = 0; k < length; ++k)
      text += rng() % 5 == 0 ? ' ' : alphabet[rng() % alphabet.size()];
    if (i % 7 == 0) text += " " + std::string(20 + rng() % 30, 'z');
    texts.push_back(text);
  }
  for (const std::string& text : texts)
    EXPECT_EQ(h.sign_spaced(text), sign_split(h, text)) << text;
  // Signatures ignore token order.
  EXPECT_EQ(h.sign_spaced("a b c"), h.sign({"c", "b", "a"}));
}

TEST(MinHasher, SetsNotListsAndSimilarSetsAgreeOften) {
  const MinHasher& h = MinHasher::standard();
  const MinHashSignature x = h.sign({"a", "b", "c"});
  EXPECT_EQ(h.sign({"c", "a", "b", "a"}), x);
  EXPECT_EQ(equal_positions(x, x), 64u);
  // Jaccard 0.9 between these two sets of 10 and 9 words: most positions agree; disjoint sets
  // almost none.
  std::vector<std::string> words;
  for (int i = 0; i < 20; ++i)
    words.push_back("w" + std::to_string(i));
  std::vector<std::string_view> ten(words.begin(), words.begin() + 10);
  std::vector<std::string_view> nine(words.begin(), words.begin() + 9);
  std::vector<std::string_view> other(words.begin() + 10, words.end());
  // Expected agreement is about 0.9 × 64 ≈ 57.6 positions; 45 leaves slack for chance. Disjoint
  // sets should agree only by collision.
  EXPECT_GE(equal_positions(h.sign(ten), h.sign(nine)), 45u);
  EXPECT_LE(equal_positions(h.sign(ten), h.sign(other)), 5u);
}

TEST(EqualPositions, CountsAgreeingPositions) {
  MinHashSignature x{};
  MinHashSignature y{};
  // Positions 0, 10, …, 50 differ, so 64 − 6 = 58 agree; setting position 63 makes it 57.
  for (std::size_t i = 0; i < 6; ++i)
    y[i * 10] = 1;
  EXPECT_EQ(equal_positions(x, y), 58u);
  y[63] = 1;
  EXPECT_EQ(equal_positions(x, y), 57u);
}

}  // namespace
}  // namespace quobrel
