#pragma once

// Routines the provider adapters share (pointer collection, role names, tool lists, counts);
// code outside the adapters goes through the ProviderAdapter interface instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "provider/adapter.h"
#include "request/role.h"

namespace quobrel {

// Exact, case-sensitive: "system"/"developer" -> System, "assistant"/"model" -> Assistant,
// "tool"/"function" -> Tool, any other text -> User.
Role parse_role(std::string_view role);

// Appends the pointer of every string leaf under `value`, depth first in document order.
// Member names are escaped ("~" -> "~0", then "/" -> "~1").
void collect_string_pointers(const json::Value& value, std::string_view prefix,
                             std::vector<std::string>& out);

// The texts of a "messages" array (OpenAI Chat and Anthropic block kinds alike).
void message_text_pointers(const json::Value& messages, std::vector<std::string>& out);

// Adds `text` to a member holding one string or a list of strings: a string S becomes [S, text],
// an array gets text appended, anything else (missing included) becomes [text].
void add_string_to_list(json::Value& body, std::string_view key, std::string_view text);

// Removes the "tools" element i when i < keep.size() and !keep[i]; elements beyond the mask stay.
void retain_tools_by_mask(json::Value& body, const std::vector<bool>& keep);

// The name and description of one tool declaration, as ToolInfo has them.
ToolInfo tool_info_of(const json::Value& declaration);

// Shortens the string "description" of one tool declaration to `max_chars`; a declaration of
// another shape stays as it is.
void trim_tool_description(json::Value& declaration, std::uint64_t max_chars);

// An unsigned count read from JSON: a number whose text is only decimal digits and whose value
// fits in 64 bits; anything else (sign, fraction, exponent, too large, other types) is absent.
std::optional<std::uint64_t> read_unsigned_count(const json::Value& value);
// An unsigned count written to JSON: its decimal digits, no sign, no leading zeros.
json::Value unsigned_count_value(std::uint64_t count);

}  // namespace quobrel
