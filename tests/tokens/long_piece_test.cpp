// Pathological texts that make one very long piece (or very many pieces): runs of one character,
// repeated pairs, a long base64 line, digit runs, whitespace runs. Counts and tokens are checked
// against a plain quadratic byte-pair merge on a few kilobytes, with each long-piece queue; the
// 1 MB versions are counted (untimed) and the two queues must agree on them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tokens/encoding.h"
#include "tokens/pretokenize.h"

namespace quobrel::tokens {
namespace {

// The textbook merge: scan for the lowest-ranked adjacent pair (leftmost on a tie), join it,
// repeat. A piece that is a token is that token.
std::vector<std::uint32_t> reference_merge(const BpeRanks& ranks, std::string_view piece) {
  // A piece that is itself a token returns its single rank without any merging.
  if (ranks.rank(piece) != BpeRanks::kNone) return {ranks.rank(piece)};
  // start[i] is the byte offset where part i begins, and the last entry is the piece's size. Every
  // byte starts as its own part.
  std::vector<std::size_t> start(piece.size() + 1);
  for (std::size_t i = 0; i <= piece.size(); ++i)
    start[i] = i;
  // join(i) ranks the text of parts i and i+1 together. When part i+1 does not exist it gives
  // kNone, so the last two entries of rk are always kNone.
  const auto join = [&](std::size_t i) {
    return i + 2 < start.size() ? ranks.rank(piece.substr(start[i], start[i + 2] - start[i]))
                                : BpeRanks::kNone;
  };
  std::vector<std::uint32_t> rk(start.size());
  for (std::size_t i = 0; i < rk.size(); ++i)
    rk[i] = join(i);
  for (;;) {
    std::size_t at = 0;
    // The strict < keeps the leftmost pair on a tie. The loop stops only when the smallest entry
    // is kNone, so kNone must compare above every rank.
    for (std::size_t i = 1; i < rk.size(); ++i)
      if (rk[i] < rk[at]) at = i;
    if (rk.empty() || rk[at] == BpeRanks::kNone) break;
    // Dropping boundary at+1 joins parts at and at+1. For example, "abc" with ab=5 and bc=3 has rk
    // {5,3,none,none}, so at=1 and the parts become "a" and "bc".
    start.erase(start.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    rk.erase(rk.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    rk[at] = join(at);
    // The left neighbour's pair now ends in the grown part, so its rank is recomputed too.
    if (at > 0) rk[at - 1] = join(at - 1);
  }
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i + 1 < start.size(); ++i)
    out.push_back(ranks.rank(piece.substr(start[i], start[i + 1] - start[i])));
  return out;
}

// A named generator that produces a text of at most the given number of bytes.
struct Shape {
  const char* name;
  std::string (*make)(std::size_t bytes);
};

// Only whole units are appended, so the length is the largest multiple of the unit size that fits.
// For example, 1<<20 bytes of the three-byte "cjk" unit gives 349525 copies, which is 1048575
// bytes.
std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes);
  while (s.size() + unit.size() <= bytes)
    s += unit;
  return s;
}

// The same seed gives the same text, exactly `bytes` long.
std::string random_from(std::string_view alphabet, std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(bytes, ' ');
  for (char& c : s)
    c = alphabet[rng() % alphabet.size()];
  return s;
}

// The "spaces_then_letter" shape needs b >= 1, and "run_then_random" is half one repeated letter
// and half random letters.
const Shape kShapes[] = {
    {"a", [](std::size_t b) { return repeat("a", b); }},
    {"space", [](std::size_t b) { return repeat(" ", b); }},
    {"bang", [](std::size_t b) { return repeat("!", b); }},
    {"newline", [](std::size_t b) { return repeat("\n", b); }},
    {"ab", [](std::size_t b) { return repeat("ab", b); }},
    {"space_tab", [](std::size_t b) { return repeat(" \t", b); }},
    {"crlf", [](std::size_t b) { return repeat("\r\n", b); }},
    {"digits", [](std::size_t b) { return random_from("0123456789", b, 1); }},
    {"one_digit", [](std::size_t b) { return repeat("7", b); }},
    {"spaces_then_letter", [](std::size_t b) { return repeat(" ", b - 1) + "x"; }},
    {"cjk", [](std::size_t b) { return repeat("\xe5\xad\x97", b); }},
    {"latin1", [](std::size_t b) { return repeat("\xc3\xa9", b); }},
    {"emoji", [](std::size_t b) { return repeat("\xf0\x9f\x98\x80", b); }},
    {"lowercase", [](std::size_t b) { return random_from("abcdefghijklmnopqrstuvwxyz", b, 2); }},
    {"base64",
     [](std::size_t b) {
       return random_from("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", b, 3);
     }},
    {"hex_letters", [](std::size_t b) { return random_from("abcdef", b, 4); }},
    {"run_then_random",
     [](std::size_t b) {
       return repeat("a", b / 2) + random_from("abcdefghijklmnopqrstuvwxyz", b - b / 2, 5);
     }},
};

constexpr EncodingId kEncodings[] = {EncodingId::O200kBase, EncodingId::Cl100kBase,
                                     EncodingId::P50kBase, EncodingId::R50kBase};

class LongPieces : public ::testing::TestWithParam<EncodingId> {};

TEST_P(LongPieces, CountsAndTokensEqualThePlainMerge) {
  const Encoding& enc = get_encoding(GetParam());
  const BpeRanks& ranks = enc.ranks();
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    // 3000 bytes keeps the quadratic reference quick.
    const std::string text = shape.make(3000);
    std::vector<std::uint32_t> expected;
    // The expected tokens are the concatenation of the per-piece reference results in split order.
    for (std::string_view piece : split_pieces(enc.family(), text)) {
      const std::vector<std::uint32_t> ref = reference_merge(ranks, piece);
      expected.insert(expected.end(), ref.begin(), ref.end());
      // Only pieces longer than one byte that are not whole tokens need merging. On those, both
      // queue kinds and the count must equal the reference.
      if (piece.size() > 1 && ranks.rank(piece) == BpeRanks::kNone) {
        EXPECT_EQ(ranks.encode_piece(piece, BpeRanks::LongQueue::Lazy), ref);
        EXPECT_EQ(ranks.encode_piece(piece, BpeRanks::LongQueue::Buckets), ref);
        EXPECT_EQ(ranks.count_tokens(piece), ref.size());
      }
    }
    // The whole-text paths must match the piece-by-piece reference, both for the count and for the
    // tokens.
    EXPECT_EQ(enc.count(text), expected.size());
    EXPECT_EQ(enc.encode(text), expected);
  }
}

