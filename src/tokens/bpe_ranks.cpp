#include "tokens/bpe_ranks.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace quobrel::tokens {

namespace {

inline std::uint64_t load_tail(const unsigned char* p, std::size_t n) {
  // n < 8
  std::uint64_t w = 0;
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = a | (static_cast<std::uint64_t>(b) << ((n - 4) * 8));
  } else if (n > 0) {
    w = p[0] | (static_cast<std::uint64_t>(p[n / 2]) << 8) |
        (static_cast<std::uint64_t>(p[n - 1]) << 16);
  }
  return w;
}

inline std::uint64_t hash_bytes(const unsigned char* p, std::size_t n) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xD6E8FEB86659FD93ull);
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
    p += 8;
    n -= 8;
  }
  h = (h ^ load_tail(p, n)) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 32;
  return h;
}

constexpr std::size_t kShortPiece = 64;

}  // namespace

BpeRanks::BpeRanks(const unsigned char* begin, const unsigned char* end) {
  const std::size_t size = static_cast<std::size_t>(end - begin);
  if (size < 4) throw std::runtime_error("embedded byte-pair ranks: truncated header");
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<std::uint32_t>(begin[i]) << (8 * i);
  if (n >= 0x80000000u || size - 4 < n)
    throw std::runtime_error("embedded byte-pair ranks: bad rank count");
  lengths_ = begin + 4;
  bytes_ = begin + 4 + n;
  offsets_.resize(n);
  std::size_t off = 0;
  for (std::uint32_t r = 0; r < n; ++r) {
    offsets_[r] = static_cast<std::uint32_t>(off);
    off += lengths_[r];
    if (lengths_[r]) ++tokens_;
    max_len_ = std::max<std::size_t>(max_len_, lengths_[r]);
  }
  if (off != static_cast<std::size_t>(end - bytes_))
    throw std::runtime_error("embedded byte-pair ranks: size mismatch");

  std::size_t cap = 1;
  while (cap < tokens_ * 2 + 2)
    cap <<= 1;
  slots_.assign(cap, 0);
  mask_ = cap - 1;
  for (std::uint32_t r = 0; r < n; ++r) {
    const std::size_t len = lengths_[r];
    if (!len) continue;
    const std::uint64_t h = hash_bytes(bytes_ + offsets_[r], len);
    std::uint64_t i = h & mask_;
    while (slots_[i])
      i = (i + 1) & mask_;
    slots_[i] = ((h >> 32) << 32) | (static_cast<std::uint64_t>(r) + 1);
  }
}

std::uint32_t BpeRanks::rank(const unsigned char* p, std::size_t len) const {
  if (len == 0 || len > max_len_) return kNone;
  const std::uint64_t h = hash_bytes(p, len);
  const std::uint64_t tag = h >> 32;
  for (std::uint64_t i = h & mask_;; i = (i + 1) & mask_) {
    const std::uint64_t slot = slots_[i];
    if (!slot) return kNone;
    if ((slot >> 32) == tag) {
      const std::uint32_t r = static_cast<std::uint32_t>(slot) - 1;
      if (lengths_[r] == len && std::memcmp(bytes_ + offsets_[r], p, len) == 0) return r;
    }
  }
}

std::size_t BpeRanks::count_short(const unsigned char* p, std::size_t n) const {
  // Parts as start offsets with a sentinel at n; rk[i] ranks the join of parts i and i + 1.
  std::uint32_t start[kShortPiece + 1];
  std::uint32_t rk[kShortPiece + 1];
  std::size_t m = n + 1;
  for (std::size_t i = 0; i <= n; ++i)
    start[i] = static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i + 1 < n; ++i)
    rk[i] = rank(p + i, 2);
  rk[n - 1] = kNone;
  rk[n] = kNone;
  for (;;) {
    std::uint32_t best = kNone;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < m; ++i) {
      if (rk[i] < best) {
        best = rk[i];
        at = i;
      }
    }
    if (best == kNone) break;
    // Join parts at and at + 1.
    for (std::size_t i = at + 1; i + 1 < m; ++i) {
      start[i] = start[i + 1];
      rk[i] = rk[i + 1];
    }
    --m;
    auto pair_rank = [&](std::size_t i) {
      return i + 2 < m ? rank(p + start[i], start[i + 2] - start[i]) : kNone;
    };
    rk[at] = pair_rank(at);
    if (at > 0) rk[at - 1] = pair_rank(at - 1);
  }
  return m - 1;
}

std::vector<std::uint32_t> BpeRanks::merge_long(const unsigned char* p, std::size_t n) const {
  // Parts are named by their start offset; next_[i] is the start of the part after i, n the end.
  constexpr std::uint32_t kDead = kNone - 1;
  std::vector<std::uint32_t> next(n + 1), prev(n + 1), rk(n + 1, kNone);
  std::vector<std::uint64_t> heap;
  heap.reserve(n);
  for (std::size_t i = 0; i <= n; ++i) {
    next[i] = static_cast<std::uint32_t>(i + 1);
    prev[i] = static_cast<std::uint32_t>(i ? i - 1 : 0);
  }
  const auto pair_rank = [&](std::uint32_t i) -> std::uint32_t {
    const std::uint32_t j = next[i];
    if (j >= n) return kNone;
    return rank(p + i, next[j] - i);
  };
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    rk[i] = rank(p + i, 2);
    if (rk[i] != kNone) heap.push_back((static_cast<std::uint64_t>(rk[i]) << 32) | i);
  }
  // Lowest rank first, then lowest start: the leftmost of equal ranks.
  std::make_heap(heap.begin(), heap.end(), std::greater<>());
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    const std::uint64_t top = heap.back();
    heap.pop_back();
    const std::uint32_t i = static_cast<std::uint32_t>(top);
    const std::uint32_t r = static_cast<std::uint32_t>(top >> 32);
    if (rk[i] != r) continue;  // stale: the part grew or was absorbed
    const std::uint32_t j = next[i];
    const std::uint32_t k = next[j];
    next[i] = k;
    prev[k] = i;
    rk[j] = kDead;
    rk[i] = pair_rank(i);
    if (rk[i] != kNone) {
      heap.push_back((static_cast<std::uint64_t>(rk[i]) << 32) | i);
      std::push_heap(heap.begin(), heap.end(), std::greater<>());
    }
    if (i > 0) {
      const std::uint32_t h = prev[i];
      rk[h] = pair_rank(h);
      if (rk[h] != kNone) {
        heap.push_back((static_cast<std::uint64_t>(rk[h]) << 32) | h);
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
      }
    }
  }
  std::vector<std::uint32_t> bounds;
  for (std::uint32_t i = 0; i < n; i = next[i])
    bounds.push_back(i);
  bounds.push_back(static_cast<std::uint32_t>(n));
  return bounds;
}

std::size_t BpeRanks::count_tokens(std::string_view piece) const {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  if (n <= 1) return n;
  if (rank(p, n) != kNone) return 1;
  if (n <= kShortPiece) return count_short(p, n);
  return merge_long(p, n).size() - 1;
}

std::vector<std::uint32_t> BpeRanks::encode_piece(std::string_view piece) const {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  std::vector<std::uint32_t> out;
  if (n == 0) return out;
  const std::vector<std::uint32_t> bounds = merge_long(p, n);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
    out.push_back(rank(p + bounds[i], bounds[i + 1] - bounds[i]));
  return out;
}

}  // namespace quobrel::tokens
