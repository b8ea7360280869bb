#include "tokens/bpe_ranks.h"

#include "tokens/char_class.h"

#include <algorithm>
#include <array>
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

// The first eight bytes of a key, zero-padded.
inline std::uint64_t load_head(const unsigned char* p, std::size_t n) {
  if (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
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

// Up to kShortPiece bytes a quadratic scan over a parts array is fastest; up to kMediumPiece a
// binary heap on the stack; beyond, the radix queue.
constexpr std::size_t kShortPiece = 24;
constexpr std::size_t kMediumPiece = 512;

bool is_ascii(const unsigned char* p, std::size_t n) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < n; ++i)
    any |= p[i];
  return !(any & 0x8080808080808080ull);
}

// The bytes around a character boundary: up to three before it and up to three after it.
std::uint64_t boundary_key(const unsigned char* before, std::size_t a, const unsigned char* after,
                           std::size_t b) {
  std::uint64_t key = a | (b << 2);
  for (std::size_t i = 0; i < a; ++i)
    key |= static_cast<std::uint64_t>(before[i]) << (4 + 8 * i);
  for (std::size_t i = 0; i < b; ++i)
    key |= static_cast<std::uint64_t>(after[i]) << (28 + 8 * i);
  return key;
}

// A token whose bytes are not whole UTF-8 characters yet cross the start of a character.
bool straddles(const unsigned char* t, std::size_t len) {
  bool inner_start = false;
  for (std::size_t j = 1; j < len; ++j)
    if ((t[j] & 0xC0) != 0x80) inner_start = true;
  if (!inner_start) return false;
  for (std::size_t i = 0; i < len;) {
    std::uint32_t clen;
    const std::uint32_t cp = detail::decode(t + i, t + len, clen);
    if (cp == 0xFFFD && !(clen == 3 && t[i] == 0xEF && t[i + 1] == 0xBF && t[i + 2] == 0xBD))
      return true;
    i += clen;
  }
  return false;
}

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
  slots_.assign(cap, Slot{0, 0, 0});
  mask_ = cap - 1;
  pairs_.assign(65536, kNone);
  std::size_t filter_bits = 64;
  while (filter_bits < tokens_ * 10)
    filter_bits <<= 1;
  filter_.assign(filter_bits / 64, 0);
  filter_mask_ = filter_bits - 1;
  for (std::uint32_t r = 0; r < n; ++r) {
    const std::size_t len = lengths_[r];
    if (!len) continue;
    const unsigned char* key = bytes_ + offsets_[r];
    if (len == 2) pairs_[(key[0] << 8) | key[1]] = r;
    const std::uint64_t h = hash_bytes(key, len);
    const std::uint64_t f1 = (h >> 24) & filter_mask_, f2 = (h >> 44) & filter_mask_;
    filter_[f1 >> 6] |= 1ull << (f1 & 63);
    filter_[f2 >> 6] |= 1ull << (f2 & 63);
    std::uint64_t i = h & mask_;
    while (slots_[i].rank_plus1)
      i = (i + 1) & mask_;
    slots_[i] = Slot{load_head(key, len), r + 1, static_cast<std::uint32_t>(len)};
  }
  // A byte that is no token (none of the published vocabularies has one) still needs an identity
  // of its own in the long merge; ranks stay below 2^31.
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned char c = static_cast<unsigned char>(b);
    const std::uint32_t r = rank(&c, 1);
    byte_rank_[b] = r != kNone ? r : kNone - 2 - b;
  }
  // Three-byte characters (most CJK text) are looked up often enough to deserve a direct table.
  chars3_.assign(0x10000, kNone);
  for (std::uint32_t r = 0; r < n; ++r) {
    if (lengths_[r] != 3) continue;
    const unsigned char* k = bytes_ + offsets_[r];
    if ((k[0] & 0xF0) == 0xE0 && (k[1] & 0xC0) == 0x80 && (k[2] & 0xC0) == 0x80)
      chars3_[((k[0] & 0x0F) << 12) | ((k[1] & 0x3F) << 6) | (k[2] & 0x3F)] = r;
  }
  // How each three-byte character merges on its own: the lower-ranked of its two byte pairs
  // first (the left one on a tie), then the whole character if it is a token.
  chars3_aux_.assign(0x10000, kAlone | 3);
  for (std::uint32_t cp = 0x800; cp < 0x10000; ++cp) {
    const unsigned char c[3] = {static_cast<unsigned char>(0xE0 | (cp >> 12)),
                                static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)),
                                static_cast<unsigned char>(0x80 | (cp & 0x3F))};
    const std::uint32_t left = pair_rank(c), right = pair_rank(c + 1);
    const std::uint32_t first = std::min(left, right);
    if (first == kNone) continue;
    const std::uint32_t whole = chars3_[cp];
    chars3_aux_[cp] = whole == kNone ? (kAlone | 2) : std::max(first, whole);
  }
  straddle_.assign(65536 / 64, 0);
  for (std::uint32_t r = 0; r < n; ++r) {
    const std::size_t len = lengths_[r];
    const unsigned char* t = bytes_ + offsets_[r];
    if (len < 2 || !straddles(t, len)) continue;
    for (std::size_t j = 1; j < len; ++j) {
      if ((t[j] & 0xC0) == 0x80) continue;
      const unsigned pair = (static_cast<unsigned>(t[j - 1]) << 8) | t[j];
      straddle_[pair >> 6] |= 1ull << (pair & 63);
      // The token's bytes of the character before the boundary and of the one after it.
      std::size_t s = j - 1, e = j + 1;
      while (s > 0 && (t[s] & 0xC0) == 0x80)
        --s;
      while (e < len && (t[e] & 0xC0) == 0x80)
        ++e;
      // Characters of four bytes never reach the character-level merge.
      if (j - s <= 3 && e - j <= 3)
        straddle_keys_.push_back(boundary_key(t + s, j - s, t + j, e - j));
    }
  }
  // An open-addressing set of the keys (never 0: both lengths are at least one).
  std::vector<std::uint64_t> keys = std::move(straddle_keys_);
  std::size_t key_cap = 16;
  while (key_cap < keys.size() * 4)
    key_cap <<= 1;
  straddle_keys_.assign(key_cap, 0);
  straddle_shift_ = 64 - __builtin_ctzll(key_cap);
  for (std::uint64_t key : keys) {
    std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> straddle_shift_;
    while (straddle_keys_[i] && straddle_keys_[i] != key)
      i = (i + 1) & (key_cap - 1);
    straddle_keys_[i] = key;
  }
}

