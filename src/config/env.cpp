/*
 * Reads one process environment variable, giving nothing when it is unset or its value is not
 * valid UTF-8.
 */
#include "config/env.h"

#include <cstdlib>

#include "text/unicode.h"

namespace quobrel {

std::optional<std::string> process_env(std::string_view name) {
  // getenv needs a NUL-terminated name, and a string_view need not end in one.
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  std::string s(value);
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace quobrel
