#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

// JSON Pointer (RFC 6901). "" names the root; otherwise a pointer is a sequence of "/"-prefixed
// tokens in which "~1" stands for "/" and "~0" for "~". Array indices are decimal without leading
// zeros. A pointer that does not start with "/" or holds a "~" not followed by "0" or "1" names
// nothing.
namespace quobrel::json {

// The value the pointer names, or nullptr when it is absent or the pointer is invalid. "-" (the
// position past an array's end) never names a value.
const Value* pointer_get(const Value& root, std::string_view pointer);
Value* pointer_get(Value& root, std::string_view pointer);

// Replaces the value the pointer names; false (and nothing changed) when it names nothing.
bool pointer_replace(Value& root, std::string_view pointer, Value v);

// Like pointer_replace, but when only the last token is missing it also creates it: a new member
// appended to an existing parent object, or an element appended to an existing parent array when
// the last token is "-" or equals the array's size. False (nothing changed) otherwise.
bool pointer_set(Value& root, std::string_view pointer, Value v);

// One token in pointer form: "~" becomes "~0", then "/" becomes "~1".
std::string pointer_escape(std::string_view token);
// One token decoded: "~1" becomes "/", then "~0" becomes "~" (so "~01" gives "~1"). A "~" not
// followed by "0" or "1" is kept as it is.
std::string pointer_unescape(std::string_view token);

}  // namespace quobrel::json
