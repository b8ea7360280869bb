/*
 * Tests the helpers that read functions out of code and shrink them. identifier_parts splits a
 * name into lower-cased parts, collect_identifiers gathers those parts from a parsed syntax tree,
 * and collect_functions returns, for a language profile, each top-level function's span, body
 * span, identifiers and line count. skeletonize_code and skeletonize_functions then keep, elide or
 * drop each body by a list of decisions. elide_all_bodies applies this to the fenced code in a
 * request's editable texts. Part of the splitting rule is restated in ascii_rule and compared on
 * random input.
 */
#include "stages/code/functions.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "json/parse.h"
#include "json/write.h"
#include "pipeline/pipeline_test_support.h"

namespace quobrel::code {
namespace {

// Copies the IdentifierSet into a std::set, which compares element by element with the expected
// values.
std::set<std::string> parts_of(std::string_view identifier) {
  IdentifierSet parts;
  identifier_parts(identifier, parts);
  return std::set<std::string>(parts.begin(), parts.end());
}

TEST(IdentifierParts, Examples) {
  using S = std::set<std::string>;
  // The whole name, lower-cased, is always a part when it has at least two characters; pieces
  // split where a lower-case letter meets an upper-case one, so "SQLQueryBuilder" gives "sqlquery"
  // and "builder", and one-character pieces are left out, so "a_b" gives only "a_b".
  const std::vector<std::pair<std::string, S>> cases = {
      {"getUserName", {"getusername", "get", "user", "name"}},
      {"SQLQueryBuilder", {"sqlquerybuilder", "sqlquery", "builder"}},
      {"parseJSONValue", {"parsejsonvalue", "parse", "jsonvalue"}},
      {"a_b", {"a_b"}},
      {"x", {}},
      {"", {}},
      {"max_retry_count", {"max_retry_count", "max", "retry", "count"}},
      {"get_user_name", {"get_user_name", "get", "user", "name"}},
      {"utf8Decode", {"utf8decode"}},
      {"html5Parser2", {"html5parser2"}},
      {"std::collections::HashMap",
       {"std::collections::hashmap", "std", "collections", "hash", "map"}},
      // Greek and Cyrillic split and lower-case like Latin; each character is lower-cased alone,
      // so a final capital sigma becomes a plain sigma.
      {"\u03a3\u03cd\u03bd\u03bf\u03bb\u03bf\u03a4\u03b9\u03bc\u03ce\u03bd",
       {"\u03c3\u03cd\u03bd\u03bf\u03bb\u03bf\u03c4\u03b9\u03bc\u03ce\u03bd",
        "\u03c3\u03cd\u03bd\u03bf\u03bb\u03bf", "\u03c4\u03b9\u03bc\u03ce\u03bd"}},
      {"\u041f\u043e\u043b\u0443\u0447\u0438\u0442\u044c\u0418\u043c\u044f",
       {"\u043f\u043e\u043b\u0443\u0447\u0438\u0442\u044c\u0438\u043c\u044f",
        "\u043f\u043e\u043b\u0443\u0447\u0438\u0442\u044c", "\u0438\u043c\u044f"}},
      {"\u039f\u0394\u039f\u03a3", {"\u03bf\u03b4\u03bf\u03c3"}},
      // Characters are counted after lower-casing: a dotted capital I becomes two.
      {"\u0130", {"i\u0307"}},
      // Digits and caseless letters clear the flag; separators of any script cut.
      {"a1B", {"a1b"}},
      {"foo-bar.baz", {"foo-bar.baz", "foo", "bar", "baz"}}};
  for (const auto& [identifier, expected] : cases)
    EXPECT_EQ(parts_of(identifier), expected) << identifier;
}

// The rule for ASCII identifiers, written out on its own: the whole identifier lower-cased, and
// the runs of letters and digits, cut where an upper-case letter follows a lower-case one; parts
// of at least two characters.
std::set<std::string> ascii_rule(std::string_view identifier) {
  std::set<std::string> out;
  // Lower-cases only A to Z, by adding 32; any other byte is kept as it is.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::string whole;
  for (const char c : identifier)
    whole += lower(c);
  // The whole identifier keeps its separators: "foo-bar.baz" stays one part beside "foo", "bar"
  // and "baz".
  if (whole.size() >= 2) out.insert(whole);
  std::string piece;
  bool previous_lower = false;
  const auto cut = [&] {
    if (piece.size() >= 2) out.insert(piece);
    piece.clear();
  };
  for (const char c : identifier) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool is_lower = c >= 'a' && c <= 'z';
    // Any byte that is not a letter or digit ends the current piece and resets the flag, so "a_b"
    // ends in two one-letter pieces that are both discarded.
    if (!upper && !is_lower && !(c >= '0' && c <= '9')) {
      cut();
      previous_lower = false;
      continue;
    }
    // A cut happens only on lower followed by upper; a run of capitals stays joined, so "SQLQ" and
    // "uery" join into "sqlquery" before "Builder" cuts.
    if (previous_lower && upper) cut();
    piece += lower(c);
    // Digits and capitals set the flag to false, which is why "a1B" stays one piece, "a1b".
    previous_lower = is_lower;
  }
  cut();
  return out;
}

// Every ASCII character, in random identifiers of mixed case, digits and separators.
TEST(IdentifierParts, AsciiIdentifiersFollowTheRule) {
  // A fixed seed, so the same identifiers come up on every run.
  std::mt19937 random(7);
  const std::string common = "aAbBzZqQ09_:.$-";
  std::size_t parts = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string identifier;
    const std::size_t length = 1 + random() % 12;
    for (std::size_t k = 0; k < length; ++k)
      identifier +=
          random() % 4 == 0 ? static_cast<char>(random() % 128) : common[random() % common.size()];
    const std::set<std::string> expected = ascii_rule(identifier);
    EXPECT_EQ(parts_of(identifier), expected) << identifier;
    parts += expected.size();
  }
  // More parts than identifiers in all, so the comparison is not met trivially by empty sets.
  EXPECT_GT(parts, 4000u);
}

