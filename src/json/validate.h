#pragma once

#include <string_view>

namespace quobrel::json {

// Whether parse(text) would succeed (under RepeatedNames::KeepLast): the same strict grammar,
// UTF-8 and escape checks and nesting limit, without building any value or message. One pass,
// no allocation.
bool is_valid(std::string_view text);

}  // namespace quobrel::json
