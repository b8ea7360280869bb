// The tables built at build time are exactly what the library would compute itself: the rank
// lookup tables against the builder run on the rank table here, the character classes against
// compute_class.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tokens/bpe_data.h"
#include "tokens/bpe_ranks.h"
#include "tokens/char_class.h"

namespace quobrel::tokens {
namespace {

// For each published encoding, the rank file in the build tree is read, rebuilt with build_tables,
// and compared byte for byte with the embedded range spec.begin..spec.end.
TEST(EmbeddedTables, RankTablesEqualTheBuilderOnTheRankTables) {
  int checked = 0;
  for (const EncodingSpec& spec : published_encodings()) {
    SCOPED_TRACE(std::string(spec.name));
    const std::filesystem::path source = std::filesystem::path(QUOBREL_BINARY_DIR) / "generated" /
                                         "tokens" / (std::string(spec.table) + ".bpe");
    std::ifstream in(source, std::ios::binary);
    ASSERT_TRUE(in) << source;
    const std::vector<unsigned char> ranks((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    const std::vector<unsigned char> built =
        BpeRanks::build_tables(ranks.data(), ranks.data() + ranks.size());
    const std::vector<unsigned char> embedded(spec.begin, spec.end);
    // Comparing with == inside EXPECT_TRUE keeps a mismatch to one line instead of printing both
    // vectors.
    EXPECT_TRUE(built == embedded);
    ++checked;
  }
  // Exactly five encodings must have been checked, so a list that shrinks or grows fails here.
  EXPECT_EQ(checked, 5);
}

TEST(EmbeddedTables, CharacterClassesEqualComputeClass) {
  const std::uint8_t* table = detail::bmp_classes();
  int differ = 0;
  // Every code point of the Basic Multilingual Plane is compared, which is 0x10000 entries of the
  // table.
  for (std::uint32_t cp = 0; cp < 0x10000; ++cp)
    differ += table[cp] != detail::compute_class(cp);
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(table['\n'], detail::kSpace | detail::kNewline);
  // A CJK character such as 0x4E2D carries the letter class with both case flags set.
  EXPECT_EQ(table[0x4E2D], detail::kLetter | detail::kUpperish | detail::kLowerish);
}

TEST(EmbeddedTables, MalformedTablesAreRefused) {
  // Sixty-four bytes, mostly zero, that are not a table. The constructor on the whole buffer and
  // the builder on only three bytes must both throw runtime_error.
  alignas(16) static const unsigned char junk[64] = {'n', 'o', 't', ' ', 'a', ' ', 't', 'b', 'l'};
  EXPECT_THROW(BpeRanks(junk, junk + sizeof junk), std::runtime_error);
  EXPECT_THROW(BpeRanks::build_tables(junk, junk + 3), std::runtime_error);
}

}  // namespace
}  // namespace quobrel::tokens
