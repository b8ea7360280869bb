#include "stages/code/syntax.h"

#include "stages/code/minify.h"

#include <gtest/gtest.h>

#include <chrono>

#include <string>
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
