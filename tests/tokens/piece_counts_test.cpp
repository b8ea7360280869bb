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

// A table grown while it holds counts: what it held moves with it, and every piece still counts
// as counted anew.
TEST(PieceCounts, GrownTableKeepsTheRightCounts) {
  const std::string text = long_text();
  for (EncodingId id : kAll) {
    const Encoding& enc = get_encoding(id);
    const std::vector<std::string_view> pieces = split_pieces(enc.family(), text);
    PieceCounts counts(enc.ranks(), 8192);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i == pieces.size() / 3) counts.fit(64 * 1024);
      if (i == 2 * pieces.size() / 3) counts.fit(text.size());
      mismatches += counts.count(pieces[i]) != enc.ranks().count_tokens(pieces[i]);
    }
    for (std::string_view piece : pieces)
      mismatches += counts.count(piece) != enc.ranks().count_tokens(piece);
    EXPECT_EQ(mismatches, 0u) << enc.name();
  }
}

// One call's texts and their edits counted through one memo, against each counted alone: short
// texts (no table), then longer ones (the table grows), recounts of edits, and a change of
// encoding through the same memo. Counts and tallies agree.
TEST(PieceMemo, CountsOfACallAgreeWithCountsAlone) {
  const std::string text = long_text();
  std::vector<std::string> texts = {text.substr(0, 3000), text.substr(5000, 20000),
                                    text.substr(1000, 150000), text};
  PieceMemo memo;
  for (EncodingId id : {EncodingId::O200kBase, EncodingId::Cl100kBase, EncodingId::R50kBase,
                        EncodingId::O200kHarmony}) {
    const Encoding& enc = get_encoding(id);
    std::mt19937 rng(static_cast<unsigned>(id) + 5);
    for (const std::string& before : texts) {
      CutTally alone_tally;
      CutTally shared_tally;
      const std::uint64_t alone = enc.count(before, alone_tally);
      ASSERT_EQ(enc.count(before, shared_tally, memo), alone) << enc.name();
      EXPECT_EQ(shared_tally.marks.size(), alone_tally.marks.size()) << enc.name();
      // An edit: a few lines replaced by new words, one removed, one added.
      std::string after = before;
      for (int k = 0; k < 4; ++k) {
        const std::size_t at = after.find('\n', rng() % after.size());
        if (at == std::string::npos) continue;
        after.insert(at + 1, "inserted line " + std::to_string(rng()) + " nouveaux mots\n");
      }
      after.erase(after.size() / 2, std::min<std::size_t>(after.size() / 2, 300));
      CutTally alone_after;
      CutTally shared_after;
      const std::uint64_t expected = enc.count(after);
      EXPECT_EQ(enc.recount(before, alone, alone_tally, after, alone_after), expected);
      EXPECT_EQ(enc.recount(before, alone, shared_tally, after, shared_after, memo), expected)
          << enc.name() << " " << before.size();
      EXPECT_EQ(shared_after.marks.size(), alone_after.marks.size()) << enc.name();
    }
  }
}

}  // namespace
}  // namespace quobrel::tokens
