#pragma once

#include <cstdint>
#include <string_view>

namespace quobrel {

inline constexpr std::uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ULL;

// 64-bit FNV-1a of `bytes`. Passing the result of an earlier call as `hash` continues it, so the
// hash of several pieces is the hash of their concatenation without building it.
constexpr std::uint64_t fnv1a64(std::string_view bytes,
                                std::uint64_t hash = kFnv1a64OffsetBasis) noexcept {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnv1a64Prime;
  }
  return hash;
}

}  // namespace quobrel
