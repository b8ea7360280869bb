// Its own executable: no other test in the process may have built a grammar's copy.
#include <gtest/gtest.h>

#include <cstdint>

#include "stages/code/parse_tables.h"
#include "stages/code/tree_sitter_grammars.h"

namespace quobrel::code {
namespace {

TEST(DirectLookupThreshold, BuiltOnceTheGrammarHasParsedEnough) {
  const TSLanguage* zig = tree_sitter_zig();
  std::uint64_t total = 0;
  const TSLanguage* language = zig;
  while (language == zig && total < 2 * kDirectLookupAfterBytes) {
    language = language_for_parse(zig, 1000);
    total += 1000;
  }
  EXPECT_GE(total, kDirectLookupAfterBytes);
  EXPECT_LT(total, kDirectLookupAfterBytes + 1000);
  EXPECT_EQ(language, direct_lookup_language(zig));
  EXPECT_NE(language, zig);
  // Built, it serves texts of every length, and other grammars still wait for their own.
  EXPECT_EQ(language_for_parse(zig, 1), language);
  EXPECT_EQ(language_for_parse(tree_sitter_go(), 1), tree_sitter_go());
}

}  // namespace
}  // namespace quobrel::code
