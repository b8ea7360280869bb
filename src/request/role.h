#pragma once

#include <cstdint>

namespace quobrel {

// The role of the message a text pointer lies in.
enum class Role : std::uint8_t { System = 0, User = 1, Assistant = 2, Tool = 3, None = 255 };

}  // namespace quobrel
