#pragma once

#include <cstddef>
#include <string_view>

namespace quobrel {

// The deepest table nesting the configuration parser is allowed to build. The TOML parser
// recurses once per level of a dotted key or table header, so a document such as
// `a.a.a.<tens of thousands>.b = 1` would overflow the stack; such documents are refused first.
inline constexpr std::size_t TOML_MAX_DEPTH = 256;

// Whether no key, table header, array or inline table of the TOML text `doc` nests deeper than
// `limit` levels (a top-level key's value is at level 1). A lexical scan that skips strings and
// comments; an array or inline table counts the level of its elements even when empty, so a
// document may be refused one level early; a header through earlier arrays of tables counts
// one level per component where the tree has two, so the tree stays within twice the limit.
// Invalid documents may pass; the parser rejects them.
bool toml_depth_within(std::string_view doc, std::size_t limit = TOML_MAX_DEPTH);

}  // namespace quobrel
