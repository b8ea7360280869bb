#include "stages/code/syntax.h"

#include "stages/code/minify.h"
#include "stages/code/tree_sitter_grammars.h"

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <string>
#include <thread>
#include <vector>

namespace quobrel::code {
namespace {

std::vector<std::string> kinds_in_walk(const SyntaxNode& root) {
  std::vector<std::string> out;
  root.walk([&](const SyntaxNode& n) {
    out.emplace_back(n.kind());
    return true;
  });
  return out;
}

TEST(SyntaxTree, WalkIsPreOrderWithAnonymousNodes) {
  const std::string code = "fn f() {}";
  std::optional<SyntaxTree> tree = SyntaxTree::parse(code, grammar_rust());
  ASSERT_TRUE(tree);
  EXPECT_EQ(kinds_in_walk(tree->root()),
            (std::vector<std::string>{"source_file", "function_item", "fn", "identifier",
                                      "parameters", "(", ")", "block", "{", "}"}));
  // A visitor that declines a node skips its subtree only.
  std::vector<std::string> shallow;
  tree->root().walk([&](const SyntaxNode& n) {
    shallow.emplace_back(n.kind());
    return n.kind() != "parameters";
  });
  EXPECT_EQ(shallow, (std::vector<std::string>{"source_file", "function_item", "fn", "identifier",
                                               "parameters", "block", "{", "}"}));
}

bool has_string(std::string_view kind, const Grammar*) {
  return kind.find("string") != std::string_view::npos;
}
// Depends on every byte of the name, so two kinds of one table slot would show.
bool odd_name_sum(std::string_view kind, const Grammar*) {
  unsigned sum = 0;
  for (const char c : kind)
    sum += static_cast<unsigned char>(c) * 31u + 7u;
  return (sum ^ static_cast<unsigned>(kind.size())) % 2 == 1;
}

// The tables give what the tests give on the kind, node by node, in every grammar, over code
// with strings, aliased nodes (TypeScript's type identifiers, Rust's field identifiers, PHP's
// names), syntax errors and missing tokens.
TEST(KindTest, TablesAnswerAsTheTestOnTheKind) {
  static const KindTest strings(&has_string);
  static const KindTest odd(&odd_name_sum);
  const struct {
    const Grammar* (*grammar)();
    std::string_view code;
  } cases[] = {
      {&grammar_c, "#include <stdio.h>\nint main(void) { puts(\"hi\"); return 0 }\n"},
      {&grammar_cpp, "template <class T> T f(T x) { auto s = R\"(raw)\"; return x < 1 > 2; }"},
      {&grammar_c_sharp, "class A { string S() { return $\"{1}\" + @\"v\"; } int ) }"},
      {&grammar_go, "package m\nimport \"fmt\"\nfunc F() { fmt.Println(`raw`) }\n"},
      {&grammar_java, "class A { String s = \"x\"; void f() { g(; } }"},
      {&grammar_javascript, "import x from 'y';\nconst f = () => `a${b}c`; }}"},
      {&grammar_typescript, "type T = { a: string };\nfunction f(x: T): T { return x }"},
      {&grammar_tsx, "const A = () => <div title=\"x\">{y}</div>;"},
      {&grammar_python, "def f(x):\n    return f'{x}' + '''doc'''\nclass ("},
      {&grammar_rust, "use std::io;\nstruct S { f: u8 }\nfn g(s: S) -> u8 { s.f + r\"x\".len() }"},
      {&grammar_ruby, "require 'x'\ndef f\n  <<~EOS\n    text\n  EOS\nend\n%w[a b]\n"},
      {&grammar_kotlin, "import a.b\nfun f(x: Int): String { return \"$x\" }"},
      {&grammar_swift, "import Foundation\nfunc f() -> String { return \"\\(1)\" }"},
      {&grammar_zig, "const std = @import(\"std\");\nfn f() void { const s = \\\\raw\n; }"},
      {&grammar_php, "<?php\nnamespace A;\nfunction f(string $s) { return <<<EOT\nx\nEOT; }"},
  };
  // Error nodes have a symbol of their own, past the grammar's.
  std::size_t errors = 0;
  for (const auto& c : cases) {
    const std::optional<SyntaxTree> tree = SyntaxTree::parse(c.code, c.grammar());
    ASSERT_TRUE(tree) << c.code;
    const SyntaxNode root = tree->root();
    const KindTest::Table identifier = identifier_kind().table_for(root);
    const KindTest::Table string_table = strings.table_for(root);
    const KindTest::Table odd_table = odd.table_for(root);
    std::size_t nodes = 0;
    std::size_t odd_nodes = 0;
    std::size_t identifiers = 0;
    root.walk([&](const SyntaxNode& n) {
      ++nodes;
      errors += n.kind() == "ERROR" ? 1 : 0;
      EXPECT_EQ(identifier(n), n.is_identifier()) << n.kind() << " in " << c.code;
      EXPECT_EQ(string_table(n), has_string(n.kind(), c.grammar())) << n.kind();
      EXPECT_EQ(odd_table(n), odd_name_sum(n.kind(), c.grammar())) << n.kind();
      odd_nodes += odd_table(n) ? 1 : 0;
      identifiers += identifier(n) ? 1 : 0;
      return true;
    });
    EXPECT_GT(odd_nodes, 0u) << c.code;
    EXPECT_LT(odd_nodes, nodes) << c.code;
    EXPECT_GT(identifiers, 0u) << c.code;
  }
  EXPECT_GE(errors, 3u);
}

TEST(SyntaxTree, ChildrenFieldsAndOffsets) {
  const std::string code = "fn name() { x(); }";
  std::optional<SyntaxTree> tree = SyntaxTree::parse(code, grammar_rust());
  ASSERT_TRUE(tree);
  std::optional<SyntaxNode> fn;
  tree->root().for_each_child([&](const SyntaxNode& c) {
    fn = c;
    return false;
  });
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn->kind(), "function_item");
  const std::optional<SyntaxNode> body = fn->child_by_field("body");
  ASSERT_TRUE(body);
  EXPECT_EQ(code.substr(body->start(), body->end() - body->start()), "{ x(); }");
  EXPECT_FALSE(fn->child_by_field("no_such_field"));
  const std::optional<SyntaxNode> name = fn->child_by_field("name");
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->is_identifier());
  EXPECT_FALSE(body->is_identifier());
}

