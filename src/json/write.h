#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/value.h"

namespace quobrel::json {

// Compact JSON: no whitespace, members in their stored order, numbers as their stored text.
// Strings escape only '"' and '\' (a backslash before the character) and U+0000 to U+001F
// (\b \t \n \f \r for those five, the others as \u00xx with lower-case hex digits); everything
// else,
// '/' and non-ASCII included, is written as itself. Works without recursion, at any depth.
std::string to_compact(const Value& v);
// Appends the compact form of `v` to `out`.
void write_compact(const Value& v, std::string& out);
// The size of the compact form of `v`, for sizing its buffer once.
std::size_t compact_size(const Value& v);
// Writes the compact form of `v` to `out`, which has room for compact_size(v) bytes.
void write_compact(const Value& v, char* out);

// Appends `s` as a quoted JSON string with the escaping above.
void write_string(std::string_view s, std::string& out);

}  // namespace quobrel::json
