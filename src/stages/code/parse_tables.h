#pragma once

#include <tree_sitter/api.h>

#include <cstddef>

namespace quobrel::code {

// The language to parse with in place of one of the built-in grammars: the same grammar with its
// parse table stored for direct lookup (built once per grammar and process, on first use). Any
// other language is returned as it is.
const TSLanguage* direct_lookup_language(const TSLanguage* grammar);

// Texts shorter than this parse fast enough with the grammar as it is, and a request of short
// fences does not pay for the copy's memory (1 to 10 MB a grammar).
inline constexpr std::size_t kDirectLookupMinBytes = 4096;

// The language to parse a text of `bytes` bytes with: the direct-lookup copy once it exists or
// when the text is long enough to be worth building it; the grammar otherwise.
const TSLanguage* language_for_parse(const TSLanguage* grammar, std::size_t bytes);

// The built-in grammar a language from direct_lookup_language stands for; any other language as
// it is.
const TSLanguage* grammar_language(const TSLanguage* language);

}  // namespace quobrel::code