TEST(SyntaxTree, PhpWithoutOpeningTagIsCode) {
  const std::string code = "function f() { return 1; }\n";
  std::optional<SyntaxTree> tree = SyntaxTree::parse(code, grammar_php());
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->root().start(), 0u);
  EXPECT_EQ(tree->root().end(), code.size());
  std::vector<std::pair<std::string, std::size_t>> seen;
  tree->root().walk([&](const SyntaxNode& n) {
    seen.emplace_back(std::string(n.kind()), n.start());
    return true;
  });
  bool function_at_zero = false;
  bool text_node = false;
  for (const auto& [kind, start] : seen) {
    function_at_zero = function_at_zero || (kind == "function_definition" && start == 0);
    text_node = text_node || kind == "text";
    EXPECT_LE(start, code.size());
  }
  EXPECT_TRUE(function_at_zero);
  EXPECT_FALSE(text_node);
  // `name` nodes name things in PHP only.
  bool php_name = false;
  tree->root().walk([&](const SyntaxNode& n) {
    if (n.kind() == "name") php_name = php_name || n.is_identifier();
    return true;
  });
  EXPECT_TRUE(php_name);
}

TEST(SyntaxTree, PhpTemplatesStartWithMarkupOrATag) {
  for (const char* t : {"<?php echo 1;", "\n  <?PHP echo 1;", "<html><?php echo 1; ?>",
                        "<p><?= $x ?></p>", "<div>no code</div>", "#!/usr/bin/env php\n<?php"})
    EXPECT_TRUE(php_reads_as_template(t)) << t;
  // Code, even where an opening tag follows later.
  for (const char* t : {"echo 1;", "", "  ", "$x = '<?xml';", "echo \"<?php\";",
                        "function f() { ?>\n<b><?= 1 ?></b>\n<?php }", "<<<EOT\nx\nEOT;\n"})
    EXPECT_FALSE(php_reads_as_template(t)) << t;
}

