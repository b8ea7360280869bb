/*
 * Checks that direct_lookup_language builds one separate TSLanguage per grammar whose parse-table
 * answers match the grammar's own, and that grammar_language maps that copy back to its grammar.
 * Each grammar in the table runs both parameterized tests. The first compares the next state for
 * every state and symbol pair, and the valid lookahead set of every state. The second compares the
 * trees both languages give for clean, broken and cut-short code. A last test covers null input.
 */
#include "stages/code/parse_tables.h"

#include <gtest/gtest.h>
#include <tree_sitter/api.h>
// The grammar ABI, for the number of symbols the parse table has columns for (aliases have none).
#include <parser.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "stages/code/tree_sitter_grammars.h"

namespace quobrel::code {
namespace {

// The name labels each test instance.
struct GrammarEntry {
  const char* name;
  const TSLanguage* (*language)();
};

// Each of these fifteen entries becomes one instance of the DirectLookup suite.
constexpr GrammarEntry kGrammars[] = {{"c", tree_sitter_c},
                                      {"cpp", tree_sitter_cpp},
                                      {"c_sharp", tree_sitter_c_sharp},
                                      {"go", tree_sitter_go},
                                      {"java", tree_sitter_java},
                                      {"javascript", tree_sitter_javascript},
                                      {"typescript", tree_sitter_typescript},
                                      {"tsx", tree_sitter_tsx},
                                      {"python", tree_sitter_python},
                                      {"rust", tree_sitter_rust},
                                      {"ruby", tree_sitter_ruby},
                                      {"kotlin", tree_sitter_kotlin},
                                      {"swift", tree_sitter_swift},
                                      {"php", tree_sitter_php},
                                      {"zig", tree_sitter_zig}};

// Deleters let unique_ptr free the parser and tree on every return path of tree_string.
struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};

// Lists the symbols the lookahead iterator yields for a state. They are sorted so that two
// languages are compared by set, not by iteration order.
std::vector<TSSymbol> valid_symbols(const TSLanguage* language, TSStateId state) {
  std::vector<TSSymbol> out;
  TSLookaheadIterator* it = ts_lookahead_iterator_new(language, state);
  while (ts_lookahead_iterator_next(it))
    out.push_back(ts_lookahead_iterator_current_symbol(it));
  ts_lookahead_iterator_delete(it);
  std::sort(out.begin(), out.end());
  return out;
}

// Parses the code and renders the root node as an S-expression. A failure returns a fixed marker,
// so both languages failing the same way still compare equal.
std::string tree_string(const TSLanguage* language, const std::string& code) {
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  // The runtime can refuse a language, for instance one whose ABI version it does not support.
  if (!ts_parser_set_language(parser.get(), language)) return "<language refused>";
  std::unique_ptr<TSTree, TreeDeleter> tree(ts_parser_parse_string(
      parser.get(), nullptr, code.data(), static_cast<std::uint32_t>(code.size())));
  if (tree == nullptr) return "<no tree>";
  // ts_node_string returns a malloc'd buffer, so it is copied and then released with std::free.
  char* sexp = ts_node_string(ts_tree_root_node(tree.get()));
  std::string out = sexp;
  std::free(sexp);
  return out;
}

class DirectLookup : public ::testing::TestWithParam<GrammarEntry> {};

// Every state answers every symbol as the grammar's own table does.
TEST_P(DirectLookup, AnswersEveryStateAndSymbolAsTheGrammar) {
  const TSLanguage* grammar = GetParam().language();
  const TSLanguage* direct = direct_lookup_language(grammar);
  // The copy must be a distinct object, or the comparisons below would compare a table with
  // itself.
  ASSERT_NE(direct, grammar);
  EXPECT_EQ(direct_lookup_language(grammar), direct) << "built once";
  EXPECT_EQ(grammar_language(direct), grammar);
  EXPECT_EQ(grammar_language(grammar), grammar);
  ASSERT_EQ(ts_language_state_count(direct), ts_language_state_count(grammar));
  ASSERT_EQ(ts_language_symbol_count(direct), ts_language_symbol_count(grammar));
  const std::uint32_t states = ts_language_state_count(grammar);
  // Reads the raw ABI field rather than ts_language_symbol_count, so only symbols with table
  // columns are queried.
  const std::uint32_t symbols = grammar->symbol_count;
  // Counts every mismatch, so one failure reports how many answers differ instead of stopping at
  // the first.
  std::size_t differing = 0;
  for (std::uint32_t state = 0; state < states; ++state) {
    const auto s = static_cast<TSStateId>(state);
    for (std::uint32_t symbol = 0; symbol < symbols; ++symbol) {
      const auto y = static_cast<TSSymbol>(symbol);
      if (ts_language_next_state(direct, s, y) != ts_language_next_state(grammar, s, y))
        ++differing;
    }
    if (valid_symbols(direct, s) != valid_symbols(grammar, s)) ++differing;
  }
  EXPECT_EQ(differing, 0u);
}

// Trees, error nodes included, are those of the grammar's own table: clean code, the broken code
// that sends the runtime into error recovery, and code cut short by an omission line.
TEST_P(DirectLookup, ParsesCleanAndBrokenCodeToTheSameTrees) {
  const TSLanguage* grammar = GetParam().language();
  const TSLanguage* direct = direct_lookup_language(grammar);
  // The texts are not matched to the grammar: each grammar parses all of them, so most become
  // error trees and exercise recovery.
  const std::string texts[] = {
      "int main(void) { return f(a, b[2]) + 1; }\n",
      "def f(x):\n    return [i for i in range(x) if i % 2]\n",
      "fn main() { let v: Vec<u8> = vec![1, 2]; println!(\"{}\", v.len()); }\n",
      "class A { void m() { if (x) { y(); } else { z(); } } }\n",
      std::string(40, '}') + " end end end ))))))\n}}}}}}}}}} end end end ))))))\n",
      "@@@ ### $$$ \"unterminated ' ` `` @@@ ### $$$\n@@@ ### $$$ ' \" `\n",
      "/* never closed\nint x = 1;\n",
      "#include <vector>\nstruct S {\n  int a;\n[... 40 lines omitted ...]\n  void f() {\n"
      "    for (int i = 0; i < n; ++i) {\n      g(i);\n",
      "<?php\nfunction f($x) { return $x + ; }\n}}}} ((( @@@\n"};
  for (const std::string& text : texts)
    EXPECT_EQ(tree_string(direct, text), tree_string(grammar, text)) << text;
}

// Names each instance after its entry, so a failure shows which grammar broke.
INSTANTIATE_TEST_SUITE_P(All, DirectLookup, ::testing::ValuesIn(kGrammars),
                         [](const ::testing::TestParamInfo<GrammarEntry>& info) {
                           return std::string(info.param.name);
                         });

TEST(DirectLookup, LeavesOtherLanguagesAsTheyAre) {
  // Null stays null even with a byte count at the threshold.
  EXPECT_EQ(language_for_parse(nullptr, kDirectLookupAfterBytes), nullptr);
  EXPECT_EQ(direct_lookup_language(nullptr), nullptr);
  EXPECT_EQ(grammar_language(nullptr), nullptr);
}

}  // namespace
}  // namespace quobrel::code
