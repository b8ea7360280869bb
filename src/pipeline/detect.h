#pragma once

#include <optional>

#include "json/value.h"
#include "request/provider.h"

namespace quobrel {

// The API shape of a request body from its top-level members (a member counts whatever its
// value, null included): Google markers first, then Anthropic, then OpenAI, and last an OpenAI
// "messages" array holding a "system"-role entry. Absent when the body is not an object or no
// rule holds.
std::optional<Provider> detect_provider(const json::Value& body);

}  // namespace quobrel
