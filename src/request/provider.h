#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quobrel {

// The API shape of a request body. The values are the engine's one-byte identifiers and the
// indexes of the adapter table.
enum class Provider : std::uint8_t { OpenAi = 0, Anthropic = 1, Google = 2 };

inline constexpr std::size_t PROVIDER_COUNT = 3;

// The one-byte identifier that stands for "no provider given, detect it from the body".
inline constexpr std::uint8_t PROVIDER_NOT_GIVEN = 255;

// The provider of a one-byte identifier; absent for any value other than 0, 1 and 2.
constexpr std::optional<Provider> provider_from_id(std::uint8_t id) {
  if (id < PROVIDER_COUNT) return static_cast<Provider>(id);
  return std::nullopt;
}

constexpr std::uint8_t provider_id(Provider p) {
  return static_cast<std::uint8_t>(p);
}

// The provider's name as results report it: "openai", "anthropic" or "google".
constexpr std::string_view provider_name(Provider p) {
  switch (p) {
    case Provider::OpenAi:
      return "openai";
    case Provider::Anthropic:
      return "anthropic";
    case Provider::Google:
      return "google";
  }
  return "openai";
}

}  // namespace quobrel
