/*
 * Checks that each linked tree-sitter grammar loads into the runtime and parses. For every
 * grammar, one test sets the language on a fresh parser, failing with both ABI numbers if it is
 * refused. It then parses a small valid program, which must give the expected root type, no error
 * nodes, at least one named child and a root spanning every byte. A second test parses one fixed
 * garbage string and requires the root to report an error. Parsers and trees are held in
 * unique_ptr with deleters that call the tree-sitter free functions, so an ASSERT that returns
 * early still releases them.
 */
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <cstring>
#include <memory>
#include <string>

#include "stages/code/tree_sitter_grammars.h"

namespace quobrel {
namespace {

// language is the grammar's exported constructor function, source is parsed as given, and root is
// compared by string with the parsed root's type.
struct GrammarCase {
  const char* name;
  const TSLanguage* (*language)();
  const char* source;
  const char* root;  // expected root node type
};

// Lets googletest print a parameter as its grammar name instead of raw struct bytes.
void PrintTo(const GrammarCase& c, std::ostream* os) {
  *os << c.name;
}

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};

class Grammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(Grammar, LoadsAndParsesValidSource) {
  const GrammarCase& c = GetParam();
  const TSLanguage* lang = c.language();
  ASSERT_NE(lang, nullptr);
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  // ts_parser_set_language returns false when the grammar's ABI version is outside what the linked
  // runtime accepts, so the message prints both versions.
  ASSERT_TRUE(ts_parser_set_language(parser.get(), lang))
      << c.name << " ABI " << ts_language_abi_version(lang) << " not accepted by runtime ABI "
      << TREE_SITTER_LANGUAGE_VERSION;
  // Passing no old tree asks for a fresh parse; the length comes from strlen, so each source must
  // not contain a NUL byte.
  std::unique_ptr<TSTree, TreeDeleter> tree(ts_parser_parse_string(
      parser.get(), nullptr, c.source, static_cast<uint32_t>(std::strlen(c.source))));
  ASSERT_NE(tree, nullptr);
  TSNode root = ts_tree_root_node(tree.get());
  // ts_node_string returns a malloc'd S-expression; it is copied into text and released with
  // std::free so the failure messages below can print it.
  char* sexp = ts_node_string(root);
  std::string text = sexp;
  std::free(sexp);
  EXPECT_FALSE(ts_node_has_error(root)) << text;
  EXPECT_STREQ(ts_node_type(root), c.root);
  EXPECT_GT(ts_node_named_child_count(root), 0u) << text;
  // The root must end at the last byte, trailing newline included, so no input is left outside the
  // tree.
  EXPECT_EQ(ts_node_end_byte(root), std::strlen(c.source));
}

TEST_P(Grammar, MarksInvalidSource) {
  const GrammarCase& c = GetParam();
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  ASSERT_TRUE(ts_parser_set_language(parser.get(), c.language()));
  // The "<?php" opener makes PHP read the rest as code instead of inline text.
  const char* broken = "<?php }}}) ((( @@@ ;;; {{";
  std::unique_ptr<TSTree, TreeDeleter> tree(ts_parser_parse_string(
      parser.get(), nullptr, broken, static_cast<uint32_t>(std::strlen(broken))));
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(tree.get()))) << c.name;
}

// The name generator uses each case's name, so the name must stay a valid test-name fragment;
// "c_sharp" uses an underscore for that reason.
INSTANTIATE_TEST_SUITE_P(
    All, Grammar,
    ::testing::Values(
        GrammarCase{"c", tree_sitter_c,
                    "#include <stdio.h>\nint main(void) { printf(\"%d\\n\", 1 + 2); return 0; }\n",
                    "translation_unit"},
        GrammarCase{"c_sharp", tree_sitter_c_sharp,
                    "using System;\nnamespace Demo {\n  class Program {\n    static void "
                    "Main(string[] args) { Console.WriteLine($\"n={args.Length}\"); }\n  }\n}\n",
                    "compilation_unit"},
        GrammarCase{"cpp", tree_sitter_cpp,
                    "#include <vector>\ntemplate <class T> T sum(const std::vector<T>& v) {\n"
                    "  T s{};\n  for (const auto& x : v) s += x;\n  return s;\n}\n",
                    "translation_unit"},
        GrammarCase{"go", tree_sitter_go,
                    "package main\n\nimport \"fmt\"\n\nfunc main() {\n\tx := []int{1, 2}\n"
                    "\tfmt.Println(len(x))\n}\n",
                    "source_file"},
        GrammarCase{"java", tree_sitter_java,
                    "import java.util.List;\npublic class Main {\n  public static void "
                    "main(String[] args) {\n    List<String> xs = List.of(\"a\");\n"
                    "    System.out.println(xs.size());\n  }\n}\n",
                    "program"},
        GrammarCase{"javascript", tree_sitter_javascript,
                    "const add = (a, b) => a + b;\nclass A { m() { return `v=${add(1, 2)}`; } }\n"
                    "export default A;\n",
                    "program"},
        GrammarCase{"kotlin", tree_sitter_kotlin,
                    "package demo\n\nfun main(args: Array<String>) {\n    val xs = listOf(1, 2)\n"
                    "    println(\"n=${xs.size}\")\n}\n",
                    "source_file"},
        GrammarCase{"php", tree_sitter_php,
                    "<?php\nfunction greet(string $name): string {\n    return \"Hi $name\";\n}\n"
                    "echo greet('x');\n",
                    "program"},
        GrammarCase{"python", tree_sitter_python,
                    "import os\n\ndef f(x: int) -> int:\n    if x > 1:\n        return x * 2\n"
                    "    return [i for i in range(x)][0]\n",
                    "module"},
        GrammarCase{"ruby", tree_sitter_ruby,
                    "class Greeter\n  def initialize(name)\n    @name = name\n  end\n\n  def hi\n"
                    "    puts \"Hello #{@name}\"\n  end\nend\n",
                    "program"},
        GrammarCase{
            "rust", tree_sitter_rust,
            "use std::collections::HashMap;\nfn main() {\n    let mut m: HashMap<&str, i32> "
            "= HashMap::new();\n    m.insert(\"a\", 1);\n    println!(\"{:?}\", m);\n}\n",
            "source_file"},
        GrammarCase{"swift", tree_sitter_swift,
                    "import Foundation\n\nfunc greet(name: String) -> String {\n"
                    "    return \"Hello, \\(name)\"\n}\nlet xs = [1, 2, 3]\nprint(greet(name: "
                    "\"x\"), xs.count)\n",
                    "source_file"},
        GrammarCase{"tsx", tree_sitter_tsx,
                    "type P = { name: string };\nexport function Hello(p: P) {\n"
                    "  return <div className=\"x\">{p.name}</div>;\n}\n",
                    "program"},
        GrammarCase{"typescript", tree_sitter_typescript,
                    "interface Point { x: number; y: number }\nfunction norm(p: Point): number {\n"
                    "  return Math.sqrt(p.x * p.x + p.y * p.y);\n}\nconst v = <number>norm({ x: 1, "
                    "y: 2 });\n",
                    "program"},
        GrammarCase{"zig", tree_sitter_zig,
                    "const std = @import(\"std\");\n\npub fn main() void {\n"
                    "    const x: u32 = 42;\n    std.debug.print(\"{d}\\n\", .{x});\n}\n",
                    "source_file"}),
    [](const ::testing::TestParamInfo<GrammarCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quobrel
