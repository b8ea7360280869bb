#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/bytes.h"

// Keyed hashing for tables whose keys come from requests: with a fixed hash, crafted keys could
// all land in one bucket and make a call quadratic. The key is drawn once per process, so bucket
// layout varies between runs; such tables decide membership and counts only, never output order.
namespace quobrel {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// The SipHash state under a key, for callers that hash many messages under one fixed key and
// build the blocks themselves: keep one keyed state (it can be a constant), copy it per message,
// `absorb` each full 8-byte block, then `finish` with the last block. Blocks are the message's
// bytes read little-endian; the last block holds the remaining 0-7 bytes and, in its top byte,
// the message length modulo 256. Round counts are arguments, so constant ones unroll inline.
class SipHashState {
 public:
  constexpr explicit SipHashState(const SipKey& key) noexcept
      : v0_(0x736f6d6570736575ULL ^ key.k0),
        v1_(0x646f72616e646f6dULL ^ key.k1),
        v2_(0x6c7967656e657261ULL ^ key.k0),
        v3_(0x7465646279746573ULL ^ key.k1) {}

  constexpr void absorb(std::uint64_t block, int c_rounds) noexcept {
    v3_ ^= block;
    for (int r = 0; r < c_rounds; ++r)
      round();
    v0_ ^= block;
  }

  constexpr std::uint64_t finish(std::uint64_t last_block, int c_rounds, int d_rounds) noexcept {
    absorb(last_block, c_rounds);
    v2_ ^= 0xff;
    for (int r = 0; r < d_rounds; ++r)
      round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  constexpr void round() noexcept {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_;
  std::uint64_t v1_;
  std::uint64_t v2_;
  std::uint64_t v3_;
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

// A fast multiply-mix hash of a short word under an odd per-process key (from seeded_hash), for
// open-addressed word tables that verify their hits: much cheaper than SipHash on short words,
// and crafted words cannot aim at slots they cannot see the key of.
inline std::uint64_t keyed_word_hash(std::string_view word, std::uint64_t key) noexcept {
  std::uint64_t h = key ^ (word.size() * 0x9E3779B97F4A7C15ULL);
  std::size_t at = 0;
  for (; at + 8 <= word.size(); at += 8) {
    h = (h ^ load_le64(word.data() + at)) * key;
    h ^= h >> 31;
  }
  h = (h ^ load_le_bytes(word.data() + at, word.size() - at)) * key;
  h ^= h >> 29;
  return h * 0xD6E8FEB86659FD93ULL;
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
