// Counting a long text with the remembered counts of its pieces against counting every piece
// anew: the same counts in every encoding, also when slots collide and are replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tokens/encoding.h"
#include "tokens/pretokenize.h"

namespace quobrel::tokens {
namespace {

constexpr EncodingId kAll[] = {EncodingId::O200kHarmony, EncodingId::O200kBase,
                               EncodingId::Cl100kBase,   EncodingId::P50kBase,
                               EncodingId::P50kEdit,     EncodingId::R50kBase};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A long text of recurring and one-off pieces: library sources, a log with numbered lines and
// paths, words beyond ASCII, and words alike in their first bytes.
std::string long_text() {
  const std::filesystem::path root = QUOBREL_SOURCE_DIR;
  std::string text = read_file(root / "src/tokens/recount.cpp") +
                     read_file(root / "src/tokens/pretokenize.cpp") +
                     read_file(root / "examples/agent_chat.json");
  std::mt19937 rng(9);
  for (int i = 0; i < 4000; ++i)
    text += "/usr/lib/x86_64/libfoo" + std::to_string(rng() % 300) +
            ".so.6:" + std::to_string(rng()) + ": warning: unusedVariable_" +
            std::to_string(i % 37) + " \xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 0x" +
            std::to_string(rng() % 9999) + "\n";
  // Pieces that share their first 8 or 16 bytes and their length, differing after.
  const auto letters = [&](int n) {
    std::string out;
    for (int k = 0; k < n; ++k)
      out += static_cast<char>('a' + rng() % 26);
    return out;
  };
  for (int i = 0; i < 3000; ++i)
    text += " longname" + letters(6) + " averyverylongnam" + letters(6) + "\n";
  return text;
}

TEST(PieceCounts, LongTextCountsAsEveryPieceCountedAnew) {
  const std::string text = long_text();
  ASSERT_GT(text.size(), 200000u);
  for (EncodingId id : kAll) {
    const Encoding& enc = get_encoding(id);
    std::uint64_t anew = 0;
    for (std::string_view piece : split_pieces(enc.family(), text))
      anew += enc.ranks().count_tokens(piece);
    EXPECT_EQ(enc.count(text), anew) << enc.name();
    CutTally tally;
    EXPECT_EQ(enc.count(text, tally), anew) << enc.name();
  }
}

// The smallest table, so that pieces keep evicting each other; each piece asked twice, in a
// shuffled order.
TEST(PieceCounts, CollidingPiecesKeepTheirOwnCounts) {
  const std::string text = long_text();
  for (EncodingId id : kAll) {
    const Encoding& enc = get_encoding(id);
    std::vector<std::string_view> pieces = split_pieces(enc.family(), text);
    pieces.insert(pieces.end(), pieces.begin(), pieces.end());
    std::shuffle(pieces.begin(), pieces.end(), std::mt19937(3));
    PieceCounts counts(enc.ranks(), 8192);
    std::size_t mismatches = 0;
    for (std::string_view piece : pieces)
      mismatches += counts.count(piece) != enc.ranks().count_tokens(piece);
    EXPECT_EQ(mismatches, 0u) << enc.name();
  }
}

}  // namespace
}  // namespace quobrel::tokens
