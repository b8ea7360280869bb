#include "tokens/bpe_ranks.h"

#include "tokens/bpe_hash.h"
#include "tokens/char_class.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace quobrel::tokens {

using detail::boundary_key;
using detail::hash_bytes;
using detail::load_head;

namespace {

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

}  // namespace

namespace {

template <class T>
std::span<const T> section(const unsigned char* begin, std::size_t size, std::uint64_t offset,
                           std::uint64_t count) {
  if (offset % alignof(T) != 0 || offset > size || count > (size - offset) / sizeof(T))
    throw std::runtime_error("embedded byte-pair tables: bad section");
  return {reinterpret_cast<const T*>(begin + offset), static_cast<std::size_t>(count)};
}

}  // namespace

BpeRanks::BpeRanks(const unsigned char* begin, const unsigned char* end) {
  const std::size_t size = static_cast<std::size_t>(end - begin);
  TablesHeader h;
  if (size < sizeof h || reinterpret_cast<std::uintptr_t>(begin) % 16 != 0)
    throw std::runtime_error("embedded byte-pair tables: truncated or misaligned");
  std::memcpy(&h, begin, sizeof h);
  if (std::memcmp(h.magic, kTablesMagic, sizeof h.magic) != 0 || h.total != size)
    throw std::runtime_error("embedded byte-pair tables: bad header");
  lengths_ = section<unsigned char>(begin, size, h.lengths, h.rank_count).data();
  bytes_ = section<unsigned char>(begin, size, h.bytes, h.byte_count).data();
  offsets_ = section<std::uint32_t>(begin, size, h.offsets, h.rank_count);
  slots_ = section<Slot>(begin, size, h.slots, h.slot_count);
  filter_ = section<std::uint64_t>(begin, size, h.filter, h.filter_words);
  byte_rank_ = section<std::uint32_t>(begin, size, h.byte_rank, 256);
  pairs_ = section<std::uint32_t>(begin, size, h.pairs, 65536);
  chars3_ = section<std::uint32_t>(begin, size, h.chars3, 65536);
  chars3_aux_ = section<std::uint32_t>(begin, size, h.chars3_aux, 65536);
  straddle_ = section<std::uint64_t>(begin, size, h.straddle, 65536 / 64);
  straddle_keys_ = section<std::uint64_t>(begin, size, h.straddle_keys, h.straddle_key_count);
  if (slots_.empty() || (slots_.size() & (slots_.size() - 1)) != 0 || filter_.empty() ||
      (filter_.size() & (filter_.size() - 1)) != 0 || straddle_keys_.empty() ||
      (straddle_keys_.size() & (straddle_keys_.size() - 1)) != 0 || h.max_len > 255 ||
      h.rank_count > kMaxSlotRank)
    throw std::runtime_error("embedded byte-pair tables: bad sizes");
  mask_ = slots_.size() - 1;
  filter_mask_ = filter_.size() * 64 - 1;
  straddle_shift_ = 64 - std::countr_zero(straddle_keys_.size());
  tokens_ = h.tokens;
  max_len_ = h.max_len;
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
    if (!slot.rank_len) return kNone;
    if (slot.head64() == head && (slot.rank_len & 0xFF) == len) {
      const std::uint32_t r = (slot.rank_len >> 8) - 1;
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
  return count_split(piece);
}

std::size_t PieceCounts::short_slots_for(std::size_t text_size) {
  // About one slot per 8 bytes of text, at most 32768 (256 KB); none below 8 KB, where filling
  // the table would cost more than it saves.
  if (text_size < 8192) return 0;
  return std::min<std::size_t>(32768, std::bit_ceil(text_size / 8));
}

std::size_t PieceCounts::long_slots_for(std::size_t text_size) {
  // Pieces of eight bytes or more are a few in a hundred, but each one missed costs several rank
  // lookups: a slot per 32 bytes, at most 8192 (256 KB).
  if (text_size < 8192) return 0;
  return std::min<std::size_t>(8192, std::bit_ceil(text_size / 32));
}

PieceCounts::PieceCounts(const BpeRanks& ranks, std::size_t text_size)
    : ranks_(&ranks),
      short_count_(short_slots_for(text_size)),
      long_count_(long_slots_for(text_size)) {}

std::uint64_t PieceCounts::slot_hash(const std::uint64_t (&key)[3], std::size_t len) {
  std::uint64_t h =
      (key[0] ^ (key[1] * 0x9E3779B97F4A7C15ULL) ^ (key[2] * 0xC2B2AE3D27D4EB4FULL) ^ len) *
      0xFF51AFD7ED558CCDULL;
  return h ^ (h >> 29);
}

void PieceCounts::fit(std::size_t text_size) {
  const std::size_t want_short = short_slots_for(text_size);
  const std::size_t want_long = long_slots_for(text_size);
  // The held counts move to their sets in the larger tables (the newer of a set first).
  if (want_short > short_count_) {
    short_count_ = want_short;
    if (!short_.empty()) {
      std::vector<std::uint64_t> old = std::move(short_);
      allocate_short();
      for (std::size_t i = old.size(); i-- > 0;) {
        const std::uint64_t slot = old[i];
        if (slot == 0) continue;
        std::uint64_t* set = short_.data() + short_set(slot & kKeyMask, short_count_);
        set[1] = set[0];
        set[0] = slot;
      }
    }
  }
  if (want_long > long_count_) {
    long_count_ = want_long;
    if (!long_.empty()) {
      std::vector<Slot> old = std::move(long_);
      long_.assign(long_count_, Slot{{0, 0, 0}, 0, 0});
      for (std::size_t i = old.size(); i-- > 0;) {
        const Slot& slot = old[i];
        if (slot.len == 0) continue;
        Slot* set = long_.data() + (slot_hash(slot.key, slot.len) & (long_count_ - 2));
        set[1] = set[0];
        set[0] = slot;
      }
    }
  }
}

void PieceCounts::allocate_short() {
  short_.assign(short_count_, 0);
  hot_.assign(hot_slots_for(short_count_), 0);
}

std::size_t PieceCounts::count_short_cold(const unsigned char* p, std::size_t n, std::uint64_t key,
                                          std::uint64_t& hot) {
  std::uint64_t* set = short_.data() + short_set(key, short_count_);
  // Both slots of the set at once: which of them holds a piece is no better foreseen.
  const std::uint64_t a = set[0], b = set[1];
  const std::uint64_t held = ((a & kKeyMask) == key ? a : 0) | ((b & kKeyMask) == key ? b : 0);
  if (held != 0) {
    hot = held;
    return held >> kCountShift;
  }
  const std::size_t c =
      n == 2 ? (ranks_->pair_is_token(p) ? 1 : 2)
             : ranks_->count_tokens(std::string_view(reinterpret_cast<const char*>(p), n));
  set[1] = set[0];
  set[0] = key | (static_cast<std::uint64_t>(c) << kCountShift);
  hot = set[0];
  return c;
}

std::size_t PieceCounts::count_long(std::string_view piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  if (n > kMaxKey || long_count_ == 0) return ranks_->count_tokens(piece);
  // The key from fixed-size loads that overlap where the piece is shorter than their sum: with
  // the length, they give back every byte. A copy of n bytes into a zeroed key would be read
  // back before the store completes, which stalls.
  const auto load64 = [](const unsigned char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  std::uint64_t key[3] = {0, 0, 0};
  if (n >= 8) {
    key[0] = load64(p);
    key[1] = load64(p + (n >= 16 ? 8 : n - 8));
    if (n > 16) key[2] = load64(p + n - 8);
  } else {
    key[0] = detail::load_tail(p, n);
  }
  const std::uint64_t h = slot_hash(key, n);
  if (long_.empty()) long_.assign(long_count_, Slot{{0, 0, 0}, 0, 0});
  Slot* set = long_.data() + (h & (long_count_ - 2));
  for (int i = 0; i < 2; ++i) {
    const Slot& slot = set[i];
    if (slot.len == n && slot.key[0] == key[0] && slot.key[1] == key[1] && slot.key[2] == key[2])
      return slot.count;
  }
  const std::size_t c = ranks_->count_tokens(piece);
  set[1] = set[0];
  set[0] =
      Slot{{key[0], key[1], key[2]}, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(c)};
  return c;
}

PieceCounts& PieceMemo::for_text(const BpeRanks& ranks, std::size_t text_size) {
  if (!counts_ || &counts_->ranks() != &ranks) counts_.emplace(ranks, text_size);
  // Held through the whole call, the tables are sized as a text of at most 128 KB would size its
  // own (16384 short slots and 4096 long ones, 256 KB), half the most a single count takes: long
  // bodies then peak no higher than with tables per count.
  constexpr std::size_t kMostSizedBy = 128 * 1024;
  counts_->fit(std::min(text_size, kMostSizedBy));
  return *counts_;
}

std::size_t BpeRanks::count_split(std::string_view piece) const {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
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
