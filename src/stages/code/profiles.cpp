/*
 * Maps a fence's language tag to a LanguageProfile: the grammar, the syntax-node kinds that count
 * as functions and as their bodies, the body placeholder, the body field name, and whether
 * indentation can be stripped. Every profile is built once, in a table shared by all callers.
 * language_profile looks a profile up by its tag, ignoring ASCII case. function_kinds_of looks up
 * a profile's function kinds by its grammar. has_kind tests membership in such a list.
 */
#include "stages/code/profiles.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

namespace quobrel::code {
namespace {

using namespace std::string_view_literals;

// Shared by C and C++, and also by Python, whose function node kind has the same name.
constexpr std::array kCFunctions = {"function_definition"sv};
constexpr std::array kCBodies = {"compound_statement"sv};
// Java reuses this list as well, since its method and constructor kinds have the same names.
constexpr std::array kCSharpFunctions = {"method_declaration"sv, "constructor_declaration"sv};
// The body kind of C#, Go, Python, Rust and Zig.
constexpr std::array kBlock = {"block"sv};
constexpr std::array kGoFunctions = {"function_declaration"sv, "method_declaration"sv};
constexpr std::array kJavaBodies = {"block"sv, "constructor_body"sv};
constexpr std::array kJavaScriptFunctions = {"function_declaration"sv,
                                             "method_definition"sv,
                                             "arrow_function"sv,
                                             "function_expression"sv,
                                             "generator_function_declaration"sv,
                                             "generator_function"sv};
// TypeScript's list is JavaScript's without its last kind, "generator_function".
constexpr std::span<const std::string_view> kTypeScriptFunctions =
    std::span<const std::string_view>(kJavaScriptFunctions).first(kJavaScriptFunctions.size() - 1);
constexpr std::array kStatementBlock = {"statement_block"sv};
constexpr std::array kRustFunctions = {"function_item"sv};
constexpr std::array kRubyFunctions = {"method"sv, "singleton_method"sv};
constexpr std::array kRubyBodies = {"body_statement"sv};
constexpr std::array kKotlinFunctions = {"function_declaration"sv, "secondary_constructor"sv};
constexpr std::array kKotlinBodies = {"function_body"sv, "block"sv};
constexpr std::array kSwiftFunctions = {"function_declaration"sv, "init_declaration"sv};
constexpr std::array kSwiftBodies = {"function_body"sv};
constexpr std::array kZigFunctions = {"function_declaration"sv};
constexpr std::array kPhpFunctions = {"function_definition"sv, "method_declaration"sv};

// The field a function node names its body by, unless the profile passes std::nullopt (only Kotlin
// does).
constexpr std::string_view kBody = "body";

// Only the language and the two kind lists vary for most languages; among these rows only Python
// sets indent_insensitive to false.
LanguageProfile make(GrammarEntry language, std::span<const std::string_view> functions,
                     std::span<const std::string_view> bodies,
                     std::string_view placeholder = kDefaultPlaceholder,
                     std::optional<std::string_view> body_field = kBody,
                     bool indent_insensitive = true) {
  // The values are given in LanguageProfile's field order, so they must follow any reordering of
  // its members.
  return LanguageProfile{language, functions, bodies, placeholder, body_field, indent_insensitive};
}

struct TagRow {
  std::string_view tag;
  LanguageProfile profile;
};

const std::vector<TagRow>& tag_table() {
  // Each profile is built once and then copied into every row that names it, so aliases such as
  // "c" and "h" give equal profiles.
  static const std::vector<TagRow> table = [] {
    const LanguageProfile c = make(&grammar_c, kCFunctions, kCBodies);
    const LanguageProfile cpp = make(&grammar_cpp, kCFunctions, kCBodies);
    const LanguageProfile cs = make(&grammar_c_sharp, kCSharpFunctions, kBlock);
    const LanguageProfile go = make(&grammar_go, kGoFunctions, kBlock);
    const LanguageProfile java = make(&grammar_java, kCSharpFunctions, kJavaBodies);
    const LanguageProfile js = make(&grammar_javascript, kJavaScriptFunctions, kStatementBlock);
    const LanguageProfile ts = make(&grammar_typescript, kTypeScriptFunctions, kStatementBlock);
    const LanguageProfile tsx = make(&grammar_tsx, kTypeScriptFunctions, kStatementBlock);
    // Python is indentation-sensitive, so minify_code_body returns its fences unchanged.
    const LanguageProfile py =
        make(&grammar_python, kCFunctions, kBlock, kPythonPlaceholder, kBody, false);
    const LanguageProfile rs = make(&grammar_rust, kRustFunctions, kBlock);
    const LanguageProfile rb = make(&grammar_ruby, kRubyFunctions, kRubyBodies, kRubyPlaceholder);
    const LanguageProfile kt =
        make(&grammar_kotlin, kKotlinFunctions, kKotlinBodies, kDefaultPlaceholder, std::nullopt);
    const LanguageProfile swift = make(&grammar_swift, kSwiftFunctions, kSwiftBodies);
    const LanguageProfile zig = make(&grammar_zig, kZigFunctions, kBlock, kZigPlaceholder);
    const LanguageProfile php = make(&grammar_php, kPhpFunctions, kCBodies);
    return std::vector<TagRow>{{"c", c},       {"h", c},         {"cc", cpp},        {"cpp", cpp},
                               {"c++", cpp},   {"cxx", cpp},     {"hpp", cpp},       {"hxx", cpp},
                               {"cs", cs},     {"csharp", cs},   {"c#", cs},         {"go", go},
                               {"golang", go}, {"java", java},   {"js", js},         {"jsx", js},
                               {"mjs", js},    {"cjs", js},      {"javascript", js}, {"ts", ts},
                               {"mts", ts},    {"cts", ts},      {"typescript", ts}, {"tsx", tsx},
                               {"py", py},     {"python", py},   {"rs", rs},         {"rust", rs},
                               {"rb", rb},     {"ruby", rb},     {"kt", kt},         {"kts", kt},
                               {"kotlin", kt}, {"swift", swift}, {"zig", zig},       {"php", php}};
  }();
  return table;
}

}  // namespace

std::optional<LanguageProfile> language_profile(std::string_view tag) {
  // No tag in the table is longer than this; a longer one selects nothing.
  constexpr std::size_t kLongestTag = 10;
  // The check also keeps the index within the 10-byte buffer; "javascript" and "typescript" are
  // exactly 10 bytes long.
  if (tag.empty() || tag.size() > kLongestTag) return std::nullopt;
  char lower[kLongestTag];
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const char c = tag[i];
    // Only ASCII letters are lowered and every other byte is kept as it is, so "C++" becomes "c++"
    // and "C#" becomes "c#".
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  const std::string_view key(lower, tag.size());
  // A linear scan of the rows; the first row whose tag matches wins, and its profile is returned
  // by value.
  for (const TagRow& row : tag_table()) {
    if (row.tag == key) return row.profile;
  }
  return std::nullopt;
}

std::span<const std::string_view> function_kinds_of(const Grammar* grammar) {
  // Each grammar appears in exactly one distinct profile, so the first matching row gives its
  // kinds. An unknown grammar gives an empty span.
  for (const TagRow& row : tag_table())
    if (row.profile.language() == grammar) return row.profile.function_kinds;
  return {};
}

bool has_kind(std::span<const std::string_view> kinds, std::string_view kind) {
  // With an empty list this gives false.
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace quobrel::code
