#pragma once

// Text and pointer routines over a request body that the adapters, the pipeline and the stages
// share (words of a text, message index of a pointer, the body's messages, error wording).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "json/value.h"

namespace quobrel {

// The words of a text (UAX #29 segments holding a letter or number), each fully lower-cased
// in the root locale, in text order with repeats.
std::vector<std::string> lower_words(std::string_view text);

// The entry index in a pointer beginning "/messages/", "/input/" or "/contents/": the next
// segment must be an optional '+' and ASCII digits fitting 64 bits (leading zeros allowed).
std::optional<std::uint64_t> message_index_of_pointer(std::string_view pointer);

// Whether a text pointer lies in a tool result: an Anthropic "tool_result" block
// ("/messages/N/content/K/...") or a Google part holding a "functionResponse"
// ("/contents/N/parts/K/...").
bool is_tool_result_pointer(const json::Value& body, std::string_view pointer);

// Whether an object at any depth has a member named "cache_control".
bool contains_cache_control(const json::Value& value);

// The body's "messages" member, of whatever type; nullptr when absent or the body is no object.
const json::Value* get_messages(const json::Value& body);
json::Value* get_messages(json::Value& body);

// Whether some element is an object whose "role" is exactly the string "system".
bool has_system_message(std::span<const json::Value> elements);

// An error with a fixed message caused by a JSON reader or writer error.
Error json_error_with_context(std::string_view message, Error cause);
// "could not auto-detect provider from request shape; pass --provider openai|anthropic"
Error provider_detection_error();
// An error whose message is the given, already formatted text.
Error message_error(std::string text);

}  // namespace quobrel
