#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>

namespace quobrel::code {

// The language to parse with in place of one of the built-in grammars: the same grammar with its
// parse table stored for direct lookup (built once per grammar and process, on first use). Any
// other language is returned as it is.
const TSLanguage* direct_lookup_language(const TSLanguage* grammar);

// The copy costs 1 to 10 MB and up to about 6 ms to build, which parsing pays back after some
// tens of kilobytes: a process builds it once it has parsed this much text with the grammar, so
// that one call with a few short fences does not pay for it.
inline constexpr std::uint64_t kDirectLookupAfterBytes = 64 * 1024;

// The language to parse a text of `bytes` bytes with: the direct-lookup copy once it exists or
// once the grammar's texts, this one included, reach kDirectLookupAfterBytes; the grammar
// otherwise.
const TSLanguage* language_for_parse(const TSLanguage* grammar, std::size_t bytes);

// The built-in grammar a language from direct_lookup_language stands for; any other language as
// it is.
const TSLanguage* grammar_language(const TSLanguage* language);

}  // namespace quobrel::code
