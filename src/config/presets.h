#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "config/dense_config.h"

namespace quobrel {

// The preset names in their fixed order.
inline constexpr std::array<std::string_view, 10> PRESET_NAMES = {
    "auto",  "safe",  "lossless", "rag",       "code",
    "agent", "cache", "frugal",   "reasoning", "aggressive"};

// The record of a named preset. The name matches after folding the ASCII letters A-Z only (no
// trimming, no other case folding); the empty text and any other name give none.
std::optional<DenseConfig> resolve_preset(std::string_view name);

}  // namespace quobrel
