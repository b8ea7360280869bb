#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quobrel {

// Looks up an environment variable. The answer is the value when the variable is set and its
// value is valid UTF-8 (the empty value included); a variable that is absent or not valid UTF-8
// gives nothing. The configuration routines take one of these so that they can be run against a
// fixed environment.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment, read at the time of the call.
std::optional<std::string> process_env(std::string_view name);

}  // namespace quobrel