// A name met again adds nothing new, but names that differ only in case do: each is split on
// its own. Enough distinct names to make the collector's table of names grow, and to pass the
// number of names it remembers.
TEST(CollectIdentifiers, EveryDistinctNameAddsItsParts) {
  // "foobar", "fooBar" and "FOO_BAR" differ only in case or separators; only "fooBar" and
  // "FOO_BAR" split into "foo" and "bar".
  std::string code = "fn f() {\n    foobar; fooBar; FOO_BAR; fooBar; foobar;\n";
  std::vector<std::string> names = {"f", "foobar", "fooBar", "FOO_BAR"};
  for (int i = 0; i < 12000; ++i) {
    // 5000 stems, each with "Count" or "_total": over 12000 lines many names recur, which must add
    // nothing.
    const std::string name = "item" + std::to_string(i % 5000) + (i % 3 == 0 ? "Count" : "_total");
    code += "    " + name + " = " + name + " + 1;\n";
    names.push_back(name);
  }
  code += "}\n";
  const std::optional<SyntaxTree> tree = SyntaxTree::parse(code, grammar_rust());
  ASSERT_TRUE(tree);
  IdentifierSet collected;
  collect_identifiers(tree->root(), code, collected);
  IdentifierSet expected;
  // The expected set is every listed name split on its own; repeats in the list merge in the set.
  for (const std::string& name : names)
    identifier_parts(name, expected);
  EXPECT_EQ(collected, expected);
  EXPECT_TRUE(collected.contains("foo"));
  EXPECT_TRUE(collected.contains("bar"));
}

struct ExtractionCase {
  const char* tag;
  std::string code;
  std::size_t functions;
  // The whole code after skeletonize_code runs with no decision list, which elides every function
  // found.
  std::string elided;  // every body elided
};

