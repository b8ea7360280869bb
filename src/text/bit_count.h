#pragma once

// Counting set bits without requiring the processor's popcnt instruction: the build targets
// plain x86-64, where std::popcount is a library call. A hot function is compiled twice from
// one always-inlined body, once under QUOBREL_POPCNT_TARGET, and picks its copy by
// has_popcnt_instruction().

#include <cstdint>

namespace quobrel::text {

#if defined(__x86_64__) || defined(__i386__)
#define QUOBREL_POPCNT_TARGET __attribute__((target("popcnt")))
#else
#define QUOBREL_POPCNT_TARGET
#endif

// Set bits of x: one instruction inside a function compiled under QUOBREL_POPCNT_TARGET.
[[gnu::always_inline]] inline int bit_count(std::uint64_t x) noexcept {
  return __builtin_popcountll(x);
}

// Whether this processor has the instruction; asked once per process.
inline bool has_popcnt_instruction() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
#else
  return false;
#endif
}

}  // namespace quobrel::text