std::uint32_t BpeRanks::rank(const unsigned char* p, std::size_t len) const {
  if (len == 0 || len > max_len_) return kNone;
  if (len == 2) return pair_rank(p);
  if (len == 3 && (p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80)
    return chars3_[((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)];
  const std::uint64_t h = hash_bytes(p, len);
  const std::uint64_t f1 = (h >> 24) & filter_mask_, f2 = (h >> 44) & filter_mask_;
  if (!((filter_[f1 >> 6] >> (f1 & 63)) & (filter_[f2 >> 6] >> (f2 & 63)) & 1)) return kNone;
  const std::uint64_t head = load_head(p, len);
  for (std::uint64_t i = h & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (!slot.rank_plus1) return kNone;
    if (slot.head == head && slot.len == len) {
      const std::uint32_t r = slot.rank_plus1 - 1;
      if (len <= 8 || std::memcmp(bytes_ + offsets_[r] + 8, p + 8, len - 8) == 0) return r;
    }
  }
}

std::size_t BpeRanks::count_short(const unsigned char* p, std::uint32_t* start, std::uint32_t* rk,
                                  std::size_t k) const {
  // Parts as start offsets with a sentinel at start[k]; rk[i] ranks the join of parts i and
  // i + 1 and is kNone for the last part.
  std::size_t m = k + 1;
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

std::size_t BpeRanks::count_medium(const unsigned char* p, const std::uint32_t* start,
                                   std::uint32_t* rk, std::size_t k) const {
  // Parts are named by the index of their first initial part; start[] gives its offset.
  constexpr std::uint32_t kDead = kNone - 1;
  std::uint32_t next[kMediumPiece + 1], prev[kMediumPiece + 1];
  // Each merge pushes at most two entries, so 3k bounds the heap.
  std::uint64_t heap[3 * kMediumPiece];
  std::size_t size = 0;
  const auto push = [&](std::uint32_t r, std::uint32_t i) {
    heap[size++] = (static_cast<std::uint64_t>(r) << 32) | i;
    std::push_heap(heap, heap + size, std::greater<>());
  };
  for (std::uint32_t i = 0; i <= k; ++i) {
    next[i] = i + 1;
    prev[i] = i ? i - 1 : 0;
  }
  for (std::uint32_t i = 0; i + 1 < k; ++i)
    if (rk[i] != kNone) heap[size++] = (static_cast<std::uint64_t>(rk[i]) << 32) | i;
  std::make_heap(heap, heap + size, std::greater<>());
  const auto join_rank = [&](std::uint32_t i) -> std::uint32_t {
    const std::uint32_t j = next[i];
    if (j >= k) return kNone;
    return rank(p + start[i], start[next[j]] - start[i]);
  };
  std::size_t parts = k;
  while (size) {
    std::pop_heap(heap, heap + size, std::greater<>());
    const std::uint64_t top = heap[--size];
    const std::uint32_t i = static_cast<std::uint32_t>(top);
    if (rk[i] != static_cast<std::uint32_t>(top >> 32)) continue;
    const std::uint32_t j = next[i];
    const std::uint32_t l = next[j];
    next[i] = l;
    prev[l] = i;
    rk[j] = kDead;
    --parts;
    rk[i] = join_rank(i);
    if (rk[i] != kNone) push(rk[i], i);
    if (i > 0) {
      const std::uint32_t h = prev[i];
      rk[h] = join_rank(h);
      if (rk[h] != kNone) push(rk[h], h);
    }
  }
  return parts;
}

std::size_t BpeRanks::count_bytes(const unsigned char* p, std::size_t n) const {
  if (n <= 1) return n;
  if (n > kMediumPiece) return merge_long(p, n, nullptr);
  std::uint32_t start[kMediumPiece + 1];
  std::uint32_t rk[kMediumPiece + 1];
  for (std::uint32_t i = 0; i <= n; ++i)
    start[i] = i;
  for (std::size_t i = 0; i + 1 < n; ++i)
    rk[i] = pair_rank(p + i);
  rk[n - 1] = kNone;
  rk[n] = kNone;
  return n <= kShortPiece ? count_short(p, start, rk, n) : count_medium(p, start, rk, n);
}

std::size_t BpeRanks::count_segment(const unsigned char* p, std::uint32_t* start, std::size_t k,
                                    std::uint32_t internal_max_plus1) const {
  if (k <= 1) return k;
  std::uint32_t rk[kMediumPiece + 1];
  for (std::size_t i = 0; i + 1 < k; ++i) {
    rk[i] = rank(p + start[i], start[i + 2] - start[i]);
    // A join that could win before some character of the run is whole: only the byte-level
    // merge orders it right.
    if (rk[i] < internal_max_plus1) return count_bytes(p + start[0], start[k] - start[0]);
  }
  rk[k - 1] = kNone;
  rk[k] = kNone;
  return k <= kShortPiece ? count_short(p, start, rk, k) : count_medium(p, start, rk, k);
}

bool BpeRanks::straddled(const unsigned char* prev, std::size_t prev_len, const unsigned char* next,
                         std::size_t next_len) const {
  for (std::size_t a = 1; a <= prev_len; ++a)
    for (std::size_t b = 1; b <= next_len; ++b) {
      const std::uint64_t key = boundary_key(prev + prev_len - a, a, next, b);
      const std::size_t mask = straddle_keys_.size() - 1;
      for (std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> straddle_shift_; straddle_keys_[i];
           i = (i + 1) & mask)
        if (straddle_keys_[i] == key) return true;
    }
  return false;
}

// Every token that forms spans whole characters (no boundary of the piece is a straddled byte
// pair), so each character first merges on its own. A character that does not become one token
// can never join a neighbour and splits the piece into independent runs. Within a run, when every
// join of two neighbouring characters ranks above every merge inside the characters, all inner
// merges come first and the merge can start from whole characters.
std::size_t BpeRanks::count_chars(const unsigned char* p, std::size_t n) const {
  std::uint32_t start[kMediumPiece + 1];
  std::size_t k = 0, total = 0;
  std::uint32_t run_max_plus1 = 0;
  std::size_t i = 0, prev_start = 0;
  const auto flush = [&] {
    start[k] = static_cast<std::uint32_t>(i);
    total += count_segment(p, start, k, run_max_plus1);
    k = 0;
    run_max_plus1 = 0;
  };
  while (i < n) {
    const unsigned b = p[i];
    std::size_t len;
    std::uint32_t inner_plus1 = 0, alone = 0;  // alone: tokens of a character that is none
    if (b < 0x80) {
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      len = 2;
      const std::uint32_t r = pair_rank(p + i);
      if (r == kNone) {
        alone = 2;
      } else {
        inner_plus1 = r + 1;
      }
    } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
               (p[i + 2] & 0xC0) == 0x80) {
      const std::uint32_t cp = ((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return kNone;
      len = 3;
      const std::uint32_t aux = chars3_aux_[cp];
      if (aux & kAlone) {
        alone = aux & ~kAlone;
      } else {
        inner_plus1 = aux + 1;
      }
    } else {
      return kNone;
    }
    if (i > 0) {
      const unsigned pair = (static_cast<unsigned>(p[i - 1]) << 8) | b;
      if (((straddle_[pair >> 6] >> (pair & 63)) & 1) &&
          straddled(p + prev_start, i - prev_start, p + i, len))
        return kNone;
    }
    if (alone) {
      flush();
      total += alone;
    } else {
      start[k++] = static_cast<std::uint32_t>(i);
      run_max_plus1 = std::max(run_max_plus1, inner_plus1);
    }
    prev_start = i;
    i += len;
  }
  flush();
  return total;
}

std::size_t BpeRanks::count_tokens(std::string_view piece) const {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  if (n <= 1) return n;
  if (rank(p, n) != kNone) return 1;
  if (n > 3 && n <= kMediumPiece && !is_ascii(p, n)) {
    const std::size_t c = count_chars(p, n);
    if (c != kNone) return c;
  }
  return count_bytes(p, n);
}

std::vector<std::uint32_t> BpeRanks::encode_piece(std::string_view piece, LongQueue queue) const {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  std::vector<std::uint32_t> out;
  if (n == 0) return out;
  merge_long(p, n, &out, queue);
  return out;
}

}  // namespace quobrel::tokens