void PrintTo(const ExtractionCase& c, std::ostream* os) {
  *os << c.tag;
}

class Extraction : public ::testing::TestWithParam<ExtractionCase> {};

// For each record start <= body_start <= body_end <= end, and records follow one another without
// overlap.
TEST_P(Extraction, FindsTheFunctionsOfEachGrammar) {
  const ExtractionCase& c = GetParam();
  const LanguageProfile profile = *language_profile(c.tag);
  const std::vector<FunctionRecord> functions = collect_functions(c.code, profile);
  EXPECT_EQ(functions.size(), c.functions);
  for (std::size_t i = 0; i < functions.size(); ++i) {
    const FunctionRecord& f = functions[i];
    EXPECT_LE(f.start, f.body_start);
    EXPECT_LE(f.body_start, f.body_end);
    EXPECT_LE(f.body_end, f.end);
    if (i > 0) EXPECT_LE(functions[i - 1].end, f.start);
  }
  EXPECT_EQ(skeletonize_code(c.code, profile, std::nullopt), c.elided);
}

// The placeholder for brace languages; Python bodies become "...", Ruby bodies a "# …" comment
// line and Zig bodies "{}", as the cases below show.
const std::string E = "{ /* \u2026 */ }";

// A declaration without a body is no function: "int decl(void);", the abstract G and the interface
// methods stay and are not counted; a JS arrow with an expression body stays, but one with a block
// is counted, and so is Kotlin's "fun g() = 2"; Rust's inner function lies inside outer and yields
// no record of its own.
INSTANTIATE_TEST_SUITE_P(
    Grammars, Extraction,
    ::testing::Values(
        ExtractionCase{"c", "int add(int a, int b) {\n  return a + b;\n}\nint decl(void);\n", 1,
                       "int add(int a, int b) " + E + "\nint decl(void);\n"},
        ExtractionCase{"cpp",
                       "struct A {\n  int f() { return 1; }\n};\nint g() {\n  return 2;\n}\n", 2,
                       "struct A {\n  int f() " + E + "\n};\nint g() " + E + "\n"},
        ExtractionCase{
            "cs", "class A {\n  A() { x = 1; }\n  int F() { return 1; }\n  abstract int G();\n}\n",
            2, "class A {\n  A() " + E + "\n  int F() " + E + "\n  abstract int G();\n}\n"},
        ExtractionCase{"go", "func f() int {\n\treturn 1\n}\nfunc (r R) M() {\n\tx()\n}\n", 2,
                       "func f() int " + E + "\nfunc (r R) M() " + E + "\n"},
        ExtractionCase{
            "java",
            "interface I {\n  void m();\n}\nclass A {\n  A() { super(); }\n  int f() { return 1; "
            "}\n}\n",
            2,
            "interface I {\n  void m();\n}\nclass A {\n  A() " + E + "\n  int f() " + E + "\n}\n"},
        ExtractionCase{"js",
                       "function f() {\n  return 1;\n}\nconst g = (x) => x + 1;\nconst h = (x) => "
                       "{\n  return x;\n};\n"
                       "class C { m() { return 2; } }\nfunction* gen() { yield 1; }\nconst k = "
                       "function* () { yield 2; };\n",
                       5,
                       "function f() " + E + "\nconst g = (x) => x + 1;\nconst h = (x) => " + E +
                           ";\n"
                           "class C { m() " +
                           E + " }\nfunction* gen() " + E + "\nconst k = function* () " + E +
                           ";\n"},
        ExtractionCase{
            "ts", "function f(a: number): number {\n  return a;\n}\ninterface I { m(): void; }\n",
            1, "function f(a: number): number " + E + "\ninterface I { m(): void; }\n"},
        ExtractionCase{"tsx", "function F() {\n  return <div/>;\n}\n", 1,
                       "function F() " + E + "\n"},
        ExtractionCase{"py",
                       "def f(x):\n    return x\n\nclass A:\n    def m(self):\n        pass\n", 2,
                       "def f(x):\n    ...\n\nclass A:\n    def m(self):\n        ...\n"},
        ExtractionCase{"rust", "fn outer() {\n    fn inner() {}\n    inner();\n}\n", 1,
                       "fn outer() " + E + "\n"},
        ExtractionCase{"ruby", "def f\n  1\nend\n\ndef self.g\n  2\nend\n", 2,
                       "def f\n  # \u2026\nend\n\ndef self.g\n  # \u2026\nend\n"},
        ExtractionCase{"kotlin", "fun f(): Int {\n    return 1\n}\nfun g() = 2\n", 2,
                       "fun f(): Int " + E + "\nfun g() " + E + "\n"},
        ExtractionCase{"swift",
                       "func f() -> Int {\n    return 1\n}\nstruct S {\n    init() {\n        x = "
                       "1\n    }\n}\n",
                       2, "func f() -> Int " + E + "\nstruct S {\n    init() " + E + "\n}\n"},
        ExtractionCase{"zig", "fn f() void {\n    g();\n}\n", 1, "fn f() void {}\n"},
        ExtractionCase{
            "php",
            "function f($a) {\n    return $a;\n}\nclass C {\n    public function m() {\n        "
            "return 1;\n    }\n}\n",
            2, "function f($a) " + E + "\nclass C {\n    public function m() " + E + "\n}\n"},
        ExtractionCase{"php", "<?php\nfunction f($a) {\n    return $a;\n}\n", 1,
                       "<?php\nfunction f($a) " + E + "\n"}));