TEST(SyntaxTree, DeepNestingNeedsNoCallStack) {
  std::string code = "fn f() { let x = ";
  for (int i = 0; i < 50000; ++i)
    code += '(';
  code += '1';
  for (int i = 0; i < 50000; ++i)
    code += ')';
  code += "; }\n";
  // Without a pace limit: this is about the walk, and a loaded machine may parse slowly.
  ParseBudget budget(ParseLimits{std::chrono::hours(1), std::chrono::nanoseconds(0),
                                 std::chrono::hours(1), std::chrono::hours(1)});
  std::optional<SyntaxTree> tree = SyntaxTree::parse(code, grammar_rust(), &budget);
  ASSERT_TRUE(tree);
  std::size_t nodes = 0;
  tree->root().walk([&](const SyntaxNode&) {
    ++nodes;
    return true;
  });
  EXPECT_GT(nodes, 150000u);
}

std::string crafted(std::string_view unit, std::size_t bytes) {
  std::string out = "  ";
  while (out.size() < bytes)
    out += unit;
  return out;
}

// Error recovery on such text is quadratic (each of these takes its grammar from several seconds
// to minutes); the parse is cancelled instead and the text counts as unparsed.
TEST(SyntaxTree, ParseOfCraftedTextIsCancelled) {
  EXPECT_FALSE(SyntaxTree::parse(crafted("}{", 80'000), grammar_python()));
  // Unparsed, so minify-code leaves the fence alone, leading spaces included.
  for (const auto& [tag, unit] : {std::pair{"ruby", "}{"}, std::pair{"js", ")("}}) {
    const std::string fenced = "```" + std::string(tag) + "\n" + crafted(unit, 80'000) + "\n```";
    EXPECT_EQ(minify_code_text(fenced), fenced) << tag;
  }
}

// A run budget that is spent lets no further parse start.
TEST(ParseBudget, SpentBudgetAttemptsNothing) {
  const std::string code = "fn f() {}\n";
  ParseBudget none(ParseLimits{std::chrono::nanoseconds(0), std::chrono::microseconds(20)});
  EXPECT_TRUE(none.spent());
  EXPECT_FALSE(SyntaxTree::parse(code, grammar_rust(), &none));
  EXPECT_TRUE(SyntaxTree::parse(code, grammar_rust()));
}

// Every parse of a run draws from one budget: a crafted text spends it (cancelled at what is
// left, not at its own larger allowance), and the parses after it are not attempted.
TEST(ParseBudget, CraftedTextSpendsTheRunBudget) {
  const std::string code = "def f():\n    return 1\n";
  // No pace limit here: the budget, not the pace, is what stops the crafted parse.
  ParseBudget budget(ParseLimits{std::chrono::milliseconds(100), std::chrono::nanoseconds(0),
                                 std::chrono::hours(1), std::chrono::hours(1)});
  EXPECT_TRUE(SyntaxTree::parse(code, grammar_python(), &budget));
  EXPECT_FALSE(budget.spent());
  EXPECT_FALSE(SyntaxTree::parse(crafted("}{", 80'000), grammar_python(), &budget));
  EXPECT_TRUE(budget.spent());
  EXPECT_FALSE(SyntaxTree::parse(code, grammar_python(), &budget));
  // A run budget that grows with the bytes parsed stays unspent by ordinary code.
  ParseBudget fresh;
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(SyntaxTree::parse(code, grammar_python(), &fresh));
  EXPECT_FALSE(fresh.spent());
}

std::string rust_functions(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "/// Sums the prices of batch " + n + ".\npub fn total_" + n +
           "(items: &[Item]) -> u64 {\n    let mut total = 0u64;\n    for item in items {\n" +
           "        total += item.price * item.quantity as u64;\n    }\n    total\n}\n\n";
  }
  return out;
}

// A parse that falls behind its pace gives up and leaves the budget for other texts; ordinary
// code keeps far ahead of the default pace.
TEST(ParseBudget, ParseBehindItsPaceGivesUp) {
  std::string closers;
  while (closers.size() < 100'000)
    closers += "  }}}}}}}}}} end end end ))))))\n";
  ParseBudget strict(ParseLimits{std::chrono::hours(1), std::chrono::nanoseconds(0),
                                 std::chrono::nanoseconds(0), std::chrono::nanoseconds(0)});
  EXPECT_FALSE(SyntaxTree::parse(closers, grammar_rust(), &strict));
  EXPECT_FALSE(strict.spent());

  ParseBudget ordinary;
  const std::string code = rust_functions(300'000);
  const std::optional<SyntaxTree> tree = SyntaxTree::parse(code, grammar_rust(), &ordinary);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->root().end(), code.size());
  // Given up under the default pace too, so minify-code leaves the badly formed fence alone,
  // leading spaces included.
  const std::string fenced = "```rust\n" + closers + "```\n";
  EXPECT_EQ(minify_code_text(fenced), fenced);
}

// Every node of a tree: kind, extent and depth, in walk order.
std::string tree_outline(const SyntaxTree& tree) {
  std::string out;
  tree.root().walk_all([&](const SyntaxNode& n, std::size_t depth) {
    out += std::to_string(depth) + ' ' + std::string(n.kind()) + ' ' + std::to_string(n.start()) +
           '-' + std::to_string(n.end()) + '\n';
  });
  return out;
}

// A thread keeps its parser from one parse to the next. What it parsed before, a parse
// cancelled half way included, must not show in the next tree: each tree is the one a thread
// that never parsed anything gives.
TEST(SyntaxTree, ParsesDoNotDependOnEarlierParses) {
  const struct {
    GrammarEntry grammar;
    std::string code;
  } cases[] = {
      {&grammar_rust, rust_functions(2'000)},
      {&grammar_python, "def f(x):\n    return [x for x in y if x]\n\nclass A:\n    pass\n"},
      {&grammar_cpp, "int f() {\n[\u2026 3 lines omitted \u2026]\n  return 1;\n}\n"},
      {&grammar_php, "function f() { return \"<?php\"; }\n"},
      {&grammar_php, "<p><?= $x ?></p>\n"},
      {&grammar_ruby, "def f\n  x = <<~EOS\n    text\n  EOS\nend\n"},
      {&grammar_javascript, "const f = (a) => { return `t${a}`; };\n"},
  };
  std::vector<std::string> fresh;
  for (const auto& c : cases) {
    std::thread([&] {
      const std::optional<SyntaxTree> tree = SyntaxTree::parse(c.code, c.grammar());
      fresh.push_back(tree ? tree_outline(*tree) : "no tree");
    }).join();
  }
  std::string closers;
  while (closers.size() < 100'000)
    closers += "  }}}}}}}}}} end end end ))))))\n";
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // Cancelled at once, far from the end of its text, in the same grammar.
      ParseBudget strict(ParseLimits{std::chrono::hours(1), std::chrono::nanoseconds(0),
                                     std::chrono::nanoseconds(0), std::chrono::nanoseconds(0)});
      EXPECT_FALSE(SyntaxTree::parse(closers, cases[i].grammar(), &strict));
      const std::optional<SyntaxTree> tree = SyntaxTree::parse(cases[i].code, cases[i].grammar());
      EXPECT_EQ(tree ? tree_outline(*tree) : "no tree", fresh[i]) << i;
      // And after a whole parse in another grammar.
      const std::size_t next = (i + 1) % std::size(cases);
      ASSERT_TRUE(SyntaxTree::parse(cases[next].code, cases[next].grammar()));
    }
  }
}

// A parse's freed blocks are kept for the next parse of the thread, within a bound, and given
// back on request; the trees of parses that reuse them are the trees of a fresh thread.
TEST(ParseMemory, KeptForTheNextParseWithinItsBoundAndGivenBack) {
  const std::string code = rust_functions(20'000);
  std::string fresh;
  std::thread([&] {
    const std::optional<SyntaxTree> tree = SyntaxTree::parse(code, grammar_rust());
    fresh = tree ? tree_outline(*tree) : "no tree";
  }).join();
  release_parse_memory();
  EXPECT_EQ(kept_parse_memory(), 0u);
  std::optional<SyntaxTree> tree = SyntaxTree::parse(code, grammar_rust());
  ASSERT_TRUE(tree);
  tree.reset();
  const std::size_t kept = kept_parse_memory();
  EXPECT_GT(kept, 0u);
  tree = SyntaxTree::parse(code, grammar_rust());
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree_outline(*tree), fresh);
  EXPECT_LE(kept_parse_memory(), kept) << "the second parse takes kept blocks";
  tree.reset();
  // Trees far larger than the bound keep no more than it.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(SyntaxTree::parse(rust_functions(2'000'000), grammar_rust()));
  EXPECT_GT(kept_parse_memory(), kept);
  EXPECT_LE(kept_parse_memory(), kKeptParseMemoryCap);
  release_parse_memory();
  EXPECT_EQ(kept_parse_memory(), 0u);
}

// A tree parsed on one thread and deleted on another gives its blocks to the deleting thread;
// blocks the runtime hands out for the caller to free() (a node's text) are the C library's own.
TEST(ParseMemory, BlocksCrossThreadsAndTheCLibrary) {
  release_parse_memory();
  std::optional<SyntaxTree> moved;
  std::thread([&] { moved = SyntaxTree::parse(rust_functions(5'000), grammar_rust()); }).join();
  ASSERT_TRUE(moved);
  EXPECT_EQ(kept_parse_memory(), 0u);
  moved.reset();
  EXPECT_GT(kept_parse_memory(), 0u);

  TSParser* parser = ts_parser_new();
  ASSERT_TRUE(ts_parser_set_language(parser, tree_sitter_rust()));
  const std::string code = "fn f() { g(1); }";
  TSTree* raw =
      ts_parser_parse_string(parser, nullptr, code.data(), static_cast<std::uint32_t>(code.size()));
  ASSERT_NE(raw, nullptr);
  char* sexp = ts_node_string(ts_tree_root_node(raw));
  EXPECT_EQ(std::string(sexp).substr(0, 27), "(source_file (function_item");
  std::free(sexp);
  ts_tree_delete(raw);
  ts_parser_delete(parser);
  release_parse_memory();
  EXPECT_EQ(kept_parse_memory(), 0u);
}

std::string file_text(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str().substr(0, limit);
}

// The visible nodes as the runtime's tree cursor walks them (as tree_outline writes them),
// entering only the nodes whose symbol enter() accepts.
template <class Enter>
std::string cursor_outline(TSNode start, Enter enter) {
  std::string out;
  TSTreeCursor cursor = ts_tree_cursor_new(start);
  std::size_t depth = 0;
  for (;;) {
    const TSNode n = ts_tree_cursor_current_node(&cursor);
    out += std::to_string(depth) + ' ' + ts_node_type(n) + ' ' +
           std::to_string(ts_node_start_byte(n)) + '-' + std::to_string(ts_node_end_byte(n)) + '\n';
    if (enter(ts_node_symbol(n)) && ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
      continue;
    }
    bool moved = false;
    while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor))) {
      if (depth == 0 || !ts_tree_cursor_goto_parent(&cursor)) break;
      --depth;
    }
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

// The same through SyntaxNode::walk, which gives no depths.
template <class Enter>
std::string walk_outline(const SyntaxNode& start, Enter enter) {
  std::string out;
  start.walk([&](const SyntaxNode& n) {
    out += std::string(n.kind()) + ' ' + std::to_string(n.start()) + '-' + std::to_string(n.end()) +
           '\n';
    return enter(n.symbol());
  });
  return out;
}

std::string without_depths(const std::string& outline) {
  std::string out;
  std::istringstream in(outline);
  std::string line;
  while (std::getline(in, line))
    out += line.substr(line.find(' ') + 1) + '\n';
  return out;
}

// The walks read the tree's nodes directly; they visit what the runtime's cursor visits, in
// the same order and at the same depths, in every grammar, over real code of several languages
// (each grammar also reading the others' code, which gives error and missing nodes), cut off
// at arbitrary points and with omission lines spliced in; and with subtrees left out where the
// visitor declines them.
TEST(SyntaxTree, WalksVisitWhatTheRuntimeCursorVisits) {
  const std::string modules = QUOBREL_NODE_MODULES;
  const std::string source = QUOBREL_SOURCE_DIR;
  std::vector<std::string> texts = {
      file_text(modules + "/tree-sitter-javascript/grammar.js", 12'000),
      file_text(modules + "/tree-sitter-cpp/src/scanner.c", 12'000),
      file_text(source + "/src/stages/code/skeleton.cpp", 12'000),
      file_text(source + "/scripts/check_layers.py", 12'000),
      "<?php\nfunction f($a) { return \"x{$a}\" . <<<EOT\n  t $a\nEOT;\n}\n",
      "const f = (a: number): string => `t${a}`; type T = { x: A.B<C> };\n",
      "fn f<'a>(x: &'a S) -> u8 { x.field /* c */ + m!(y) }\n",
  };
  for (std::size_t i = 0, n = texts.size(); i < n; ++i) {
    ASSERT_GT(texts[i].size(), 20u) << i;
    std::string spliced;
    std::istringstream in(texts[i]);
    std::string line;
    for (int k = 0; std::getline(in, line); ++k)
      spliced += (k % 9 == 4 ? "[\u2026 3 lines omitted \u2026]\n" : "") + line + '\n';
    texts.push_back(spliced);
    texts.push_back(texts[i].substr(texts[i].size() / 3, texts[i].size() / 2));
  }
  int compared = 0;
  for (GrammarEntry g :
       {&grammar_c, &grammar_cpp, &grammar_c_sharp, &grammar_go, &grammar_java, &grammar_javascript,
        &grammar_typescript, &grammar_tsx, &grammar_python, &grammar_rust, &grammar_ruby,
        &grammar_kotlin, &grammar_swift, &grammar_zig, &grammar_php}) {
    for (const std::string& text : texts) {
      // Texts that start with markup or a tag: no PHP opening tag is added in front.
      const std::string code = g == &grammar_php ? "<?php\n" + text : text;
      const std::optional<SyntaxTree> tree = SyntaxTree::parse(code, g());
      if (!tree) continue;
      TSParser* parser = ts_parser_new();
      ASSERT_TRUE(ts_parser_set_language(parser, reinterpret_cast<const TSLanguage*>(g())));
      TSTree* raw = ts_parser_parse_string(parser, nullptr, code.data(),
                                           static_cast<std::uint32_t>(code.size()));
      ASSERT_NE(raw, nullptr);
      const TSNode root = ts_tree_root_node(raw);
      const auto every = [](TSSymbol) { return true; };
      const auto some = [](TSSymbol symbol) { return symbol % 3 != 0; };
      EXPECT_EQ(tree_outline(*tree), cursor_outline(root, every)) << code.substr(0, 80);
      EXPECT_EQ(walk_outline(tree->root(), some), without_depths(cursor_outline(root, some)));
      // From an inner node: its subtree only.
      const TSNode inner = ts_node_named_child(root, ts_node_named_child_count(root) / 2);
      std::optional<SyntaxNode> inner_node;
      tree->root().walk([&](const SyntaxNode& n) {
        if (!inner_node && n.start() == ts_node_start_byte(inner) &&
            n.end() == ts_node_end_byte(inner) && n.kind() == ts_node_type(inner))
          inner_node = n;
        return !inner_node;
      });
      if (!ts_node_is_null(inner) && inner_node)
        EXPECT_EQ(walk_outline(*inner_node, every), without_depths(cursor_outline(inner, every)));
      ts_tree_delete(raw);
      ts_parser_delete(parser);
      ++compared;
    }
  }
  EXPECT_GT(compared, 250);
}

TEST(SyntaxTree, EveryGrammarIsAccepted) {
  for (GrammarEntry g :
       {&grammar_c, &grammar_cpp, &grammar_c_sharp, &grammar_go, &grammar_java, &grammar_javascript,
        &grammar_typescript, &grammar_tsx, &grammar_python, &grammar_rust, &grammar_ruby,
        &grammar_kotlin, &grammar_swift, &grammar_zig, &grammar_php}) {
    const std::uint32_t v = grammar_abi_version(g());
    EXPECT_GE(v, 14u);
    EXPECT_LE(v, 15u);
    EXPECT_TRUE(SyntaxTree::parse("", g()));
  }
  EXPECT_FALSE(SyntaxTree::parse("x", nullptr));
}

}  // namespace
}  // namespace quobrel::code
