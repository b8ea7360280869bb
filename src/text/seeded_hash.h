#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Keyed hashing for tables whose keys come from requests: with a fixed hash, crafted keys could
// all land in one bucket and make a call quadratic. The key is drawn once per process, so bucket
// layout varies between runs; such tables decide membership and counts only, never output order.
namespace quobrel {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// SipHash-c-d of `data` under `key` (c compression rounds per word, d finalisation rounds).
std::uint64_t siphash(std::string_view data, const SipKey& key, int c_rounds,
                      int d_rounds) noexcept;
// SipHash-c-d of `first` followed by `second`, as if they were one message.
std::uint64_t siphash(std::string_view first, std::string_view second, const SipKey& key,
                      int c_rounds, int d_rounds) noexcept;

// SipHash-1-3 under the process key.
std::uint64_t seeded_hash(std::string_view data) noexcept;

// The process key: 128 bits from the system random source, drawn on first use (thread-safe).
const SipKey& process_hash_key() noexcept;

// Replaces the process key. For tests only: not thread-safe, and no keyed table may be alive.
void replace_process_hash_key_for_testing(const SipKey& key) noexcept;

// Two hashes mixed into one, for composite keys.
inline std::size_t hash_combine(std::size_t seed, std::size_t h) noexcept {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Hash functor for std::unordered_map/set keyed by std::string or std::string_view; transparent,
// so a std::string table can be searched by string_view (with std::equal_to<>).
struct SeededHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return seeded_hash(s); }
};

// Hash functor for hash containers keyed by integers derived from request text (word or shingle
// hashes): SipHash-1-3 of the value's eight bytes under the process key, so crafted values cannot
// pile into one bucket.
struct SeededU64Hash {
  std::size_t operator()(std::uint64_t value) const noexcept;
};

}  // namespace quobrel