TEST(CollectFunctions, NestedFunctionBelongsToTheOuterOne) {
  const LanguageProfile rust = *language_profile("rs");
  // The inner function's names go into the outer record's identifiers, with their parts, such as
  // "helper".
  const std::vector<FunctionRecord> fs =
      collect_functions("fn outer_fn() {\n    fn inner_helper() {}\n}\n", rust);
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_TRUE(fs[0].identifiers.contains("outer_fn"));
  EXPECT_TRUE(fs[0].identifiers.contains("inner_helper"));
  EXPECT_TRUE(fs[0].identifiers.contains("helper"));
  EXPECT_EQ(fs[0].start, 0u);
  // end is exclusive and stops after the closing brace: 16 bytes for the first line, 25 for the
  // inner one and 1 for the brace give 42, leaving the final line feed out.
  EXPECT_EQ(fs[0].end, 42u);
}

// Each level of a long nested path would add its whole, ever longer, text: names beyond 1,024
// bytes add only their nested names, so the work stays linear.
TEST(CollectFunctions, LongNestedPathsStayLinear) {
  // A path of 20001 "ab" segments, about 80,000 bytes, used as one call.
  std::string path = "ab";
  for (int i = 0; i < 20000; ++i)
    path += "::ab";
  const std::vector<FunctionRecord> fs =
      collect_functions("fn f() {\n    " + path + "();\n}\n", *language_profile("rs"));
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_TRUE(fs[0].identifiers.contains("ab"));
  // Shorter prefixes of the path still count as names.
  EXPECT_TRUE(fs[0].identifiers.contains("ab::ab::ab"));
  for (const std::string& part : fs[0].identifiers)
    EXPECT_LE(part.size(), 1024u);
  // Beyond the cap only nested names are added, so the parts stay few despite 20001 levels.
  EXPECT_LT(fs[0].identifiers.size(), 300u);
}

// Distinct paths nested hundreds of levels deep: every level of each would add its own whole
// text (about a hundred times the code's size in all); the text taken stays within a small
// multiple of the code.
TEST(CollectFunctions, NestedPathsCannotMultiplyMemory) {
  std::string code = "fn f() {\n";
  for (int i = 0; i < 200; ++i) {
    code += "    x" + std::to_string(i);
    for (int k = 0; k < 300; ++k)
      code += "::ab";
    code += "();\n";
  }
  code += "}\n";
  const std::vector<FunctionRecord> fs = collect_functions(code, *language_profile("rs"));
  ASSERT_EQ(fs.size(), 1u);
  std::size_t bytes = 0;
  for (const std::string& part : fs[0].identifiers)
    bytes += part.size();
  // Over 200 paths of 301 segments each, the text kept in all parts stays within eight times the
  // code's size.
  EXPECT_LE(bytes, 8 * code.size());
  EXPECT_TRUE(fs[0].identifiers.contains("x0::ab"));
}

