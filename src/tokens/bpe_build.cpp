// The lookup tables of a rank table, built once at build time (tools/gen_bpe_tables.cpp) so that
// a process reads them in place instead of building them on its first call.
#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "tokens/bpe_hash.h"
#include "tokens/bpe_ranks.h"
#include "tokens/char_class.h"

namespace quobrel::tokens {

namespace {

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

// Appends a section, 16-byte aligned, and returns its offset.
template <class T>
std::uint64_t put(std::vector<unsigned char>& out, const T* data, std::size_t count) {
  out.resize((out.size() + 15) & ~std::size_t{15}, 0);
  const std::uint64_t at = out.size();
  out.resize(out.size() + count * sizeof(T));
  if (count) std::memcpy(out.data() + at, data, count * sizeof(T));
  return at;
}

}  // namespace

std::vector<unsigned char> BpeRanks::build_tables(const unsigned char* begin,
                                                  const unsigned char* end) {
  const std::size_t size = static_cast<std::size_t>(end - begin);
  if (size < 4) throw std::runtime_error("byte-pair ranks: truncated header");
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<std::uint32_t>(begin[i]) << (8 * i);
  if (n >= 0x80000000u || size - 4 < n) throw std::runtime_error("byte-pair ranks: bad rank count");
  const unsigned char* lengths = begin + 4;
  const unsigned char* bytes = begin + 4 + n;
  std::vector<std::uint32_t> offsets(n);
  std::size_t off = 0, tokens = 0, max_len = 0;
  for (std::uint32_t r = 0; r < n; ++r) {
    offsets[r] = static_cast<std::uint32_t>(off);
    off += lengths[r];
    if (lengths[r]) ++tokens;
    max_len = std::max<std::size_t>(max_len, lengths[r]);
  }
  if (off != static_cast<std::size_t>(end - bytes))
    throw std::runtime_error("byte-pair ranks: size mismatch");
  if (max_len > 255 || n > BpeRanks::kMaxSlotRank)
    throw std::runtime_error("byte-pair ranks: too many ranks or too long a token for a slot");

  // Filled to about three quarters: the table is read in place by every process, and at 16 bytes a
  // slot a half-empty one would be most of the library's resident data (misses are answered by
  // the filter below, so the longer probe runs of a fuller table cost little).
  std::size_t cap = 1;
  while (cap < tokens + tokens / 4 + 2)
    cap <<= 1;
  std::vector<Slot> slots(cap, Slot{{0, 0}, 0});
  const std::uint64_t mask = cap - 1;
  std::vector<std::uint32_t> pairs(65536, kNone);
  std::size_t filter_bits = 64;
  while (filter_bits < tokens * 10)
    filter_bits <<= 1;
  std::vector<std::uint64_t> filter(filter_bits / 64, 0);
  const std::uint64_t filter_mask = filter_bits - 1;
  std::vector<std::uint32_t> byte_rank(256, kNone);
  for (std::uint32_t r = 0; r < n; ++r) {
    const std::size_t len = lengths[r];
    if (!len) continue;
    const unsigned char* key = bytes + offsets[r];
    if (len == 1) byte_rank[key[0]] = r;
    if (len == 2) pairs[(key[0] << 8) | key[1]] = r;
    const std::uint64_t h = detail::hash_bytes(key, len);
    const std::uint64_t f1 = (h >> 24) & filter_mask, f2 = (h >> 44) & filter_mask;
    filter[f1 >> 6] |= 1ull << (f1 & 63);
    filter[f2 >> 6] |= 1ull << (f2 & 63);
    std::uint64_t i = h & mask;
    while (slots[i].rank_len)
      i = (i + 1) & mask;
    slots[i] = Slot::of(detail::load_head(key, len), r, len);
  }
  // A byte that is no token (none of the published vocabularies has one) still needs an identity
  // of its own in the long merge; ranks stay below 2^31.
  for (unsigned b = 0; b < 256; ++b)
    if (byte_rank[b] == kNone) byte_rank[b] = kNone - 2 - b;
  // Three-byte characters (most CJK text) are looked up often enough to deserve a direct table.
  std::vector<std::uint32_t> chars3(0x10000, kNone);
  for (std::uint32_t r = 0; r < n; ++r) {
    if (lengths[r] != 3) continue;
    const unsigned char* k = bytes + offsets[r];
    if ((k[0] & 0xF0) == 0xE0 && (k[1] & 0xC0) == 0x80 && (k[2] & 0xC0) == 0x80)
      chars3[((k[0] & 0x0F) << 12) | ((k[1] & 0x3F) << 6) | (k[2] & 0x3F)] = r;
  }
  // How each three-byte character merges on its own: the lower-ranked of its two byte pairs
  // first (the left one on a tie), then the whole character if it is a token.
  std::vector<std::uint32_t> chars3_aux(0x10000, kAlone | 3);
  for (std::uint32_t cp = 0x800; cp < 0x10000; ++cp) {
    const unsigned char c[3] = {static_cast<unsigned char>(0xE0 | (cp >> 12)),
                                static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)),
                                static_cast<unsigned char>(0x80 | (cp & 0x3F))};
    const std::uint32_t left = pairs[(c[0] << 8) | c[1]], right = pairs[(c[1] << 8) | c[2]];
    const std::uint32_t first = std::min(left, right);
    if (first == kNone) continue;
    const std::uint32_t whole = chars3[cp];
    chars3_aux[cp] = whole == kNone ? (kAlone | 2) : std::max(first, whole);
  }
  std::vector<std::uint64_t> straddle(65536 / 64, 0);
  std::vector<std::uint64_t> keys;
  for (std::uint32_t r = 0; r < n; ++r) {
    const std::size_t len = lengths[r];
    const unsigned char* t = bytes + offsets[r];
    if (len < 2 || !straddles(t, len)) continue;
    for (std::size_t j = 1; j < len; ++j) {
      if ((t[j] & 0xC0) == 0x80) continue;
      const unsigned pair = (static_cast<unsigned>(t[j - 1]) << 8) | t[j];
      straddle[pair >> 6] |= 1ull << (pair & 63);
      // The token's bytes of the character before the boundary and of the one after it.
      std::size_t s = j - 1, e = j + 1;
      while (s > 0 && (t[s] & 0xC0) == 0x80)
        --s;
      while (e < len && (t[e] & 0xC0) == 0x80)
        ++e;
      // Characters of four bytes never reach the character-level merge.
      if (j - s <= 3 && e - j <= 3)
        keys.push_back(detail::boundary_key(t + s, j - s, t + j, e - j));
    }
  }
  // An open-addressing set of the keys (never 0: both lengths are at least one).
  std::size_t key_cap = 16;
  while (key_cap < keys.size() * 4)
    key_cap <<= 1;
  std::vector<std::uint64_t> straddle_keys(key_cap, 0);
  const int shift = 64 - std::countr_zero(key_cap);
  for (std::uint64_t key : keys) {
    std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> shift;
    while (straddle_keys[i] && straddle_keys[i] != key)
      i = (i + 1) & (key_cap - 1);
    straddle_keys[i] = key;
  }

  TablesHeader h{};
  std::memcpy(h.magic, kTablesMagic, sizeof h.magic);
  h.rank_count = n;
  h.tokens = tokens;
  h.max_len = max_len;
  h.byte_count = off;
  h.slot_count = cap;
  h.filter_words = filter.size();
  h.straddle_key_count = key_cap;
  std::vector<unsigned char> out(sizeof h, 0);
  h.lengths = put(out, lengths, n);
  h.bytes = put(out, bytes, off);
  h.offsets = put(out, offsets.data(), offsets.size());
  h.slots = put(out, slots.data(), slots.size());
  h.filter = put(out, filter.data(), filter.size());
  h.byte_rank = put(out, byte_rank.data(), byte_rank.size());
  h.pairs = put(out, pairs.data(), pairs.size());
  h.chars3 = put(out, chars3.data(), chars3.size());
  h.chars3_aux = put(out, chars3_aux.data(), chars3_aux.size());
  h.straddle = put(out, straddle.data(), straddle.size());
  h.straddle_keys = put(out, straddle_keys.data(), straddle_keys.size());
  out.resize((out.size() + 15) & ~std::size_t{15}, 0);
  h.total = out.size();
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

}  // namespace quobrel::tokens