TEST_P(LongPieces, OneMegabyteCountsAgreeAcrossQueues) {
  const Encoding& enc = get_encoding(GetParam());
  const BpeRanks& ranks = enc.ranks();
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    // At 1 MiB the reference merge is left out, and the two queues are checked against each other
    // instead.
    const std::string text = shape.make(std::size_t{1} << 20);
    std::uint64_t lazy = 0, buckets = 0;
    for (std::string_view piece : split_pieces(enc.family(), text)) {
      // Pieces of up to 512 bytes add the same count_tokens value to both totals, so only longer
      // pieces can make the totals differ.
      if (piece.size() <= 512) {
        lazy += ranks.count_tokens(piece);
        buckets += ranks.count_tokens(piece);
        continue;
      }
      lazy += ranks.encode_piece(piece, BpeRanks::LongQueue::Lazy).size();
      buckets += ranks.encode_piece(piece, BpeRanks::LongQueue::Buckets).size();
    }
    EXPECT_EQ(lazy, buckets);
    // The encoding's own count of the whole text must equal the totals built from the two queues.
    EXPECT_EQ(enc.count(text), lazy);
  }
}

INSTANTIATE_TEST_SUITE_P(Vocabularies, LongPieces, ::testing::ValuesIn(kEncodings));

}  // namespace
}  // namespace quobrel::tokens
