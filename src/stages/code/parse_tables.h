#pragma once

#include <tree_sitter/api.h>

namespace quobrel::code {

// The language to parse with in place of one of the built-in grammars: the same grammar with its
// parse table stored for direct lookup (built once per grammar and process, on first use). Any
// other language is returned as it is.
const TSLanguage* direct_lookup_language(const TSLanguage* grammar);

// The built-in grammar a language from direct_lookup_language stands for; any other language as
// it is.
const TSLanguage* grammar_language(const TSLanguage* language);

}  // namespace quobrel::code
