#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "stages/code/syntax.h"

namespace quobrel::code {

// The placeholders of an elided function body.
inline constexpr std::string_view kDefaultPlaceholder = "{ /* \u2026 */ }";
inline constexpr std::string_view kPythonPlaceholder = "...";
inline constexpr std::string_view kRubyPlaceholder = "# \u2026";
inline constexpr std::string_view kZigPlaceholder = "{}";

// What a fence tag selects: a grammar and the node kinds the code stages look for in its trees.
// Static data, copied by value.
struct LanguageProfile {
  GrammarEntry language = nullptr;
  std::span<const std::string_view> function_kinds;
  std::span<const std::string_view> body_kinds;
  std::string_view placeholder;
  // The field holding a function's body; absent for Kotlin, where the body is the function's
  // first child of a body kind.
  std::optional<std::string_view> body_field;
  // False only where indentation is significant (Python): minify-code leaves such code alone.
  bool indent_insensitive = true;
};

// The profile of a fence tag, compared after ASCII lower-casing only, as a whole; absent for
// every other tag (the empty one included).
std::optional<LanguageProfile> language_profile(std::string_view tag);

// The function kinds of the profiles whose grammar this is (every tag of one grammar selects the
// same ones); none for another grammar.
std::span<const std::string_view> function_kinds_of(const Grammar* grammar);

// Whether a kind list holds the kind (exact, case-sensitive).
bool has_kind(std::span<const std::string_view> kinds, std::string_view kind);

}  // namespace quobrel::code
