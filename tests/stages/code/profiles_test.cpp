/*
 * Checks language_profile's mapping from fence tags to grammars: exact ASCII-case-insensitive tags
 * only, with no trimming and no prefix matching. It also checks the kind lists, placeholders, body
 * field and indentation flag each profile carries. A last test checks that function_kinds_of,
 * given only a grammar, yields the same function kinds as every profile built on it.
 */
#include "stages/code/profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stages/code/syntax.h"

namespace quobrel::code {
namespace {

struct TagCase {
  const char* tag;
  GrammarEntry grammar;  // nullptr: no profile
};

TEST(LanguageProfile, EveryTagAndNearMisses) {
  const std::vector<TagCase> cases = {
      {"c", &grammar_c},
      {"h", &grammar_c},
      {"cc", &grammar_cpp},
      {"cpp", &grammar_cpp},
      {"c++", &grammar_cpp},
      {"cxx", &grammar_cpp},
      {"hpp", &grammar_cpp},
      {"hxx", &grammar_cpp},
      {"cs", &grammar_c_sharp},
      {"csharp", &grammar_c_sharp},
      {"go", &grammar_go},
      {"golang", &grammar_go},
      {"java", &grammar_java},
      {"js", &grammar_javascript},
      {"jsx", &grammar_javascript},
      {"mjs", &grammar_javascript},
      {"cjs", &grammar_javascript},
      {"javascript", &grammar_javascript},
      {"ts", &grammar_typescript},
      {"mts", &grammar_typescript},
      {"cts", &grammar_typescript},
      {"typescript", &grammar_typescript},
      {"tsx", &grammar_tsx},
      {"py", &grammar_python},
      {"python", &grammar_python},
      {"rs", &grammar_rust},
      {"rust", &grammar_rust},
      {"rb", &grammar_ruby},
      {"ruby", &grammar_ruby},
      {"kt", &grammar_kotlin},
      {"kts", &grammar_kotlin},
      {"kotlin", &grammar_kotlin},
      {"swift", &grammar_swift},
      {"zig", &grammar_zig},
      {"php", &grammar_php},
      // Letter case of ASCII letters does not matter.
      {"RUST", &grammar_rust},
      {"JavaScript", &grammar_javascript},
      {"JSX", &grammar_javascript},
      {"TSX", &grammar_tsx},
      {"Php", &grammar_php},
      // Near misses: nothing is trimmed, nothing matched by prefix or suffix.
      {"", nullptr},
      {"rust2", nullptr},
      {"rus", nullptr},
      {" rust", nullptr},
      {"rust ", nullptr},
      {"python3", nullptr},
      {"c-sharp", nullptr},
      {"golan", nullptr},
      {"text", nullptr},
      {"bash", nullptr},
      {"json", nullptr},
      {"hh", nullptr},
      {"objective-c", nullptr},
      {"javascripts", nullptr},
      // Only ASCII letters are folded: a Kelvin sign is not a "k".
      {"\xE2\x84\xAAt", nullptr}};
  // ASSERT_TRUE stops the test at the first tag that lacks a profile, before p is dereferenced.
  for (const TagCase& c : cases) {
    const std::optional<LanguageProfile> p = language_profile(c.tag);
    if (c.grammar == nullptr) {
      EXPECT_FALSE(p) << c.tag;
    } else {
      ASSERT_TRUE(p) << c.tag;
      EXPECT_EQ(p->language, c.grammar) << c.tag;
    }
  }
}

TEST(LanguageProfile, TsxCarriesTheTypeScriptKinds) {
  const LanguageProfile tsx = *language_profile("tsx");
  const LanguageProfile ts = *language_profile("ts");
  const LanguageProfile js = *language_profile("jsx");
  // Comparing data() pointers shows tsx and ts share one array, not just equal contents.
  EXPECT_EQ(tsx.function_kinds.data(), ts.function_kinds.data());
  EXPECT_TRUE(has_kind(js.function_kinds, "generator_function"));
  EXPECT_FALSE(has_kind(tsx.function_kinds, "generator_function"));
  // The JavaScript list is exactly one kind longer than the shared TypeScript list.
  EXPECT_EQ(tsx.function_kinds.size() + 1, js.function_kinds.size());
}

TEST(LanguageProfile, PlaceholdersBodyFieldsAndIndentation) {
  EXPECT_EQ(kDefaultPlaceholder, "{ /* \xE2\x80\xA6 */ }");
  // The size is in bytes: five ASCII characters on each side plus the three escaped bytes give 13.
  EXPECT_EQ(kDefaultPlaceholder.size(), 13u);
  EXPECT_EQ(kRubyPlaceholder.size(), 5u);
  for (const char* tag : {"c", "cpp", "cs", "go", "java", "js", "ts", "tsx", "py", "rs", "rb", "kt",
                          "swift", "zig", "php"}) {
    const LanguageProfile p = *language_profile(tag);
    // Only the kt profile has no body field; every other tag listed must name "body".
    if (std::string(tag) == "kt") {
      EXPECT_FALSE(p.body_field);
    } else {
      ASSERT_TRUE(p.body_field) << tag;
      EXPECT_EQ(*p.body_field, "body");
    }
    // Every listed tag except py is indent-insensitive.
    EXPECT_EQ(p.indent_insensitive, std::string(tag) != "py") << tag;
    const std::string_view expected = std::string(tag) == "py"    ? kPythonPlaceholder
                                      : std::string(tag) == "rb"  ? kRubyPlaceholder
                                      : std::string(tag) == "zig" ? kZigPlaceholder
                                                                  : kDefaultPlaceholder;
    EXPECT_EQ(p.placeholder, expected) << tag;
    // Every grammar reports a version the stages accept.
    EXPECT_TRUE(grammar_abi_accepted(p.language())) << tag;
  }
  // "c#" is an accepted tag as well, though it is missing from the table of the first test.
  EXPECT_EQ(language_profile("c#")->language, &grammar_c_sharp);
}

TEST(LanguageProfile, KindListsOfTheTable) {
  EXPECT_TRUE(has_kind(language_profile("java")->body_kinds, "constructor_body"));
  EXPECT_TRUE(has_kind(language_profile("kt")->body_kinds, "function_body"));
  EXPECT_TRUE(has_kind(language_profile("rb")->function_kinds, "singleton_method"));
  EXPECT_TRUE(has_kind(language_profile("swift")->function_kinds, "init_declaration"));
  // A capitalised kind name is not found, so has_kind matches letter case exactly.
  EXPECT_FALSE(has_kind(language_profile("c")->function_kinds, "Function_definition"));
}

// The grammar alone gives the function kinds: every tag of one grammar names the same ones.
TEST(LanguageProfile, FunctionKindsFollowFromTheGrammar) {
  for (const std::string_view tag : {"c", "h", "cpp", "hpp", "cs", "go", "java", "js", "mjs", "ts",
                                     "tsx", "py", "rs", "rb", "kt", "kts", "swift", "zig", "php"}) {
    const LanguageProfile p = *language_profile(tag);
    // The grammar pointer alone selects the list, independent of which tag produced the profile.
    const std::span<const std::string_view> kinds = function_kinds_of(p.language());
    // The four-iterator std::equal also fails when the lengths differ, not only when an element
    // does.
    EXPECT_TRUE(
        std::equal(kinds.begin(), kinds.end(), p.function_kinds.begin(), p.function_kinds.end()))
        << tag;
  }
  // A null grammar yields an empty list rather than failing.
  EXPECT_TRUE(function_kinds_of(nullptr).empty());
}

}  // namespace
}  // namespace quobrel::code