// A PHP template keeps its markup; code that leaves and re-enters PHP stays code.
TEST(CollectFunctions, PhpTemplatesAndCodeAroundTags) {
  const LanguageProfile php = *language_profile("php");
  const std::string tpl = "<div>\n<?php function shown() { return 1; } ?>\n</div>\n";
  std::vector<FunctionRecord> fs = collect_functions(tpl, php);
  ASSERT_EQ(fs.size(), 1u);
  // The record covers only the function text between the PHP tags, not the markup around it.
  EXPECT_EQ(tpl.substr(fs[0].start, fs[0].end - fs[0].start), "function shown() { return 1; }");
  const std::string code = "function row($x) {\n    ?>\n    <li><?= $x ?></li>\n    <?php\n}\n";
  fs = collect_functions(code, php);
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].start, 0u);
  // Leaving PHP with ?> inside the body does not end the function: the record runs to the closing
  // brace, one byte before the final line feed.
  EXPECT_EQ(fs[0].end, code.size() - 1);
}

TEST(CollectFunctions, LineCounts) {
  const LanguageProfile rust = *language_profile("rs");
  const std::vector<FunctionRecord> fs =
      collect_functions("fn a() {\n    x();\n    y();\n}\nfn b() {}\n", rust);
  ASSERT_EQ(fs.size(), 2u);
  // line_count counts the lines from start to end: four for a, one for b, written on one line.
  EXPECT_EQ(fs[0].line_count, 4u);
  EXPECT_EQ(fs[1].line_count, 1u);
}

TEST(CollectFunctions, NothingForCodeWithoutFunctionsOrEmptyCode) {
  EXPECT_TRUE(collect_functions("let x = 1;", *language_profile("js")).empty());
  EXPECT_TRUE(collect_functions("", *language_profile("go")).empty());
  // With no function found, the code comes back unchanged.
  EXPECT_EQ(skeletonize_code("let x = 1;\n", *language_profile("js"), std::nullopt),
            "let x = 1;\n");
}

TEST(CollectFunctions, PhpNamesAreIdentifiers) {
  const LanguageProfile php = *language_profile("php");
  // The same function is checked with and without the opening PHP tag.
  for (const std::string code :
       {"function loadUserProfile($id) { return fetchRow($id); }\n",
        "<?php\nfunction loadUserProfile($id) { return fetchRow($id); }\n"}) {
    const std::vector<FunctionRecord> fs = collect_functions(code, php);
    ASSERT_EQ(fs.size(), 1u) << code;
    for (const char* part : {"loaduserprofile", "load", "user", "profile", "fetchrow", "fetch"})
      EXPECT_TRUE(fs[0].identifiers.contains(part)) << part << " in " << code;
  }
}

TEST(SkeletonizeCode, DecisionsKeepElideAndDrop) {
  const LanguageProfile rust = *language_profile("rs");
  const std::string code =
      "fn a() {\n    x();\n}\n\nfn b() {\n    y();\n}\n\n    fn c() { z(); }\n";
  using D = BodyDecision;
  // Decisions go by function order: a is kept, b is dropped with its whole text, leaving the blank
  // lines around it, and c is elided with its indentation kept.
  EXPECT_EQ(skeletonize_code(code, rust, std::vector<D>{D::Keep, D::Drop, D::Elide}),
            "fn a() {\n    x();\n}\n\n\n\n    fn c() " + E + "\n");
  // A short list elides the functions past its end.
  EXPECT_EQ(skeletonize_code(code, rust, std::vector<D>{D::Keep}),
            "fn a() {\n    x();\n}\n\nfn b() " + E + "\n\n    fn c() " + E + "\n");
  // Keeping every function gives back the code byte for byte.
  EXPECT_EQ(skeletonize_code(code, rust, std::vector<D>{D::Keep, D::Keep, D::Keep}), code);
}

