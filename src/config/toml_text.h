#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace quobrel {

// The configuration text as it is handed to the TOML parser: the same document, with every
// non-ASCII character inside a basic string (quoted with '"', single- or multi-line) written as
// its \u or \U escape, so that the parser meets only ASCII wherever white space may stand.
// The parser (toml++ 3.3) classifies a non-ASCII character met in such a place with a routine
// whose behaviour is undefined for most of them; inside a valid document that happens after a
// line-ending backslash of a multi-line basic string, elsewhere only on invalid text.
// Fails, as a TOML parse error, on text that no valid document holds: a non-ASCII character
// outside strings and comments (a leading byte-order mark aside), or a backslash before one.
// `doc` must be valid UTF-8.
Result<std::string> toml_text_for_parser(std::string_view doc);

}  // namespace quobrel