TEST(SkeletonizeCode, SyntaxErrorsStillElideRecognisableFunctions) {
  const LanguageProfile rust = *language_profile("rs");
  const std::string out = skeletonize_code(
      "fn good() {\n    ok();\n}\n)))( fn\nfn also() { x(); }\n", rust, std::nullopt);
  // Only the function before the broken text is checked; what happens to the one after it is left
  // open.
  EXPECT_NE(out.find("fn good() " + E), std::string::npos) << out;
}

// Dropping a Python function would strand its decorators and could empty its class: it is
// elided instead, while other languages still drop.
TEST(SkeletonizeCode, PythonDropElides) {
  const LanguageProfile py = *language_profile("py");
  const std::string code = "class A:\n    @property\n    def x(self):\n        return 1\n";
  // A Drop on Python gives the same "..." body as an elision, decorator kept.
  EXPECT_EQ(skeletonize_code(code, py, std::vector<BodyDecision>{BodyDecision::Drop}),
            "class A:\n    @property\n    def x(self):\n        ...\n");
  const LanguageProfile js = *language_profile("js");
  EXPECT_EQ(skeletonize_code("function f() { a(); }\n", js,
                             std::vector<BodyDecision>{BodyDecision::Drop}),
            "\n");
}

TEST(SkeletonizeFunctions, SkipsEmptyAndOutOfRangeEdits) {
  const LanguageProfile rust = *language_profile("rs");
  std::vector<FunctionRecord> fs(3);
  // Hand-built records over "abcdefghij": an empty body range, a body of "gh" at [6, 8), and a
  // record reaching past the text's end.
  fs[0].start = 0, fs[0].end = 4, fs[0].body_start = 2, fs[0].body_end = 2;  // empty body
  fs[1].start = 5, fs[1].end = 9, fs[1].body_start = 6, fs[1].body_end = 8;
  fs[2].start = 9, fs[2].end = 99, fs[2].body_start = 10, fs[2].body_end = 99;  // past the end
  // Only the middle record is applied: "gh" becomes the placeholder, while the empty body and the
  // range past the end leave the text as it is.
  EXPECT_EQ(skeletonize_functions("abcdefghij", rust, fs, {}), "abcdef" + E + "ij");
}

TEST(ElideAllBodies, RewritesEditableTextsWithFences) {
  StageContext context;
  context.body = json::parse(R"({"messages":[
    {"role":"system","content":"```rs\nfn s() { a(); }\n```"},
    {"role":"user","content":"x ```rs\r\nfn u() { b(); }\n``` y ```bash\nfn z() { c(); }\n```"},
    {"role":"assistant","content":"no fences"},
    {"role":"assistant","content":"```go\r\nvar x = 1\n```"}]})")
                     .value();
  testing::TestAdapter adapter;
  // With this adapter the system message is left as it is, while user and assistant texts are
  // rewritten.
  elide_all_bodies(context, adapter);
  // The rs fence is elided, and its opening line loses its carriage return; the bash fence stays
  // whole; the go fence has no function, yet its opening line loses its carriage return too, so
  // such a fence is rebuilt even when no body changes.
  EXPECT_EQ(json::to_compact(context.body),
            R"({"messages":[{"role":"system","content":"```rs\nfn s() { a(); }\n```"},)"
            R"({"role":"user","content":"x ```rs\nfn u() )" +
                E +
                R"(\n``` y ```bash\nfn z() { c(); }\n```"},)"
                R"({"role":"assistant","content":"no fences"},)"
                R"({"role":"assistant","content":"```go\nvar x = 1\n```"}]})");
}

}  // namespace
}  // namespace quobrel::code
